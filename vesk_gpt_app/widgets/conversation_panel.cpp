/*
 * Puts a search field, a button for a new conversation, the list, the search results and two
 * empty-state messages into one panel, and reports what the person does as signals. The owner
 * supplies rows through setConversations() and setSearchResults(). Typing goes through a delay
 * timer to emitSearch_(), and the answer counts only if it still matches the field. updatePage_()
 * picks the visible page from the field's text, resultsQuery_ and the row counts, so it has to run
 * after any of these change.
 */
#include "vesk_gpt_app/widgets/conversation_panel.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/icons.h"
#include "platform/widgets/style.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/launcher.h"
#include "vesk_gpt_app/widgets/conversation_icons.h"
#include "vesk_gpt_app/widgets/conversation_models.h"
#include "vesk_gpt_app/widgets/conversation_views.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {
namespace {

// Adds the common prefix of the panel's texts: tr_("new") looks up "conversations.new".
QString tr_(const char *key) { return t(QStringLiteral("conversations.") + QLatin1String(key)); }

// The search field as a filled pill with a magnifier, ringed while it has the
// focus: lighter than an outlined form field, as a search bar above a list is.
class SearchBox : public QWidget {
public:
    static constexpr int kHeight = metrics::buttonHeight;

    // Takes over a field made by the caller, who keeps using the same pointer for its own
    // connections.
    SearchBox(QLineEdit *field, QWidget *parent) : QWidget(parent), field_(field)
    {
        setObjectName(QStringLiteral("conversationSearchBox"));
        setFixedHeight(kHeight);
        setCursor(Qt::IBeamCursor);
        const ColorScheme &colors = VeskTheme::instance().colors();
        auto *icon = new QLabel(this);
        icon->setPixmap(conversation_icons::icon(conversation_icons::Kind::search, colors.onSurfaceVariant)
                            .pixmap(QSize(metrics::iconS, metrics::iconS), devicePixelRatioF()));
        icon->setFixedSize(metrics::iconS, metrics::iconS);
        field_->setParent(this);
        setPlainField(field_);
        // Inside the pill, not the height of a form field.
        field_->setFixedHeight(kHeight - 2 * metrics::spaceXs);
        // The ring is painted by the box but depends on the field's focus, so the box has to watch
        // the field's events.
        field_->installEventFilter(this);
        // Focus given to the box goes on to the field.
        setFocusProxy(field_);
        auto *layout = new QHBoxLayout(this);
        layout->setSpacing(metrics::spaceS);
        // A clear button of our own: QLineEdit's places itself for a field
        // of the form's height and lands on the pill's edge.
        clear_ = new QToolButton(this);
        clear_->setObjectName(QStringLiteral("conversationSearchClear"));
        clear_->setIcon(icons::icon(icons::Kind::close, colors.onSurfaceVariant));
        clear_->setIconSize(QSize(metrics::iconS, metrics::iconS));
        clear_->setAutoRaise(true);
        clear_->setCursor(Qt::PointingHandCursor);
        // A click on the button must not take the focus from the field, and Tab passes it by.
        clear_->setFocusPolicy(Qt::NoFocus);
        clear_->setAccessibleName(t(QStringLiteral("conversations.clearSearch")));
        clear_->setToolTip(t(QStringLiteral("conversations.clearSearch")));
        setButtonVariant(clear_, ButtonVariant::icon);
        clear_->setVisible(false);
        connect(clear_, &QToolButton::clicked, field_, [this] {
            // Clearing also emits textChanged, which hides this button and tells the panel that
            // the search has ended.
            field_->clear();
            field_->setFocus(Qt::OtherFocusReason);
        });
        connect(field_, &QLineEdit::textChanged, clear_,
                [this](const QString &text) { clear_->setVisible(!text.isEmpty()); });
        layout->setContentsMargins(metrics::spaceM, 0, 0, 0);
        layout->addWidget(icon, 0, Qt::AlignVCenter);
        layout->addWidget(field_, 1, Qt::AlignVCenter);
        layout->addWidget(clear_, 0, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &colors = VeskTheme::instance().colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen 2 wide lies half outside the outline, so the box is drawn in by 1 on each side to
        // keep the ring from being clipped.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        const qreal radius = box.height() / 2;
        painter.setPen(field_->hasFocus() ? QPen(colors.primary, 2) : Qt::NoPen);
        painter.setBrush(colors.surfaceContainerHigh);
        painter.drawRoundedRect(box, radius, radius);
    }
    // Clicks on the magnifier or the padding reach the box instead of the field, and still start
    // typing.
    void mousePressEvent(QMouseEvent *) override { field_->setFocus(Qt::MouseFocusReason); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A focus change in a child does not repaint its parent. The event itself goes on to the
        // field as usual.
        if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }

private:
    QLineEdit *field_;
    QToolButton *clear_ = nullptr;
};

} // namespace

// The order of the steps matters: header_() creates the field and the new button used by
// setTabOrder(), and updatePage_() needs the pages, both models and the field in place.
VeskConversationPanel::VeskConversationPanel(QWidget *parent, int searchDelayMs)
    : QWidget(parent), model_(new ConversationListModel(this)), resultsModel_(new SearchResultModel(this)),
      searchDelay_(new QTimer(this))
{
    setObjectName(QStringLiteral("conversationPanel"));
    setAccessibleName(tr_("panelName"));
    // paintEvent() fills the whole panel, so Qt need not paint a background first.
    setAutoFillBackground(false);

    // One shot per pause in typing: onSearchEdited_() restarts the timer with each edit that needs
    // a search.
    searchDelay_->setSingleShot(true);
    searchDelay_->setInterval(searchDelayMs);
    connect(searchDelay_, &QTimer::timeout, this, &VeskConversationPanel::emitSearch_);

    list_ = new ConversationListView(this);
    list_->setObjectName(QStringLiteral("conversationList"));
    list_->setAccessibleName(tr_("listName"));
    list_->setModel(model_);
    list_->setItemDelegate(new ConversationRowDelegate(list_));
    // The views report indexes, and the panel turns them into conversation ids at once, because
    // rows can move while ids stay the same.
    connect(list_, &ConversationListView::rowActivated, this,
            [this](const QModelIndex &index) { select_(index.data(IdRole).toLongLong()); });
    connect(list_, &ConversationListView::renameKey, this,
            [this](const QModelIndex &index) { startRename(index.data(IdRole).toLongLong()); });
    connect(list_, &ConversationListView::deleteKey, this,
            [this](const QModelIndex &index) { askToDelete(index.data(IdRole).toLongLong()); });
    connect(list_, &ConversationListView::menuRequested, this,
            [this](const QModelIndex &index, const QPoint &at) { showRowMenu(index.data(IdRole).toLongLong(), at); });
    // A title typed in the list goes straight out; the model has already shown it.
    connect(model_, &ConversationListModel::renamed, this, &VeskConversationPanel::renameRequested);

    results_ = new ConversationListView(this);
    results_->setObjectName(QStringLiteral("conversationSearchResults"));
    results_->setAccessibleName(tr_("resultsName"));
    results_->setModel(resultsModel_);
    results_->setItemDelegate(new SearchResultDelegate(results_));
    connect(results_, &ConversationListView::rowActivated, this, [this](const QModelIndex &index) {
        Q_EMIT searchResultActivated(index.data(IdRole).toLongLong(), index.data(MessageIdRole).toLongLong());
    });

    empty_ = message_(QStringLiteral("conversationListEmpty"), tr_("empty"), tr_("emptyHint"));
    noResults_ = message_(QStringLiteral("conversationNoResults"), tr_("noResults"), tr_("noResultsHint"));

    pages_ = new QStackedWidget(this);
    // The order of the pages carries no meaning, as updatePage_() chooses by pointer.
    for (QWidget *page : {static_cast<QWidget *>(list_), empty_, static_cast<QWidget *>(results_), noResults_})
        pages_->addWidget(page);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, metrics::spaceS);
    layout->setSpacing(metrics::spaceXs);
    layout->addWidget(header_());
    layout->addWidget(pages_, 1);

