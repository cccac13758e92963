#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"
#include "platform/core/owned_await.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/circular_progress.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/style.h"
#include "platform/widgets/top_banner.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/launcher.h"
#include "vesk_app_utils/ui/utils/typography.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/models/conversation_library.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_welcome_message.h"
#include "vesk_gpt_app/screens/chat_settings/chat_settings_screen.h"
#include "vesk_gpt_app/store/conversation_store.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/balance_badge.h"
#include "vesk_gpt_app/widgets/chat_failure_bar.h"
#include "vesk_gpt_app/widgets/chat_page_icons.h"
#include "vesk_gpt_app/widgets/conversation_panel.h"
#include "vesk_gpt_app/widgets/context_estimate.h"
#include "vesk_gpt_app/widgets/conversation_split.h"
#include "vesk_gpt_app/widgets/model_picker.h"
#include "vesk_gpt_app/widgets/promt_field.h"
#include "vesk_gpt_app/widgets/service_data.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {
namespace {

// The developer log's name for this screen's lines.
constexpr const char *kLogName = "_VeskChatScreenState";

constexpr int kContentSide = 10;
constexpr int kSettingsGap = 10;

// The box that stands in for the prompt field while a reply is on its way.
class BusyBox : public QWidget {
public:
    explicit BusyBox(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("busyBox"));
        setFixedHeight(VeskChatScreen::kBusyHeight);
        setAccessibleName(t(QStringLiteral("a11y.replyComing")));
        auto *progress = new CircularProgress(metrics::iconM, this);
        progress->setObjectName(QStringLiteral("busyProgress"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(metrics::spaceM, 0, metrics::spaceS, 0);
        // The spinner stays in the middle; the stop control sits at the end.
        layout->addStretch(1);
        layout->addWidget(progress, 0, Qt::AlignCenter);
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &colors = VeskTheme::instance().colors();
        QColor border = colors.inversePrimary.isValid() ? colors.inversePrimary : colors.onPrimary;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(border, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), VeskChatScreen::kBusyRadius,
                                VeskChatScreen::kBusyRadius);
    }
};

} // namespace

VeskChatScreen::VeskChatScreen(QWidget *parent) : QWidget(parent), controller_(new QTextDocument(this))
{
    setObjectName(QStringLiteral("chatScreen"));
    body_ = new QStackedLayout;
    body_->addWidget(loading_());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeTitleBar_());
    layout->addLayout(body_, 1);

    connect(&promptEnabled_, &ObservableBase::changed, this, &VeskChatScreen::updatePromptArea_);

    // Loading needs nothing to wait for, but it reads the service from the
    // page above, so it runs once this screen stands in its place.
    QTimer::singleShot(0, this, &VeskChatScreen::loadChatData_);
}

VeskChatScreen::~VeskChatScreen()
{
    // The conversations go with the screen, and a reply still streaming is
    // cancelled (and kept as cut); the list stops watching first.
    if (list_)
        list_->setSession(nullptr);
    if (library_)
        library_->disconnect(this);
    delete library_;
    // The field edits a document of ours; it goes first.
    delete promptField_;
}

