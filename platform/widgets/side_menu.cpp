/*
 * Runs a menu strip whose selection follows a controller and whose width follows the window. A
 * press on a page item runs its onTap or asks the controller for the page; pageChanged() then
 * reaches follow_(), which checks the matching button. An event filter on the top-level window
 * calls updateMode_() on resize, and applyMode_() carries the mode to the head, footer and
 * buttons. Each button paints itself from its own copy of the style.
 */
#include "platform/widgets/side_menu.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {
namespace {

// `over` laid on `under` by its own alpha, as one colour.
QColor layered(const QColor &under, const QColor &over)
{
    if (!over.isValid() || over.alpha() == 0)
        return under;
    // With nothing underneath, the upper colour keeps its own alpha, so the hover block of an
    // unselected item can stay translucent.
    if (!under.isValid() || under.alpha() == 0)
        return over;
    // White at alpha 0.25 over black gives 0 + (1 - 0) * 0.25 = 0.25 in each channel. The result
    // keeps the alpha of the lower colour.
    const double a = over.alphaF();
    const auto lerp = [a](double x, double y) { return x + (y - x) * a; };
    return QColor::fromRgbF(float(lerp(under.redF(), over.redF())), float(lerp(under.greenF(), over.greenF())),
                            float(lerp(under.blueF(), over.blueF())), under.alphaF());
}

// A monochrome icon in one colour, whatever colours it was drawn in.
QPixmap tinted(const QIcon &icon, int size, const QColor &color, qreal ratio)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    // An icon without an image gives a null pixmap, which a QPainter cannot paint on.
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha of the pixels already there and replaces their colour, so the
    // icon's shape survives the fill.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in logical units: size 24 at ratio 2 is 48 pixels wide but is filled as
    // 24.
    painter.fillRect(QRect(QPoint(0, 0), pixmap.deviceIndependentSize().toSize()), color);
    return pixmap;
}

// A 1 px line in a 17 px high widget: 17 / 2 is 8, which leaves 8 px above and below. Mouse events
// pass through to what lies beneath.
class Divider : public QWidget {
public:
    Divider(QColor color, QWidget *parent) : QWidget(parent), color_(std::move(color))
    {
        setFixedHeight(17);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, height() / 2, width(), 1), color_);
    }

private:
    QColor color_;
};

} // namespace

void SideMenuController::changePage(int index)
{
    // Stored before the signal, so a slot that calls currentPage() already gets the new page.
    currentPage_ = index;
    Q_EMIT pageChanged(index);
}

SideMenuItemButton::SideMenuItemButton(const QString &title, const QIcon &icon, const SideMenuStyle &style,
                                       QWidget *parent)
    : QAbstractButton(parent), style_(style)
{
    setText(title);
    setIcon(icon);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(style_.itemHeight);
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
    updateToolTip_();
}

void SideMenuItemButton::setCompact(bool compact)
{
    if (compact_ == compact)
        return;
    compact_ = compact;
    updateToolTip_();
    // The width in sizeHint() depends on the mode, so the layout has to ask again.
    updateGeometry();
    update();
}

void SideMenuItemButton::setMenuStyle(const SideMenuStyle &style)
{
    style_ = style;
    setFixedHeight(style_.itemHeight);
    updateToolTip_();
    update();
}

void SideMenuItemButton::updateToolTip_()
{
    // An empty text means no tooltip; in the open menu the title is painted anyway.
    setToolTip(compact_ && style_.showTooltipsWhenCompact ? text() : QString());
}

QColor SideMenuItemButton::contentColor() const
{
    return isSelected() ? style_.selectedContentColor : style_.itemColor;
}

QColor SideMenuItemButton::blockColor() const
{
    const QColor base = isSelected() ? style_.selectedColor : QColor(Qt::transparent);
    // isDown() gives a press from the keyboard the same look as hovering. On the selected item the
    // hover colour is blended into the selected one.
    return hovered_ || isDown() ? layered(base, style_.hoverColor) : base;
}

QSize SideMenuItemButton::sizeHint() const
{
    return {compact_ ? style_.compactWidth : style_.openWidth, style_.itemHeight};
}

QSize SideMenuItemButton::minimumSizeHint() const
{
    return {style_.compactWidth, style_.itemHeight};
}

void SideMenuItemButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int inset = style_.itemInset;
    const QRectF block = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const QColor fill = blockColor();
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(block, style_.itemRadius, style_.itemRadius);
    }
    const QColor content = contentColor();
    if (focusRing_ && hasFocus()) {
        // Keyboard focus shows as a ring in the content colour of the item's state.
        painter.setPen(QPen(isSelected() ? style_.selectedContentColor : style_.itemColor, 2));
        painter.setBrush(Qt::NoBrush);
        // The 2 px pen is centred on its path, so moving 1 px inwards puts the ring's outer edge
        // on the block's edge.
        painter.drawRoundedRect(block.adjusted(1, 1, -1, -1), style_.itemRadius, style_.itemRadius);
    }

    // The icon keeps its place in both modes, centred in the compact width,
    // so switching modes only hides the titles.
    const int iconX = (style_.compactWidth - style_.iconSize) / 2;
    // With the default style both offsets are 13: (50 - 24) / 2.
    const int iconY = (height() - style_.iconSize) / 2;
    const QPixmap pixmap = tinted(icon(), style_.iconSize, content, devicePixelRatioF());
    if (!pixmap.isNull())
        painter.drawPixmap(QRect(iconX, iconY, style_.iconSize, style_.iconSize), pixmap);
    if (compact_)
        return;

    const int textX = style_.compactWidth;
    // The title begins where the compact strip would end. In an item 300 px wide the default style
    // leaves 300 - 50 - 4 - 8 = 238 px, and a longer title is elided.
    const QRect textBox(textX, 0, width() - textX - inset - 8, height());
    painter.setPen(content);
    painter.setFont(font());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
}