    newAction_ = new QAction(tr_("new"), this);
    newAction_->setShortcut(QKeySequence::New);
    newAction_->setShortcutContext(Qt::WindowShortcut);
    connect(newAction_, &QAction::triggered, this, &VeskConversationPanel::newRequested);
    searchAction_ = new QAction(tr_("searchPlaceholder"), this);
    searchAction_->setShortcut(QKeySequence::Find);
    searchAction_->setShortcutContext(Qt::WindowShortcut);
    connect(searchAction_, &QAction::triggered, this, &VeskConversationPanel::focusSearch);
    // A shortcut works only once its action belongs to a widget. Together with the window context
    // this makes both keys work wherever the focus is in the window.
    addAction(newAction_);
    addAction(searchAction_);

    buildMenu_();
    setTabOrder(search_, new_);
    setTabOrder(new_, list_);
    setTabOrder(list_, results_);
    updatePage_();
}

VeskConversationPanel::~VeskConversationPanel() = default;

QWidget *VeskConversationPanel::header_()
{
    const ColorScheme &colors = VeskTheme::instance().colors();
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("conversationPanelHeader"));

    search_ = new QLineEdit(header);
    search_->setObjectName(QStringLiteral("conversationSearch"));
    search_->setPlaceholderText(tr_("searchPlaceholder"));
    search_->setAccessibleName(tr_("searchPlaceholder"));
    search_->setToolTip(tr_("searchTip"));
    // The field has two event filters. The one SearchBox installs later runs first and lets
    // everything through, so the keys still reach the panel's filter.
    search_->installEventFilter(this);
    auto *box = new SearchBox(search_, header);
    connect(search_, &QLineEdit::textChanged, this, &VeskConversationPanel::onSearchEdited_);

    new_ = new QToolButton(header);
    new_->setObjectName(QStringLiteral("newConversation"));
    new_->setIcon(conversation_icons::icon(conversation_icons::Kind::add, colors.primary));
    new_->setIconSize(QSize(metrics::iconM, metrics::iconM));
    new_->setAutoRaise(true);
    new_->setCursor(Qt::PointingHandCursor);
    new_->setAccessibleName(tr_("new"));
    new_->setToolTip(tr_("newTip"));
    setButtonVariant(new_, ButtonVariant::icon);
    connect(new_, &QToolButton::clicked, this, &VeskConversationPanel::newRequested);

    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(metrics::spaceS, metrics::spaceS, metrics::spaceXs, 0);
    layout->setSpacing(metrics::spaceXs);
    layout->addWidget(box, 1);
    layout->addWidget(new_, 0, Qt::AlignVCenter);
    return header;
}