QWidget *VeskChatScreen::makeTitleBar_()
{
    auto *bar = new QWidget(this);
    titleBar_ = bar;
    bar->setObjectName(QStringLiteral("chatTitleBar"));
    bar->setFixedHeight(metrics::titleBarHeight);
    const ColorScheme &colors = VeskTheme::instance().colors();

    auto *title = new QLabel(t(QStringLiteral("chatScreenTitle")), bar);
    title->setObjectName(QStringLiteral("chatTitle"));
    setTextStyle(title, TextStyle::titleLarge);

    settings_ = new QToolButton(bar);
    settings_->setObjectName(QStringLiteral("chatSettingsButton"));
    const QColor gear = colors.tertiary.isValid() ? colors.tertiary : colors.secondary;
    settings_->setIcon(chat_page_icons::icon(chat_page_icons::Kind::settings, gear));
    settings_->setIconSize(QSize(metrics::iconM, metrics::iconM));
    settings_->setAutoRaise(true);
    settings_->setCursor(Qt::PointingHandCursor);
    settings_->setAccessibleName(t(QStringLiteral("chatSettingsScreenTitle")));
    settings_->setToolTip(t(QStringLiteral("chatSettingsScreenTitle")));
    setButtonVariant(settings_, ButtonVariant::icon);
    connect(settings_, &QToolButton::clicked, this, [this] { openChatOptions_(); });

    // Balance badge: watches the page's balance once the screen has loaded.
    // In a narrow window the title gives way to it, rather than the page
    // growing wider than the window.
    balanceBadge_ = new VeskBalanceBadge(bar);
    title->setMinimumWidth(1);
    // The conversation's model, from the plan's, beside the balance.
    modelPicker_ = new VeskModelPicker(bar);
    connect(modelPicker_, &VeskModelPicker::chosen, this, &VeskChatScreen::chooseModel);

    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(metrics::spaceL, 0, kSettingsGap, 0);
    layout->addWidget(title, 1);
    layout->addWidget(modelPicker_);
    layout->addWidget(balanceBadge_);
    layout->addWidget(conversationsMenuButton_(bar));
    layout->addWidget(settings_);
    return bar;
}

QWidget *VeskChatScreen::loading_()
{
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("chatLoading"));
    auto *layout = new QVBoxLayout(view);
    layout->addWidget(new CircularProgress(metrics::iconL, view), 0, Qt::AlignCenter);
    return view;
}

void VeskChatScreen::loadChatData_()
{
    if (loaded_)
        return;
    qCInfo(log::chat).noquote() << kLogName << "_loadChatData";
    VeskServiceData *data = VeskServiceData::maybeOf(this);
    if (!data) {
        // Only a screen built outside a chat page gets here; it stays loading.
        qCWarning(log::chat).noquote() << kLogName << "_loadChatData: no VeskServiceData above the chat screen";
        return;
    }
    if (VeskRootAppState *root = data->rootState()) {
        balanceBadge_->watch(&root->balance());
        // A new reading of the record may bring another plan and its models.
        connect(&root->balance(), &ObservableBase::changed, this, &VeskChatScreen::applyPlan_);
    }
    const VeskService &service = data->service();
    library_ = new ConversationLibrary(service, VeskChatPreferences::keepConversations().value(),
                                       store::ConversationStore::defaultFolder(), this);
    connect(library_, &ConversationLibrary::currentChanged, this, &VeskChatScreen::showSession_);
    connect(library_, &ConversationLibrary::noticeChanged, this, &VeskChatScreen::updateKeepingBanner_);
    connect(library_, &ConversationLibrary::listChanged, this, &VeskChatScreen::updateConversationList_);
    connect(library_, &ConversationLibrary::found, this, &VeskChatScreen::showFound_);
    if (VeskRootAppState *root = data->rootState()) {
        library_->setReplyCharges(&root->replyCharges());
        // The "payment needed" line goes once the account allows chatting again.
        connect(&root->balance(), &ObservableBase::changed, this, &VeskChatScreen::clearPaymentLineIfPaid_);
    }
    // A reply was charged, in whichever conversation: the balance shown is stale.
    connect(library_, &ConversationLibrary::replyCompleted, this, &VeskChatScreen::requestBalanceRefresh_);
    loaded_ = true;
    panel_ = new VeskConversationPanel(this);
    panel_->setObjectName(QStringLiteral("conversationPanel"));
    split_ = new VeskConversationSplit(panel_, content_(), this);
    split_->setObjectName(QStringLiteral("conversationSplit"));
    // The drawer's toggle stands at the start of the title bar.
    static_cast<QHBoxLayout *>(titleBar_->layout())->insertWidget(0, split_->drawerToggle());
    connect(panel_, &VeskConversationPanel::newRequested, library_, &ConversationLibrary::startNew);
    connect(panel_, &VeskConversationPanel::selected, library_, [this](qint64 key) { library_->open(key); });
    connect(panel_, &VeskConversationPanel::renameRequested, library_, &ConversationLibrary::rename);
    connect(panel_, &VeskConversationPanel::deleteRequested, library_, &ConversationLibrary::remove);
    connect(panel_, &VeskConversationPanel::exportRequested, this,
            [this](qint64 key, ExportFormat format, bool withFailureDetails) {
                exportConversation_(key, format == ExportFormat::markdown, withFailureDetails);
            });
    connect(panel_, &VeskConversationPanel::searchChanged, this, &VeskChatScreen::searchConversations_);
    connect(panel_, &VeskConversationPanel::searchResultActivated, this, [this](qint64, qint64 index) {
        // A result row carries its place in the last results.
        if (index >= 0 && index < found_.size())
            openFound(found_.at(index));
    });
    body_->addWidget(split_);
    body_->setCurrentIndex(1);
    updateConversationList_();
    showSession_(library_->current());
    updatePromptArea_();
    updateKeepingBanner_();
}