void SideMenuItemButton::enterEvent(QEnterEvent *event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SideMenuItemButton::leaveEvent(QEvent *event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SideMenuItemButton::focusInEvent(QFocusEvent *event)
{
    // Arrow keys show the ring too, because SideMenu::keyPressEvent() hands over focus with
    // TabFocusReason.
    focusRing_ = event->reason() != Qt::MouseFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void SideMenuItemButton::focusOutEvent(QFocusEvent *event)
{
    focusRing_ = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

void SideMenuItemButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on the keypad carries KeypadModifier, so it has to be let through besides the
        // plain key.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            animateClick();
            return;
        }
        break;
    // QAbstractButton has its own arrow key handling, so the event must not reach it. Ignored, it
    // travels up the parents to SideMenu::keyPressEvent().
    case Qt::Key_Up:
    case Qt::Key_Down:
        // The menu moves between its items.
        event->ignore();
        return;
    default:
        break;
    }
    QAbstractButton::keyPressEvent(event);
}

SideMenu::SideMenu(SideMenuController *controller, SideMenuStyle style, QWidget *parent)
    : QWidget(parent), controller_(controller), style_(std::move(style)), layout_(new QVBoxLayout(this)),
      headBox_(new QVBoxLayout), itemBox_(new QVBoxLayout), footerBox_(new QVBoxLayout)
{
    setAttribute(Qt::WA_StyledBackground, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    for (QVBoxLayout *box : {layout_, headBox_, itemBox_, footerBox_}) {
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
    }
    layout_->addLayout(headBox_);
    layout_->addLayout(itemBox_);
    // The stretch takes the spare height, which keeps the items at the top and the footer at the
    // bottom.
    layout_->addStretch(1);
    layout_->addLayout(footerBox_);
    connect(controller_, &SideMenuController::pageChanged, this, &SideMenu::follow_);
    watchWindow_();
    updateMode_();
    applyMode_();
}

void SideMenu::setItems(const QList<Item> &items)
{
    // A deleted button leaves its layout by itself, but buttons_ holds plain pointers and must be
    // cleared.
    qDeleteAll(buttons_);
    buttons_.clear();
    items_ = items;
    for (int index = 0; index < items_.size(); ++index) {
        auto *button = makeButton(items_[index].title, items_[index].icon, this);
        button->setCheckable(true);
        // follow_() only hears later changes, so a new button has to pick up the current page
        // here.
        button->setSelected(index == controller_->currentPage());
        // A press does not check the button; the mark moves when the controller answers through
        // follow_(). An onTap that leaves the controller alone therefore leaves the selection as
        // it was.
        connect(button, &QAbstractButton::clicked, this, [this, index] {
            if (items_[index].onTap)
                items_[index].onTap(*controller_);
            else
                controller_->changePage(index);
        });
        itemBox_->addWidget(button);
        buttons_.append(button);
    }
}

void SideMenu::setHead(QWidget *open, QWidget *compact)
{
    // The menu deletes the heads it replaces. The QPointers are null if a head was already
    // destroyed elsewhere, and deleting null does nothing.
    for (QWidget *old : {openHead_.data(), compactHead_.data()})
        delete old;
    openHead_ = open;
    compactHead_ = compact;
    for (QWidget *head : {open, compact}) {
        if (head)
            headBox_->addWidget(head);
    }
    applyMode_();
}

void SideMenu::setFooter(QWidget *footer)
{
    delete footer_.data();
    footer_ = footer;
    if (footer)
        footerBox_->addWidget(footer);
    // Gives the new footer its visibility, and the buttons inside it their mode.
    applyMode_();
}

SideMenuItemButton *SideMenu::makeButton(const QString &title, const QIcon &icon, QWidget *parent)
{
    auto *button = new SideMenuItemButton(title, icon, style_, parent);
    // Starts in the current mode; later changes reach the button through applyMode_() if it is a
    // page item or sits inside the footer.
    button->setCompact(compact_);
    return button;
}

QWidget *SideMenu::makeDivider(QWidget *parent)
{
    QColor line = style_.itemColor;
    line.setAlphaF(0.3f);
    return new Divider(line, parent);
}

void SideMenu::follow_(int index)
{
    // An index without an item leaves no button checked.
    for (int i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setSelected(i == index);
}

void SideMenu::watchWindow_()
{
    QWidget *top = window();
    if (top == watchedWindow_)
        return;
    // After a move to another window, resizes of the old one must no longer set the mode.
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    // A menu without a parent is its own window() and gets no filter on itself.
    if (top && top != this)
        top->installEventFilter(this);
}

void SideMenu::updateMode_()
{
    bool compact = false;
    switch (style_.displayMode) {
    case SideMenuDisplayMode::open:
        compact = false;
        break;
    case SideMenuDisplayMode::compact:
        compact = true;
        break;
    case SideMenuDisplayMode::automatic:
        // The window is measured because the menu's own width is a result of the mode.
        compact = window()->width() <= style_.breakpoint;
        break;
    }
    // The width is compared too because compact_ starts as false before any width was fixed; on
    // the mode alone, an open menu would return here without being set up.
    if (compact == compact_ && maximumWidth() == (compact ? style_.compactWidth : style_.openWidth))
        return;
    const bool changed = compact != compact_;
    compact_ = compact;
    applyMode_();
    // Sent after applyMode_(), so slots see the new width, and only when the mode really flipped.
    if (changed)
        Q_EMIT compactChanged(compact_);
}

void SideMenu::applyMode_()
{
    setFixedWidth(compact_ ? style_.compactWidth : style_.openWidth);
    // Without a compact head the compact menu has none.
    if (openHead_)
        openHead_->setVisible(!compact_);
    if (compactHead_)
        compactHead_->setVisible(compact_);
    if (footer_) {
        footer_->setVisible(!compact_ || style_.showFooterWhenCompact);
        // findChildren() searches the whole tree below the footer, so buttons nested in inner
        // containers follow the mode as well.
        for (auto *button : footer_->findChildren<SideMenuItemButton *>())
            button->setCompact(compact_);
    }
    for (auto *button : std::as_const(buttons_))
        button->setCompact(compact_);
}

bool SideMenu::eventFilter(QObject *watched, QEvent *event)
{
    // The window already has its new size when this event arrives. The event is only observed and
    // still goes on to the window.
    if (watched == watchedWindow_ && event->type() == QEvent::Resize)
        updateMode_();
    return QWidget::eventFilter(watched, event);
}

bool SideMenu::event(QEvent *event)
{
    switch (event->type()) {
    // ParentChange goes only to the widget that was moved itself. Show also catches the case where
    // an ancestor was put into another window in the meantime.
    case QEvent::ParentChange:
    case QEvent::Show:
        watchWindow_();
        updateMode_();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void SideMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), style_.background);
}

void SideMenu::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Up and down walk the menu's visible entries, footer included, and stop at the ends.
    QList<SideMenuItemButton *> entries = buttons_;
    if (footer_ && footer_->isVisible())
        entries += footer_->findChildren<SideMenuItemButton *>();
    entries.removeIf([](SideMenuItemButton *b) { return !b->isVisible(); });
    // Without a focused entry, at is -1 and both keys go to the first one. With five entries, Down
    // on the last gives 5, which is out of range, so focus stays; the key is accepted all the same
    // and does not reach the parent.
    const int at = int(entries.indexOf(qobject_cast<SideMenuItemButton *>(focusWidget())));
    const int next = at < 0 ? 0 : at + (event->key() == Qt::Key_Down ? 1 : -1);
    if (next >= 0 && next < entries.size())
        entries[next]->setFocus(Qt::TabFocusReason);
    event->accept();
}

} // namespace vesk
