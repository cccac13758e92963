#pragma once
// The painted rows of the conversation panel and the list views that hold
// them. A row is drawn from the model's data, never a widget per row, so a
// few hundred conversations cost a few hundred small structs.

#include <QListView>
#include <QStyledItemDelegate>

namespace vesk {

// Sizes and colours of the rows, from the theme.
struct ConversationRowLook {
    static constexpr int kSideInset = 8; // between a row's block and the list's edges
    static constexpr int kGap = 2;       // between two rows' blocks
    static constexpr int kPadding = 12;  // inside a block, left and right
    static constexpr int kFade = 24;     // the fade at the end of text that does not fit
    static constexpr int kDot = 6;       // the streaming indicator

    // The panel's own fill, which the rows lie on.
    static QColor panelFill();
};

// A list that walks by keyboard and hands its row actions to the panel.
// Enter opens, F2 renames, Delete deletes, the menu key opens the row's menu;
// Escape is left to the panel (and the drawer around it).
class ConversationListView : public QListView {
    Q_OBJECT
public:
    explicit ConversationListView(QWidget *parent = nullptr);

    // Keyboard focus is ringed only after the keyboard moved it, as in the side menu.
    bool showsFocusRing() const { return focusRing_; }

Q_SIGNALS:
    void rowActivated(const QModelIndex &index);
    void renameKey(const QModelIndex &index);
    void deleteKey(const QModelIndex &index);
    void menuRequested(const QModelIndex &index, const QPoint &globalPos);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool focusRing_ = false;
    QPersistentModelIndex pressed_;
};

class ConversationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
};

class SearchResultDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lines of the fragment a result shows at most.
    static constexpr int kFragmentLines = 2;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace vesk