QWidget *VeskChatScreen::content_()
{
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("chatContent"));

    upper_ = new QStackedWidget(content);
    welcome_ = new VeskChatWelcomeMessage(t(QStringLiteral("chatWelcome")), upper_);
    list_ = new VeskChatMessageList(upper_);
    list_->setObjectName(QStringLiteral("messageList"));
    upper_->addWidget(welcome_);
    upper_->addWidget(list_);
    connect(list_, &VeskChatMessageList::deleteRequested, this, [this](qsizetype position) {
        if (session_)
            session_->remove(position);
    });
    connect(list_, &VeskChatMessageList::toggleContextRequested, this, [this](qsizetype position) {
        if (session_)
            session_->toggleContext(position);
    });
    connect(list_, &VeskChatMessageList::backgroundPressed, this, [this] {
        if (promptField_)
            promptField_->edit()->clearFocus();
    });

    keepingBanner_ = new TopBanner(QString(), content);
    keepingBanner_->setObjectName(QStringLiteral("keepingBanner"));
    QPushButton *dismiss = keepingBanner_->addTextAction(t(QStringLiteral("dismiss")));
    connect(dismiss, &QPushButton::clicked, keepingBanner_, &QWidget::hide);
    keepingBanner_->hide();

    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(kContentSide, 0, kContentSide, 0);
    layout->setSpacing(0);
    layout->addWidget(keepingBanner_);
    layout->addWidget(upper_, 1);
    auto *promptRow = new QHBoxLayout;
    promptRow->addStretch(1);
    promptRow->addWidget(promptArea_(), 100);
    promptRow->addStretch(1);
    layout->addLayout(promptRow);
    return content;
}

