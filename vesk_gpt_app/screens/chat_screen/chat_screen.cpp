#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/circular_progress.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/style.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/launcher.h"
#include "vesk_app_utils/ui/utils/typography.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_welcome_message.h"
#include "vesk_gpt_app/screens/chat_settings/chat_settings_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/balance_badge.h"
#include "vesk_gpt_app/widgets/chat_failure_bar.h"
#include "vesk_gpt_app/widgets/chat_page_icons.h"
#include "vesk_gpt_app/widgets/promt_field.h"
#include "vesk_gpt_app/widgets/service_data.h"
#include "vesk_open_ai/vesk_gpt_api/chat_stream.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QStackedWidget>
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
constexpr int kTitleBarHeight = 56;

const char *stageText(ReplyStage stage)
{
    switch (stage) {
    case ReplyStage::connecting:
        return "connecting to the chat endpoint";
    case ReplyStage::readingAnswer:
        return "reading the answer's status and headers";
    case ReplyStage::streaming:
        return "streaming the reply";
    case ReplyStage::decoding:
        return "decoding the reply";
    }
    return "streaming the reply";
}

// The box that stands in for the prompt field while a reply is on its way.
class BusyBox : public QWidget {
public:
    explicit BusyBox(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("busyBox"));
        setFixedHeight(VeskChatScreen::kBusyHeight);
        setAccessibleName(QStringLiteral("Ответ готовится"));
        auto *progress = new CircularProgress(metrics::iconM, this);
        progress->setObjectName(QStringLiteral("busyProgress"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(progress, 0, Qt::AlignCenter);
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

QString replyErrorText(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return printedForm(e);
    } catch (...) {
    }
    return QStringLiteral("an error that carries no text");
}

QString describeReplyFailure(const std::exception_ptr &error, ReplyStage stage, int updates, qsizetype received)
{
    QString kind = QStringLiteral("unknown error");
    QString detail;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TimeoutError &e) {
        kind = typeNameOf(e);
        detail = e.kind() == TimeoutKind::Connect ? QStringLiteral("the connection was not made in time")
                                                  : QStringLiteral("nothing arrived within the receive time-out");
    } catch (const HttpStatusError &e) {
        kind = typeNameOf(e);
        detail = QStringLiteral("the answer had status %1").arg(e.status());
    } catch (const FormatError &e) {
        kind = typeNameOf(e);
        // What reaches us as a format error was found by the decoder.
        if (stage == ReplyStage::streaming)
            stage = ReplyStage::decoding;
    } catch (const std::exception &e) {
        kind = typeNameOf(e);
    } catch (...) {
    }
    QString text = QStringLiteral("%1 while %2").arg(kind, QLatin1String(stageText(stage)));
    if (stage == ReplyStage::streaming || stage == ReplyStage::decoding)
        text += QStringLiteral(", after %1 update(s) and %2 character(s) of the reply").arg(updates).arg(received);
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail + QStringLiteral(")");
    return text;
}

VeskChatScreen::VeskChatScreen(QWidget *parent) : QWidget(parent), controller_(new QTextDocument(this))
{
    setObjectName(QStringLiteral("chatScreen"));
    body_ = new QStackedLayout;
    body_->addWidget(loading_());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar_());
    layout->addLayout(body_, 1);

    connect(&promptEnabled_, &ObservableBase::changed, this, &VeskChatScreen::updatePromptArea_);

    // Loading needs nothing to wait for, but it reads the service from the
    // page above, so it runs once this screen stands in its place.
    QTimer::singleShot(0, this, &VeskChatScreen::loadChatData_);
}

VeskChatScreen::~VeskChatScreen()
{
    // A reply still streaming goes with the screen: the transfer stops and
    // none of its handlers runs again.
    if (subscription_) {
        subscription_->disconnect(this);
        subscription_->cancel();
    }
    // The field edits a document of ours; it goes first.
    delete promptField_;
}

