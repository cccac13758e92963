#pragma once
// A side menu: a head, a column of page items and a footer, on a coloured
// strip at the window's left edge. It is open (icons and titles) in wide
// windows and compact (icons only, titles as tooltips) in narrow ones. The
// current page lives in a controller that the pager listens to; the menu
// only asks it to change and marks the item of its current page.

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace vesk {

// The page the menu has selected. Every request to change is passed on to
// the listeners, even to the page already current, so a listener never
// misses a press.
class SideMenuController : public QObject {
    Q_OBJECT
public:
    explicit SideMenuController(QObject *parent = nullptr) : QObject(parent) {}

    int currentPage() const { return currentPage_; }
    void changePage(int index);

Q_SIGNALS:
    void pageChanged(int index);

private:
    int currentPage_ = 0;
};

enum class SideMenuDisplayMode {
    automatic, // open above the breakpoint, compact at or below it
    open,
    compact,
};

struct SideMenuStyle {
    SideMenuDisplayMode displayMode = SideMenuDisplayMode::automatic;
    int breakpoint = 600; // window width in logical pixels
    int openWidth = 300;
    int compactWidth = 50;
    QColor background;
    QColor itemColor;             // icon and title of an item not selected
    QColor selectedColor;         // the block behind the selected item
    QColor selectedContentColor;  // icon and title of the selected item
    QColor hoverColor;            // the block behind an item under the mouse
    int iconSize = 24;
    int itemHeight = 50;
    int itemRadius = 8;
    int itemInset = 4;            // between an item's block and the menu's edges
    bool showTooltipsWhenCompact = true;
    bool showFooterWhenCompact = false;
};

// One entry of the menu: an icon and a title, drawn open or compact,
// selected (inverted) or not, with hover and keyboard focus.
class SideMenuItemButton : public QAbstractButton {
    Q_OBJECT
public:
    SideMenuItemButton(const QString &title, const QIcon &icon, const SideMenuStyle &style, QWidget *parent = nullptr);

    QString title() const { return text(); }
    // Page items are checkable: the selected one is checked, which screen
    // readers announce. A footer's action item is not.
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }
    bool isCompact() const { return compact_; }
    void setCompact(bool compact);
    void setMenuStyle(const SideMenuStyle &style);

    // The colour of the icon and title as painted now, and of the block
    // behind them (transparent when there is none).
    QColor contentColor() const;
    QColor blockColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // The selection follows the controller, not the presses.
    void nextCheckState() override {}

private:
    void updateToolTip_();

    SideMenuStyle style_;
    bool compact_ = false;
    bool hovered_ = false;
    bool focusRing_ = false; // focus that came from the keyboard
};

class SideMenu : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QString title;
        QIcon icon; // monochrome; painted in the colour of the item's state
        // What a press does; asks the controller for the item's page when empty.
        std::function<void(SideMenuController &controller)> onTap;
    };

    SideMenu(SideMenuController *controller, SideMenuStyle style, QWidget *parent = nullptr);

    SideMenuController *controller() const { return controller_; }
    const SideMenuStyle &menuStyle() const { return style_; }

    // Items take the page index of their position.
    void setItems(const QList<Item> &items);
    QList<SideMenuItemButton *> itemButtons() const { return buttons_; }
    // Head at the top: `open` in the open menu, `compact` (if any) in the compact one.
    void setHead(QWidget *open, QWidget *compact = nullptr);
    // At the bottom, shown in the open menu only unless the style says otherwise.
    void setFooter(QWidget *footer);
    QWidget *footer() const { return footer_; }

    bool isCompact() const { return compact_; }

    // An item for a footer, drawn like the menu's own items.
    SideMenuItemButton *makeButton(const QString &title, const QIcon &icon, QWidget *parent);
    // A thin line across the menu in the item colour.
    QWidget *makeDivider(QWidget *parent);

Q_SIGNALS:
    void compactChanged(bool compact);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void follow_(int index);
    void watchWindow_();
    void updateMode_();
    void applyMode_();

    SideMenuController *controller_;
    SideMenuStyle style_;
    QVBoxLayout *layout_;
    QVBoxLayout *headBox_;
    QVBoxLayout *itemBox_;
    QVBoxLayout *footerBox_;
    QPointer<QWidget> openHead_;
    QPointer<QWidget> compactHead_;
    QPointer<QWidget> footer_;
    QList<Item> items_;
    QList<SideMenuItemButton *> buttons_;
    QPointer<QWidget> watchedWindow_;
    bool compact_ = false;
};

} // namespace vesk