QWidget *VeskChatScreen::promptArea_()
{
    promptHolder_ = new QWidget(this);
    promptHolder_->setObjectName(QStringLiteral("promptArea"));
    promptHolder_->setMaximumWidth(metrics::contentMaxWidth);
    promptHolder_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(promptHolder_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Failure line: just above the prompt field, until the next send.
    failureBar_ = new VeskChatFailureBar(promptHolder_);
    connect(failureBar_, &VeskChatFailureBar::repeatRequested, this, &VeskChatScreen::repeatLastPrompt_);
    connect(failureBar_, &VeskChatFailureBar::billingRequested, this, &VeskChatScreen::openBilling_);
    layout->addWidget(failureBar_);
    // The model's line (a choice the plan lost) and what the next request
    // will carry, just above the prompt field.
    modelNotice_ = new QLabel(promptHolder_);
    modelNotice_->setObjectName(QStringLiteral("modelNotice"));
    modelNotice_->setWordWrap(true);
    modelNotice_->setContentsMargins(metrics::spaceL, metrics::spaceXs, metrics::spaceL, 0);
    setTextStyle(modelNotice_, TextStyle::bodySmall);
    setTextColor(modelNotice_, ColorRole::tertiary);
    modelNotice_->hide();
    layout->addWidget(modelNotice_);
    estimate_ = new VeskContextEstimate(promptHolder_);
    estimate_->setPrompt(controller_);
    connect(estimate_, &VeskContextEstimate::newConversationRequested, this, [this] {
        if (library_)
            library_->startNew();
    });
    layout->addWidget(estimate_);
    busyBox_ = busyBoxView_();
    layout->addWidget(busyBox_->parentWidget());
    return promptHolder_;
}

QWidget *VeskChatScreen::busyBoxView_()
{
    // 5 px of margin at left and right and 10 above and below, around a box
    // as wide as the area.
    auto *margin = new QWidget(promptHolder_);
    margin->setObjectName(QStringLiteral("busyArea"));
    auto *box = new BusyBox(margin);
    stop_ = new QToolButton(box);
    stop_->setObjectName(QStringLiteral("stopButton"));
    stop_->setText(t(QStringLiteral("keeping.stop")));
    stop_->setToolTip(t(QStringLiteral("keeping.stopHint")));
    stop_->setAccessibleName(t(QStringLiteral("keeping.stop")));
    stop_->setIcon(chat_page_icons::icon(chat_page_icons::Kind::stop, VeskTheme::instance().colors().primary));
    stop_->setIconSize(QSize(metrics::iconS, metrics::iconS));
    stop_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    stop_->setAutoRaise(true);
    stop_->setCursor(Qt::PointingHandCursor);
    setButtonVariant(stop_, ButtonVariant::text);
    connect(stop_, &QToolButton::clicked, this, &VeskChatScreen::stopReply_);
    static_cast<QHBoxLayout *>(box->layout())->addWidget(stop_, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto *layout = new QVBoxLayout(margin);
    layout->setContentsMargins(kBusySideMargin, kBusyVerticalMargin, kBusySideMargin, kBusyVerticalMargin);
    layout->addWidget(box);
    margin->hide();
    return box;
}

void VeskChatScreen::updatePromptArea_()
{
    if (!promptHolder_)
        return;
    QWidget *busyArea = busyBox_->parentWidget();
    if (promptEnabled_.value()) {
        busyArea->hide();
        // Made anew each time it comes back, so it takes the focus as it is built.
        if (!promptField_) {
            promptField_ = new VeskPromtField(controller_, [this] { applySendMessage_(); }, promptHolder_);
            promptHolder_->layout()->addWidget(promptField_);
        }
        promptField_->show();
        promptField_->edit()->setFocus(Qt::OtherFocusReason);
    } else {
        if (promptField_) {
            promptField_->hide();
            promptField_->deleteLater();
            promptField_ = nullptr;
        }
        busyArea->show();
        // Escape or Space stops the reply from here.
        stop_->setFocus(Qt::OtherFocusReason);
    }
}

void VeskChatScreen::showMessagesOrWelcome_()
{
    if (!upper_)
        return;
    const bool empty = !session_ || session_->messages().isEmpty();
    upper_->setCurrentWidget(empty ? static_cast<QWidget *>(welcome_) : static_cast<QWidget *>(list_));
}

bool VeskChatScreen::isStreaming() const
{
    return session_ && !session_->messages().isEmpty() &&
           session_->messages().last().state == VeskMessageState::streaming;
}

QString VeskChatScreen::streamedText() const
{
    return isStreaming() ? session_->messages().last().text : QString();
}

void VeskChatScreen::showSession_(ChatSession *session)
{
    if (session_)
        session_->disconnect(this);
    session_ = session;
    if (list_)
        list_->setSession(session);
    if (session) {
        connect(session, &ChatSession::inserted, this, &VeskChatScreen::onInserted_);
        connect(session, &ChatSession::removed, this, &VeskChatScreen::showMessagesOrWelcome_);
        connect(session, &ChatSession::reset, this, &VeskChatScreen::showMessagesOrWelcome_);
        connect(session, &ChatSession::streamed, this, [this] { scrollChat_(100); });
        connect(session, &ChatSession::replyingChanged, this, &VeskChatScreen::onReplyingChanged_);
        connect(session, &ChatSession::replyFailed, this, [this](const std::exception_ptr &error) {
            const ChatFailure failure = classifyChatFailure(error);
            if (failureBar_)
                failureBar_->showFailure(failure);
            if (failure.kind == ChatFailureKind::paymentRequired)
                onRefusedForPayment_();
        });
        connect(session, &ChatSession::replyEnded, this, [this](ReplyEnd end, qsizetype) {
            // A stopped reply is charged for what was sent.
            if (end == ReplyEnd::stopped)
                requestBalanceRefresh_();
        });
    }
    // A failure line belongs to the conversation it happened in.
    if (failureBar_)
        failureBar_->clear();
    if (estimate_)
        estimate_->setSession(session);
    if (modelNotice_)
        modelNotice_->hide();
    applyPlan_();
    // The list opens a conversation shown anew at its latest message.
    showMessagesOrWelcome_();
    onReplyingChanged_();
}

void VeskChatScreen::updateKeepingBanner_()
{
    if (!keepingBanner_ || !library_)
        return;
    const KeepingNotice &notice = library_->notice();
    QString text;
    switch (notice.kind) {
    case KeepingNotice::Kind::none:
        keepingBanner_->hide();
        return;
    case KeepingNotice::Kind::movedAside:
        text = t(QStringLiteral("keeping.movedAside")).arg(QDir::toNativeSeparators(notice.path));
        break;
    case KeepingNotice::Kind::newerSchema:
        text = t(QStringLiteral("keeping.newerSchema"));
        break;
    case KeepingNotice::Kind::unavailable:
        switch (notice.cause) {
        case KeepingNotice::Cause::foreignOwner:
            text = t(QStringLiteral("keeping.unavailableForeignOwner"));
            break;
        case KeepingNotice::Cause::openToOthers:
            text = t(QStringLiteral("keeping.unavailableOpenToOthers"));
            break;
        case KeepingNotice::Cause::symlink:
            text = t(QStringLiteral("keeping.unavailableSymlink"));
            break;
        default:
            text = t(QStringLiteral("keeping.unavailable"));
            break;
        }
        break;
    case KeepingNotice::Kind::readOnly:
        text = t(QStringLiteral("keeping.readOnly"));
        break;
    case KeepingNotice::Kind::notSaved:
        switch (notice.cause) {
        case KeepingNotice::Cause::noSpace:
            text = t(QStringLiteral("keeping.notSavedNoSpace"));
            break;
        case KeepingNotice::Cause::noAccess:
            text = t(QStringLiteral("keeping.notSavedNoAccess"));
            break;
        case KeepingNotice::Cause::damaged:
            text = t(QStringLiteral("keeping.notSavedDamaged"));
            break;
        default:
            text = t(QStringLiteral("keeping.notSaved"));
            break;
        }
        break;
    }
    keepingBanner_->contentLabel()->setText(text);
    keepingBanner_->show();
}

QWidget *VeskChatScreen::conversationsMenuButton_(QWidget *bar)
{
    conversationsMenu_ = new QToolButton(bar);
    conversationsMenu_->setObjectName(QStringLiteral("conversationsMenuButton"));
    conversationsMenu_->setIcon(chat_page_icons::icon(chat_page_icons::Kind::more, VeskTheme::instance().colors().onSurfaceVariant));
    conversationsMenu_->setIconSize(QSize(metrics::iconM, metrics::iconM));
    conversationsMenu_->setAutoRaise(true);
    conversationsMenu_->setAccessibleName(t(QStringLiteral("keeping.menu")));
    conversationsMenu_->setToolTip(t(QStringLiteral("keeping.menu")));
    setButtonVariant(conversationsMenu_, ButtonVariant::icon);
    auto *menu = new QMenu(conversationsMenu_);
    menu->setObjectName(QStringLiteral("conversationsMenu"));
    QAction *keep = menu->addAction(t(QStringLiteral("keeping.keepOnThisComputer")));
    keep->setObjectName(QStringLiteral("keepConversationsAction"));
    keep->setCheckable(true);
    keep->setChecked(VeskChatPreferences::keepConversations().value());
    connect(keep, &QAction::toggled, this, [this](bool on) {
        VeskChatPreferences::keepConversations().set(on);
        if (library_)
            library_->setKeeping(on);
    });
    QAction *removeAll = menu->addAction(t(QStringLiteral("keeping.deleteAll")));
    removeAll->setObjectName(QStringLiteral("deleteAllConversationsAction"));
    connect(removeAll, &QAction::triggered, this, [this] { deleteAllConversations_(); });
    // Opened by hand rather than set as the button's menu, which would draw an
    // arrow beside the icon.
    connect(conversationsMenu_, &QToolButton::clicked, menu, [this, menu] {
        menu->popup(conversationsMenu_->mapToGlobal(QPoint(0, conversationsMenu_->height())));
    });
    return conversationsMenu_;
}

void VeskChatScreen::updateConversationList_()
{
    if (!panel_ || !library_)
        return;
    QList<ConversationRow> rows;
    const QList<ConversationLibrary::Entry> entries = library_->conversations();
    rows.reserve(entries.size());
    for (const ConversationLibrary::Entry &entry : entries)
        rows.append(ConversationRow{entry.key, entry.title, entry.updated.toLocalTime(), entry.replying, entry.spent});
    panel_->setConversations(rows);
    panel_->setCurrent(library_->currentKey());
}

void VeskChatScreen::searchConversations_(const QString &text)
{
    if (!panel_ || !library_)
        return;
    // The kept conversations are searched on a worker; what it finds comes
    // back through showFound_, for the newest keystroke only.
    library_->searchLater(text);
}

void VeskChatScreen::showFound_(const QString &text, const QList<ConversationLibrary::Found> &results)
{
    if (!panel_)
        return;
    found_ = results;
    QList<SearchResultRow> rows;
    rows.reserve(found_.size());
    for (qsizetype i = 0; i < found_.size(); ++i) {
        const ConversationLibrary::Found &hit = found_.at(i);
        rows.append(SearchResultRow{hit.key, i, hit.title, hit.fragment, hit.highlights});
    }
    panel_->setSearchResults(text, rows);
}

bool VeskChatScreen::exportConversationTo(qint64 key, bool markdown, const QString &path, bool withFailureDetails)
{
    if (!library_)
        return false;
    const QByteArray bytes = markdown ? library_->exportMarkdown(key, withFailureDetails).toUtf8()
                                      : library_->exportJson(key, withFailureDetails);
    // Written aside and put in place at once: a failed export leaves any
    // earlier file of that name as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        VeskLauncher::widgetDialog(
            this, VeskText::text(t(QStringLiteral("keeping.exportFailed")).arg(QDir::toNativeSeparators(path), file.errorString())));
        return false;
    }
    return true;
}