QWidget *VeskChatScreen::titleBar_()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("chatTitleBar"));
    bar->setFixedHeight(kTitleBarHeight);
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

    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(metrics::spaceL, 0, kSettingsGap, 0);
    layout->addWidget(title, 1);
    layout->addWidget(balanceBadge_);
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
    chat_ = VeskChat{};
    VeskServiceData *data = VeskServiceData::maybeOf(this);
    if (!data) {
        // Only a screen built outside a chat page gets here; it stays loading.
        qCWarning(log::chat).noquote() << kLogName << "_loadChatData: no VeskServiceData above the chat screen";
        return;
    }
    if (VeskRootAppState *root = data->rootState())
        balanceBadge_->watch(&root->balance());
    const VeskService &service = data->service();
    chatClient_ = std::make_unique<VeskGptApi>(service.apiKey.value_or(QString()), service.host, chat_.options);
    loaded_ = true;
    body_->addWidget(content_());
    body_->setCurrentIndex(1);
    showMessagesOrWelcome_();
    updatePromptArea_();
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
    connect(list_, &VeskChatMessageList::deleteRequested, this, &VeskChatScreen::deleteMessage_);
    connect(list_, &VeskChatMessageList::toggleContextRequested, this, &VeskChatScreen::toggleContext_);
    connect(list_, &VeskChatMessageList::backgroundPressed, this, [this] {
        if (promptField_)
            promptField_->edit()->clearFocus();
    });
    list_->resetMessages(chat_.messages());

    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(kContentSide, 0, kContentSide, 0);
    layout->setSpacing(0);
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
    promptHolder_->setMaximumWidth(kMaxContentWidth);
    promptHolder_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(promptHolder_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Failure line: just above the prompt field, until the next send.
    failureBar_ = new VeskChatFailureBar(promptHolder_);
    connect(failureBar_, &VeskChatFailureBar::repeatRequested, this, &VeskChatScreen::repeatLastPrompt_);
    connect(failureBar_, &VeskChatFailureBar::billingRequested, this, &VeskChatScreen::openBilling_);
    layout->addWidget(failureBar_);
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
    }
}

void VeskChatScreen::showMessagesOrWelcome_()
{
    if (!upper_)
        return;
    upper_->setCurrentWidget(chat_.messages().isEmpty() ? static_cast<QWidget *>(welcome_)
                                                        : static_cast<QWidget *>(list_));
}

void VeskChatScreen::addMessages(const QList<VeskChatMessage> &list)
{
    const qsizetype first = chat_.messages().size();
    chat_.addMessages(list);
    if (list_)
        list_->insertMessages(first, list);
    showMessagesOrWelcome_();
    scrollChat_(400);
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
    if (!promptEnabled_.value() || !loaded_)
        return;
    promptEnabled_.set(false);
    sendMessage_();
}