// Builds a page of centred text for a list with nothing to show. The labels' object names come
// from the page's: "conversationListEmpty" gives "conversationListEmptyTitle" and
// "conversationListEmptyHint".
QWidget *VeskConversationPanel::message_(const QString &objectName, const QString &title, const QString &hint)
{
    auto *view = new QWidget(this);
    view->setObjectName(objectName);
    auto *heading = new QLabel(title, view);
    heading->setObjectName(objectName + QStringLiteral("Title"));
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignHCenter);
    setTextStyle(heading, TextStyle::titleSmall);
    auto *line = new QLabel(hint, view);
    line->setObjectName(objectName + QStringLiteral("Hint"));
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignHCenter);
    setTextStyle(line, TextStyle::bodySmall);
    setTextColor(line, ColorRole::onSurfaceVariant);
    view->setAccessibleName(title);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(metrics::spaceL, metrics::spaceXl, metrics::spaceL, metrics::spaceL);
    layout->setSpacing(metrics::spaceXs);
    layout->addWidget(heading);
    layout->addWidget(line);
    layout->addStretch(1);
    return view;
}

// The menu is built once and shared by all rows. showRowMenu() stores the conversation it was
// opened for in menuId_, and the actions read it from there.
void VeskConversationPanel::buildMenu_()
{
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("conversationMenu"));
    menu_->setAccessibleName(tr_("menuName"));
    const auto add = [this](const char *key, const char *name, auto &&run) {
        QAction *action = menu_->addAction(tr_(key));
        action->setObjectName(QLatin1String(name));
        // Each runs once the menu is gone and has given the focus back, so a
        // dialog or an editor it opens keeps the focus.
        connect(action, &QAction::triggered, this, [this, run] {
            // Copied now, because menuId_ may belong to another row by the time the delayed call
            // runs.
            const qint64 id = menuId_;
            QTimer::singleShot(0, this, [this, run, id] {
                // The list may have changed in between, so a conversation no longer in it is left
                // alone.
                if (id >= 0 && model_->indexOf(id) >= 0)
                    run(id);
            });
        });
        return action;
    };
    // What the conversation's replies are known to have cost: told, not a command.
    spent_ = menu_->addAction(QString());
    spent_->setObjectName(QStringLiteral("spentAction"));
    spent_->setEnabled(false);
    spent_->setVisible(false);
    QAction *rename = add("rename", "renameAction", [this](qint64 id) { startRename(id); });
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    add("exportMarkdown", "exportMarkdownAction", [this](qint64 id) {
        // failureDetails_ is created further down, which works because it is read only when the
        // action runs.
        Q_EMIT exportRequested(id, ExportFormat::markdown, failureDetails_->isChecked());
    });
    add("exportJson", "exportJsonAction", [this](qint64 id) {
        Q_EMIT exportRequested(id, ExportFormat::json, failureDetails_->isChecked());
    });
    // Off unless the person turns it on: the raw lines of failures are for
    // whoever asks for them, not part of the conversation.
    failureDetails_ = menu_->addAction(tr_("exportFailureDetails"));
    failureDetails_->setObjectName(QStringLiteral("exportFailureDetailsAction"));
    // The menu lives as long as the panel, so the tick stays as it was set for later exports, of
    // other conversations too.
    failureDetails_->setCheckable(true);
    menu_->addSeparator();
    QAction *remove = add("delete", "deleteAction", [this](qint64 id) { askToDelete(id); });
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    // The keys are shown as hints; the list answers them itself.
    for (QAction *action : menu_->actions())
        action->setShortcutContext(Qt::WidgetShortcut);
}