QString VeskChatScreen::exportFileName(const QString &title, bool markdown)
{
    // A file name from the title, with nothing a file system could take as a
    // path, and no dots or spaces at its end: "Hello." must not become
    // "Hello..md", nor "…" a name of dots.
    QString name = title;
    name.replace(QRegularExpression(QStringLiteral(R"([\\/:*?"<>|\x00-\x1f])")), QStringLiteral("_"));
    name = name.left(80);
    static const QRegularExpression trailing(QStringLiteral(R"([\s.\x{2026}]+$)"));
    static const QRegularExpression leading(QStringLiteral(R"(^[\s.]+)"));
    name.remove(trailing);
    name.remove(leading);
    if (name.isEmpty())
        name = t(QStringLiteral("conversations.untitled"));
    return name + (markdown ? QStringLiteral(".md") : QStringLiteral(".json"));
}

QString VeskChatScreen::exportFolder()
{
    // The documents folder; where there is none yet, the home folder, never
    // the folder the app happened to be started in.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists())
        return documents;
    return QDir::homePath();
}

void VeskChatScreen::exportConversation_(qint64 key, bool markdown, bool withFailureDetails)
{
    QString title;
    for (const ConversationLibrary::Entry &entry : library_->conversations())
        if (entry.key == key)
            title = entry.title;
    const QString name = exportFileName(title, markdown);
    const QString folder = exportFolder();
    auto *dialog = new QFileDialog(window(), t(QStringLiteral("keeping.exportTitle")), folder,
                                   markdown ? QStringLiteral("Markdown (*.md)") : QStringLiteral("JSON (*.json)"));
    dialog->setObjectName(QStringLiteral("exportDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(markdown ? QStringLiteral("md") : QStringLiteral("json"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Given as folder and name apart: a path whose folder is not there yet
    // sends the dialog to the working folder.
    dialog->setDirectory(folder);
    dialog->selectFile(name);
    // The dialog answers later; the connection goes with this screen or the dialog.
    connect(dialog, &QFileDialog::fileSelected, this, [this, key, markdown, withFailureDetails](const QString &file) {
        if (!exportConversationTo(key, markdown, file, withFailureDetails))
            return;
        auto *banner = new TopBanner(t(QStringLiteral("keeping.exported")).arg(QDir::toNativeSeparators(file)));
        banner->setObjectName(QStringLiteral("exportedBanner"));
        BannerHost *host = BannerHost::of(this);
        connect(banner->addTextAction(t(QStringLiteral("dismiss"))), &QPushButton::clicked, host,
                &BannerHost::removeCurrent);
        host->showBanner(banner);
    });
    dialog->open();
}

QCoro::Task<> VeskChatScreen::deleteAllConversations_()
{
    const QList<DialogAction> actions = {
        DialogAction{t(QStringLiteral("cancel")), std::nullopt},
        DialogAction{t(QStringLiteral("keeping.deleteAllConfirm")), QVariant(true), ButtonVariant::filled},
    };
    QCoro::Task<std::optional<std::optional<QVariant>>> asking = forOwner(
        this, VeskLauncher::simpleDialog(this, actions, t(QStringLiteral("keeping.confirmDeleteAll"))));
    const std::optional<std::optional<QVariant>> answer = co_await asking;
    // Only the confirming button gives a value.
    if (!answer || !*answer || !library_)
        co_return;
    library_->removeAll();
}

void VeskChatScreen::openFound(const ConversationLibrary::Found &found)
{
    if (!library_)
        return;
    // Whole at once: the result's position counts from the first message.
    library_->open(found.key, true);
    if (list_)
        list_->showMessage(found.position);
}

void VeskChatScreen::onInserted_()
{
    showMessagesOrWelcome_();
    scrollChat_(400);
}

void VeskChatScreen::onReplyingChanged_()
{
    promptEnabled_.set(!session_ || !session_->isReplying());
}

void VeskChatScreen::scrollChat_(int milliseconds)
{
    // The context object drops the wait with the screen; a list that is not
    // on screen by then (every message deleted) is not scrolled.
    QTimer::singleShot(kScrollDelayMs, this, [this, milliseconds] {
        if (!list_ || upper_->currentWidget() != list_)
            return;
        list_->animateToEnd(milliseconds);
    });
}

void VeskChatScreen::applySendMessage_()
{
    // Text still being composed in an input method belongs to the prompt.
    QGuiApplication::inputMethod()->commit();
    if (controller_->toPlainText().isEmpty()) {
        VeskLauncher::widgetDialog(this, VeskText::text(t(QStringLiteral("app.promptMessageEmpty"))));
        return;
    }
    if (!promptEnabled_.value() || !loaded_ || !session_)
        return;
    sendMessage_();
}

void VeskChatScreen::sendMessage_()
{
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    const QString text = controller_->toPlainText();
    controller_->clear();
    if (failureBar_)
        failureBar_->clear();
    session_->send(text);
}

void VeskChatScreen::repeatLastPrompt_()
{
    // The same prompt goes again as a new message; a draft typed since then
    // stays in the field.
    if (!session_ || session_->isReplying() || session_->lastPrompt().isEmpty())
        return;
    if (failureBar_)
        failureBar_->clear();
    session_->send(session_->lastPrompt());
}

VeskRootAppState *VeskChatScreen::root_() const
{
    VeskServiceData *data = VeskServiceData::maybeOf(this);
    return data ? data->rootState() : nullptr;
}

std::optional<VeskAccountBalance> VeskChatScreen::account_() const
{
    VeskRootAppState *root = root_();
    return root ? root->balance().value() : std::nullopt;
}

void VeskChatScreen::requestBalanceRefresh_()
{
    if (VeskRootAppState *root = root_())
        root->requestBalanceRefresh();
}

void VeskChatScreen::onRefusedForPayment_()
{
    // What the title bar showed did not stop the service from refusing: it
    // is read again, and the line stays until a reading says otherwise.
    balanceAtRefusal_ = account_();
    requestBalanceRefresh_();
}

void VeskChatScreen::clearPaymentLineIfPaid_()
{
    if (!failureBar_ || !failureBar_->failure() || failureBar_->failure()->kind != ChatFailureKind::paymentRequired)
        return;
    const std::optional<VeskAccountBalance> now = account_();
    // The same record as at the refusal allowed nothing then; only a changed
    // one (a top-up, a new plan) that lets a request through clears the line.
    if (!now || now == balanceAtRefusal_ || now->isExpired() || now->balance <= 0)
        return;
    failureBar_->clear();
}

void VeskChatScreen::openBilling_()
{
    if (VeskRootAppState *root = root_())
        root->requestBilling();
}

void VeskChatScreen::stopReply_()
{
    if (session_)
        session_->stop();
}

void VeskChatScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && session_ && session_->isReplying()) {
        stopReply_();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> VeskChatScreen::openChatOptions_()
{
    // One page at a time, however often the gear is pressed.
    if (settingsPage_)
        co_return;
    if (!session_)
        co_return;
    QCoro::Task<std::optional<std::optional<VeskChatSettingsArgs>>> closing = forOwner(
        this, VeskChatSettings::open(this, session_->options(), planModels_()));
    settingsPage_ = window()->findChild<VeskChatSettings *>(QString(), Qt::FindDirectChildrenOnly);
    const std::optional<std::optional<VeskChatSettingsArgs>> result = co_await closing;
    if (!result)
        co_return;
    if (*result && session_) {
        session_->setOptions((*result)->options);
        applyPlan_();
    }
    Q_EMIT chatOptionsClosed();
}

QList<VeskPlanModel> VeskChatScreen::planModels_() const
{
    const std::optional<VeskAccountBalance> account = account_();
    return account ? account->models : QList<VeskPlanModel>();
}

void VeskChatScreen::chooseModel(const QString &wireName)
{
    if (!session_ || wireName.isEmpty())
        return;
    VeskOpenAiChatOptions options = session_->options();
    options.model = wireName;
    session_->setOptions(options);
    if (modelNotice_)
        modelNotice_->hide();
    applyPlan_();
}

void VeskChatScreen::applyPlan_()
{
    const QList<VeskPlanModel> models = planModels_();
    if (!session_) {
        if (modelPicker_)
            modelPicker_->setModels({}, QString());
        return;
    }
    const QString chosen = session_->options().model;
    const VeskModelChoice choice = resolveModel(chosen, models);
    if (!models.isEmpty() && choice.wireName != chosen) {
        // Kept with the conversation, so the next request and the next
        // opening name the same model. Not before the plan is known: the
        // default depends on it.
        VeskOpenAiChatOptions options = session_->options();
        options.model = choice.wireName;
        session_->setOptions(options);
    }
    if (choice.fellBack && modelNotice_) {
        const VeskPlanModel *now = findPlanModel(models, choice.wireName);
        modelNotice_->setText(t(QStringLiteral("modelChoice.fellBack")).arg(chosen, now ? now->name : choice.wireName));
        modelNotice_->show();
    }
    if (modelPicker_)
        modelPicker_->setModels(models, choice.wireName);
    if (estimate_) {
        const VeskPlanModel *model = findPlanModel(models, choice.wireName);
        const std::optional<VeskAccountBalance> balance = account_();
        estimate_->setPricing(model ? model->name : choice.wireName,
                              model ? std::optional<double>(model->inPrice) : std::nullopt,
                              balance ? std::optional<double>(balance->balance) : std::nullopt);
    }
}

} // namespace vesk