QCoro::Task<> VeskChatScreen::sendMessage_()
{
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    const QString text = controller_->toPlainText();
    controller_->clear();
    lastPrompt_ = text;
    if (failureBar_)
        failureBar_->clear();
    addMessages({VeskChatMessage{VeskChatRole::user, text, true}});
    const QList<VeskSdkMessage> messages = chat_.contextForRequest();

    QPointer<VeskChatScreen> self(this);
    std::unique_ptr<VeskChatStream> stream;
    std::exception_ptr failure;
    try {
        // Named: GCC 12 destroys a temporary inside co_await twice.
        QCoro::Task<std::unique_ptr<VeskChatStream>> answer = chatClient_->requestStream(messages);
        stream = co_await answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // Gone meanwhile: a stream that arrived now goes with this frame, which
    // stops its transfer.
    if (!self)
        co_return;
    if (failure) {
        qCInfo(log::chat).noquote() << kLogName << "request failed:"
                                    << describeReplyFailure(failure, ReplyStage::readingAnswer, 0, 0);
        addMessages({VeskChatMessage{VeskChatRole::bot, t(QStringLiteral("sorryErrorOccur")), true},
                     VeskChatMessage{VeskChatRole::bot, QStringLiteral("ERROR: ") + replyErrorText(failure), true}});
        if (failureBar_)
            failureBar_->showFailure(classifyChatFailure(failure));
        promptEnabled_.set(true);
        co_return;
    }
    subscribe_(std::move(stream));
}

void VeskChatScreen::subscribe_(std::unique_ptr<VeskChatStream> stream)
{
    streamedText_.clear();
    updatesReceived_ = 0;
    subscription_ = std::move(stream);
    connect(subscription_.get(), &VeskChatStream::update, this, &VeskChatScreen::onData_);
    connect(subscription_.get(), &VeskChatStream::done, this, &VeskChatScreen::onDone_);
    connect(subscription_.get(), &VeskChatStream::error, this, &VeskChatScreen::onError_);
    if (list_) {
        list_->setStreaming(true);
        list_->replaceStreamed(QString());
    }
}

void VeskChatScreen::onData_(const VeskSdkChatUpdate &update)
{
    qCInfo(log::chat).noquote() << kLogName << "Data Arrived" << update.toString();
    ++updatesReceived_;
    if (update.mode == VeskSdkTextUpdateMode::replace) {
        streamedText_ = update.message.content;
        if (list_)
            list_->replaceStreamed(streamedText_);
    } else {
        streamedText_ += update.message.content;
        if (list_)
            list_->appendStreamed(update.message.content);
    }
    scrollChat_(100);
}

void VeskChatScreen::onDone_()
{
    qCInfo(log::chat).noquote() << kLogName << "onDone" << streamedText_;
    const QString text = std::exchange(streamedText_, QString());
    dropSubscription_();
    addMessages({VeskChatMessage{VeskChatRole::bot, text, true}});
    promptEnabled_.set(true);
    // The reply was charged: the balance in the title bar is stale.
    if (VeskServiceData *data = VeskServiceData::maybeOf(this); data && data->rootState())
        data->rootState()->requestBalanceRefresh();
}

void VeskChatScreen::onError_(const std::exception_ptr &error)
{
    qCInfo(log::chat).noquote() << kLogName << "onError" << streamedText_;
    const QString trace = describeReplyFailure(error, ReplyStage::streaming, updatesReceived_, streamedText_.size());
    const QString text = std::exchange(streamedText_, QString());
    dropSubscription_();
    addMessages({VeskChatMessage{VeskChatRole::bot, text, false},
                 VeskChatMessage{VeskChatRole::bot, QStringLiteral("ERROR: ") + replyErrorText(error), false},
                 VeskChatMessage{VeskChatRole::bot, QStringLiteral("Trace: ") + trace, false}});
    if (failureBar_)
        failureBar_->showFailure(classifyChatFailure(error));
    promptEnabled_.set(true);
}

void VeskChatScreen::repeatLastPrompt_()
{
    // The same prompt goes again as a new message; a draft typed since then
    // is put back once the send has taken the field's text.
    if (!promptEnabled_.value() || lastPrompt_.isEmpty())
        return;
    const QString draft = controller_->toPlainText();
    controller_->setPlainText(lastPrompt_);
    applySendMessage_();
    controller_->setPlainText(draft);
}

void VeskChatScreen::openBilling_()
{
    if (VeskServiceData *data = VeskServiceData::maybeOf(this); data && data->rootState())
        data->rootState()->requestBilling();
}

void VeskChatScreen::dropSubscription_()
{
    if (list_) {
        list_->setStreaming(false);
    }
    if (!subscription_)
        return;
    VeskChatStream *stream = subscription_.release();
    stream->disconnect(this);
    stream->cancel();
    // We are inside one of its signals: it goes once that has returned.
    stream->deleteLater();
}

void VeskChatScreen::deleteMessage_(qsizetype position)
{
    if (position < 0 || position >= chat_.messages().size())
        return;
    chat_.removeAt(position);
    if (list_)
        list_->removeMessage(position);
    showMessagesOrWelcome_();
}

void VeskChatScreen::toggleContext_(qsizetype position)
{
    if (position < 0 || position >= chat_.messages().size())
        return;
    chat_.toggleContext(position);
    if (list_)
        list_->updateMessage(position, chat_.messages().at(position));
}

QCoro::Task<> VeskChatScreen::openChatOptions_()
{
    // One page at a time, however often the gear is pressed.
    if (settingsPage_)
        co_return;
    QPointer<VeskChatScreen> self(this);
    QCoro::Task<std::optional<VeskChatSettingsArgs>> closing = VeskChatSettings::open(this, chat_.options);
    settingsPage_ = window()->findChild<VeskChatSettings *>(QString(), Qt::FindDirectChildrenOnly);
    const std::optional<VeskChatSettingsArgs> result = co_await closing;
    if (!self)
        co_return;
    if (result) {
        chat_.options = result->options;
        if (chatClient_)
            chatClient_->setOptions(result->options);
    }
    Q_EMIT chatOptionsClosed();
}

} // namespace vesk
