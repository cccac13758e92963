#pragma once
// The conversation panel beside the chat: a fixed column at the left when
// there is room for both, else a drawer that slides over the chat from the
// left with a scrim behind it. The drawer opens with drawerToggle() (which
// the chat's title bar holds) and closes with Escape, a click on the scrim,
// or a choice made in it.

#include <QPointer>
#include <QToolButton>
#include <QWidget>

class QVariantAnimation;

namespace vesk {

class VeskConversationPanel;

class VeskConversationSplit : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 260;
    // The split's own width from which panel and chat stand side by side:
    // below it the chat would be left narrower than a comfortable message.
    static constexpr int kBreakpoint = 760;
    static constexpr int kDrawerWidth = 300;
    static constexpr int kDrawerMinGap = 56; // of the chat left visible beside an open drawer
    static constexpr int kSlideMs = 180;
    static constexpr double kScrimOpacity = 0.32;

    // Takes both widgets as its children.
    VeskConversationSplit(VeskConversationPanel *panel, QWidget *content, QWidget *parent = nullptr,
                          int slideMs = kSlideMs);
    ~VeskConversationSplit() override;

    VeskConversationPanel *panel() const { return panel_; }
    QWidget *content() const { return content_; }
    // Shown only while the panel is a drawer; place it where the person
    // looks for it (the chat's title bar). The split keeps its visibility.
    QToolButton *drawerToggle() const { return toggle_; }
    QWidget *scrim() const { return scrim_; }

    int breakpoint() const { return breakpoint_; }
    void setBreakpoint(int width);

    bool isColumn() const { return column_; }
    bool isDrawerOpen() const { return open_; }
    void openDrawer();
    void closeDrawer();
    void toggleDrawer();

Q_SIGNALS:
    void columnChanged(bool column);
    void drawerOpenChanged(bool open);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void updateMode_();
    void place_();
    void slide_(bool open);
    int drawerWidth_() const;

    VeskConversationPanel *panel_;
    QWidget *content_;
    QWidget *scrim_;
    // Held by the title bar it is placed in, which may go first.
    QPointer<QToolButton> toggle_;
    QVariantAnimation *slideAnimation_;
    QPointer<QWidget> focusBefore_;
    int breakpoint_ = kBreakpoint;
    int slideMs_;
    double shown_ = 0; // how far the drawer is out, 0..1
    bool column_ = false;
    bool open_ = false;
};

} // namespace vesk