void VeskConversationPanel::setConversations(const QList<ConversationRow> &rows)
{
    // Read before setRows(), because a model reset clears the list's current index.
    const qint64 keyboardAt = list_->currentIndex().isValid() ? list_->currentIndex().data(IdRole).toLongLong() : -1;
    model_->setRows(rows);
    // The keyboard stays on its conversation wherever the list moved it.
    const int row = model_->indexOf(keyboardAt >= 0 ? keyboardAt : model_->currentId());
    // When the keyboard's conversation has gone from the list, row is -1 and the list is left as
    // it is. With no keyboard position to begin with, the current conversation is used.
    if (row >= 0 && list_->currentIndex().row() != row)
        list_->setCurrentIndex(model_->index(row));
    updatePage_();
}

// Marks the conversation and brings it into view. Unlike select_(), it does not itself emit
// selected(), as the choice comes from outside.
void VeskConversationPanel::setCurrent(qint64 id)
{
    model_->setCurrentId(id);
    const int row = model_->indexOf(id);
    if (row >= 0) {
        list_->setCurrentIndex(model_->index(row));
        list_->scrollTo(model_->index(row));
    }
}

void VeskConversationPanel::setSearchResults(const QString &query, const QList<SearchResultRow> &rows)
{
    // Drops an answer that arrives too late: results for "cat" are ignored once the field says
    // "cats". Both sides are trimmed, so spaces around the words make no difference.
    if (query.trimmed() != searchText())
        return;
    // Has to be set before updatePage_(), which uses it to tell an answered search from one still
    // waiting.
    resultsQuery_ = query.trimmed();
    resultsModel_->setRows(rows);
    if (!rows.isEmpty())
        results_->setCurrentIndex(resultsModel_->index(0));
    updatePage_();
}

const QList<ConversationRow> &VeskConversationPanel::conversations() const { return model_->rows(); }

qint64 VeskConversationPanel::current() const { return model_->currentId(); }

QString VeskConversationPanel::searchText() const { return search_->text().trimmed(); }

QWidget *VeskConversationPanel::currentPage() const { return pages_->currentWidget(); }

void VeskConversationPanel::focusSearch()
{
    // Comes before the focus, so that an owner hiding the panel can show it first; a hidden field
    // cannot take the focus at once.
    Q_EMIT revealRequested();
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
}

void VeskConversationPanel::focusList()
{
    ConversationListView *view = isSearching() ? results_ : list_;
    // The first row becomes current if none is, so the arrow keys have a place to start from.
    if (!view->currentIndex().isValid() && view->model()->rowCount() > 0)
        view->setCurrentIndex(view->model()->index(0, 0));
    view->setFocus(Qt::ShortcutFocusReason);
}

void VeskConversationPanel::startRename(qint64 id)
{
    const int row = model_->indexOf(id);
    // During a search the list is not the visible page, so there is no row on screen to edit.
    if (row < 0 || isSearching())
        return;
    const QModelIndex index = model_->index(row);
    // The row is made current, visible and focused before the editor opens on it.
    list_->setCurrentIndex(index);
    list_->scrollTo(index);
    list_->setFocus(Qt::OtherFocusReason);
    list_->edit(index);
}

void VeskConversationPanel::askToDelete(qint64 id)
{
    if (model_->indexOf(id) < 0)
        return;
    const QList<DialogAction> actions = {
        DialogAction{t(QStringLiteral("cancel")), std::nullopt},
        DialogAction{tr_("delete"), QVariant(id), ButtonVariant::filled},
    };
    // The answer comes later and this method returns without waiting, so the lambda keeps its own
    // copy of the id.
    QCoro::connect(VeskLauncher::simpleDialog(this, actions, tr_("confirmDelete").arg(titleOf_(id))), this,
                   [this, id](const std::optional<QVariant> &answer) {
                       // Only the confirming button gives a value: cancel,
                       // Escape and a click beside the dialog give none.
                       if (answer)
                           Q_EMIT deleteRequested(id);
                   });
}

