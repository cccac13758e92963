#pragma once
// The list of a person's conversations beside the chat: a search field and a
// "new conversation" button on top, then the conversations newest first (or,
// while something is typed into the search, the messages that match).
//
// The panel only shows what it is given and asks for everything else through
// its signals: the owner of the conversations answers a rename with a new
// list, a search with results, a choice with setCurrent(). Every action has a
// keyboard path: Ctrl+N new, Ctrl+F search, Up/Down and Enter to switch, F2
// rename, Delete delete (after the person confirms), the menu key or
// Shift+F10 for the row's menu, Escape to leave the search.

#include "vesk_gpt_app/widgets/conversation_rows.h"

#include <QPointer>
#include <QWidget>

class QAction;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace vesk {

class ConversationListModel;
class ConversationListView;
class SearchResultModel;

class VeskConversationPanel : public QWidget {
    Q_OBJECT
public:
    // Typing waits this long for the next key before it asks for a search.
    static constexpr int kSearchDelayMs = 250;

    explicit VeskConversationPanel(QWidget *parent = nullptr, int searchDelayMs = kSearchDelayMs);
    ~VeskConversationPanel() override;

    // Newest first, as given. A title typed but not yet confirmed survives a
    // new list that still holds its conversation.
    void setConversations(const QList<ConversationRow> &rows);
    // The conversation shown beside the panel; marked in the list.
    void setCurrent(qint64 id);
    // The matches for `query`; results for any other text than the one now in
    // the search field came too late and are dropped.
    void setSearchResults(const QString &query, const QList<SearchResultRow> &rows);

    const QList<ConversationRow> &conversations() const;
    qint64 current() const;
    // The search as asked for: the field's text without surrounding spaces.
    QString searchText() const;
    bool isSearching() const { return !searchText().isEmpty(); }

    // Keyboard entry points, also for a window that shows the panel in a drawer.
    void focusSearch();
    void focusList();
    // Ctrl+N and Ctrl+F. A window that hides the panel (a closed drawer)
    // adds these to a widget of its own so the keys keep working.
    QAction *newAction() const { return newAction_; }
    QAction *searchAction() const { return searchAction_; }

    // Row actions, as the keys and the row's menu start them.
    void startRename(qint64 id);
    void askToDelete(qint64 id);
    void showRowMenu(qint64 id, const QPoint &globalPos);

    // Parts, for keyboard order, tests and the screen gallery.
    QLineEdit *searchField() const { return search_; }
    QToolButton *newButton() const { return new_; }
    ConversationListView *listView() const { return list_; }
    ConversationListView *resultsView() const { return results_; }
    QWidget *emptyView() const { return empty_; }
    QWidget *noResultsView() const { return noResults_; }
    QWidget *currentPage() const;
    QMenu *rowMenu() const { return menu_; }
    QAction *spentAction() const { return spent_; }
    QAction *failureDetailsAction() const { return failureDetails_; }

Q_SIGNALS:
    void newRequested();
    void selected(qint64 id);
    void renameRequested(qint64 id, const QString &title);
    // Only after the person confirmed.
    void deleteRequested(qint64 id);
    // `withFailureDetails`: the raw lines of failures go too (the menu's switch).
    void exportRequested(qint64 id, vesk::ExportFormat format, bool withFailureDetails);
    // A little after the last key; an empty text leaves the search.
    void searchChanged(const QString &text);
    void searchResultActivated(qint64 conversationId, qint64 messageId);
    // The panel wants to be seen (the search was asked for while it was hidden).
    void revealRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *header_();
    QWidget *message_(const QString &objectName, const QString &title, const QString &hint);
    void buildMenu_();
    void onSearchEdited_();
    void emitSearch_();
    void updatePage_();
    void select_(qint64 id);
    QString titleOf_(qint64 id) const;

    ConversationListModel *model_;
    SearchResultModel *resultsModel_;
    QString resultsQuery_;
    QString askedQuery_; // the last text searchChanged carried
    QTimer *searchDelay_;
    qint64 menuId_ = -1;

    QLineEdit *search_ = nullptr;
    QToolButton *new_ = nullptr;
    QStackedWidget *pages_ = nullptr;
    ConversationListView *list_ = nullptr;
    ConversationListView *results_ = nullptr;
    QWidget *empty_ = nullptr;
    QWidget *noResults_ = nullptr;
    QMenu *menu_ = nullptr;
    QAction *spent_ = nullptr;          // the conversation's known cost, at the menu's top
    QAction *failureDetails_ = nullptr; // exports carry the raw lines of failures
    QAction *newAction_ = nullptr;
    QAction *searchAction_ = nullptr;
};

} // namespace vesk