void VeskConversationPanel::showRowMenu(qint64 id, const QPoint &globalPos)
{
    if (model_->indexOf(id) < 0)
        return;
    // Set before the menu opens, since its actions find their conversation through it.
    menuId_ = id;
    const int row = model_->indexOf(id);
    const std::optional<double> spent = model_->row(row).spent;
    spent_->setText(spent ? conversationSpentText(*spent) : QString());
    // Unknown and zero differ here: a known cost of 0 is still shown, an unknown one hides the
    // line.
    spent_->setVisible(spent.has_value());
    menu_->popup(globalPos);
}

void VeskConversationPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ConversationRowLook::panelFill());
}

void VeskConversationPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && isSearching()) {
        // Noted before clear(), which switches the page and may move the focus. A person in the
        // field stays there; one in the results lands in the list.
        const bool fromField = search_->hasFocus();
        search_->clear();
        if (!fromField)
            focusList();
        event->accept();
        return;
    }
    // Anything else (Escape with no search among it) goes on to the window
    // around the panel: a drawer closes with it.
    event->ignore();
}

// Handles Down and Enter before the field does. Down moves into the visible list, Enter opens the
// first result; other keys are left to the field.
bool VeskConversationPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Keys on the number pad carry a modifier of their own, which is removed so that they
        // count as plain Down and Enter.
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier && key->key() == Qt::Key_Down) {
            // From the field straight into what it shows.
            if (isSearching() && searchDelay_->isActive())
                emitSearch_();
            focusList();
            return true;
        }
        // Enter counts only when the results belong to the text now in the field. During the
        // delay, or while an answer is on its way, it would otherwise open a result of the
        // previous search.
        if (mods == Qt::NoModifier && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && isSearching() &&
            resultsQuery_ == searchText() && resultsModel_->rowCount() > 0) {
            const QModelIndex first = resultsModel_->index(0);
            Q_EMIT searchResultActivated(first.data(IdRole).toLongLong(), first.data(MessageIdRole).toLongLong());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// An empty field ends the search at once, new text restarts the delay, and text that was already
// asked for cancels it. If "cat" was asked and an added "s" is erased within the delay, no further
// search goes out and the results for "cat" still fit.
void VeskConversationPanel::onSearchEdited_()
{
    if (searchText().isEmpty()) {
        // Leaving the search needs no wait.
        searchDelay_->stop();
        resultsQuery_.clear();
        resultsModel_->setRows({});
        // Announces the end of the search only if one was announced before: a letter typed and
        // erased within the delay sends nothing.
        emitSearch_();
    } else if (searchText() != askedQuery_) {
        searchDelay_->start();
    } else {
        searchDelay_->stop();
    }
    updatePage_();
}

// Sends the trimmed text unless it is the one sent last, so adding a space at the end does not
// repeat a search. Stopping the timer keeps an early call, such as the one for Down, from being
// followed by a second.
void VeskConversationPanel::emitSearch_()
{
    searchDelay_->stop();
    const QString text = searchText();
    if (text == askedQuery_)
        return;
    askedQuery_ = text;
    Q_EMIT searchChanged(text);
}

void VeskConversationPanel::updatePage_()
{
    QWidget *page = list_;
    // The "no results" page needs an answer to exactly this text that came back empty. Until then
    // the results page stays, still holding the rows of the search before, so it does not flicker
    // while typing.
    if (isSearching())
        page = resultsQuery_ == searchText() && resultsModel_->rowCount() == 0 ? noResults_ : results_;
    else if (model_->rowCount() == 0)
        page = empty_;
    if (pages_->currentWidget() == page)
        return;
    // Focus in a page that goes stays in the panel.
    const bool hadFocus = pages_->currentWidget() && pages_->currentWidget()->hasFocus();
    pages_->setCurrentWidget(page);
    // The message pages hold only labels, so the focus is handed on only to one of the two lists.
    if (hadFocus && (page == list_ || page == results_))
        page->setFocus(Qt::OtherFocusReason);
}

// The mark moves at once, before the owner hears of the choice.
void VeskConversationPanel::select_(qint64 id)
{
    model_->setCurrentId(id);
    Q_EMIT selected(id);
}

QString VeskConversationPanel::titleOf_(qint64 id) const
{
    const int row = model_->indexOf(id);
    // A conversation that is not listed gives an empty text, an untitled one the placeholder
    // title.
    return row < 0 ? QString() : ConversationListModel::shownTitle(model_->row(row).title);
}

} // namespace vesk
