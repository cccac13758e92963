/*
 * Puts a panel and a content widget side by side in a wide window, or slides the panel over the
 * content as a drawer in a narrow one. The width picks the mode in updateMode_(), which ends a
 * running slide and sets what is visible. Opening and closing change open_ first, then slide_()
 * moves shown_ between 0 and 1. place_() turns column_ and shown_ into geometry, so each animation
 * step only has to update shown_ and call it. The scrim takes its strength and shadow position
 * from the same value.
 */
#include "vesk_gpt_app/widgets/conversation_split.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/style.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/widgets/conversation_icons.h"
#include "vesk_gpt_app/widgets/conversation_panel.h"

#include <QAction>
#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>

#include <cmath>
#include <functional>

namespace vesk {
namespace {

// The dim layer over the chat while the drawer is out. It takes every press,
// so the chat under it cannot be used by accident, and a click on it closes
// the drawer.
class Scrim : public QWidget {
public:
    Scrim(std::function<void()> onClick, QWidget *parent) : QWidget(parent), onClick_(std::move(onClick))
    {
        setObjectName(QStringLiteral("conversationScrim"));
        // Mouse events this widget leaves unhandled, such as moves, stop here too and do not
        // travel up to the split.
        setAttribute(Qt::WA_NoMousePropagation);
        hide();
    }

    // The strength runs from 0 (drawer in) to 1 (fully out) and scales both the dimming and the
    // shadow. The edge is an x position in the scrim's own coordinates, which match the split's
    // because place_() gives the scrim the whole area.
    void setStrength(double strength, int drawerEdge)
    {
        strength_ = strength;
        edge_ = drawerEdge;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QColor color = widgets::roleColor(this, ColorRole::scrim);
        color.setAlphaF(float(VeskConversationSplit::kScrimOpacity * strength_));
        QPainter painter(this);
        painter.fillRect(rect(), color);
        // A soft shadow along the drawer's edge lifts it off the chat.
        QColor shadow = widgets::roleColor(this, ColorRole::shadow);
        shadow.setAlphaF(float(0.25 * strength_));
        QLinearGradient fall(edge_, 0, edge_ + kShadow, 0);
        fall.setColorAt(0, shadow);
        // The fade ends in the shadow's own colour at zero alpha, so only the opacity changes
        // along it.
        shadow.setAlphaF(0);
        fall.setColorAt(1, shadow);
        painter.fillRect(QRect(edge_, 0, kShadow, height()), fall);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        pressed_ = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // A click needs a left press that began here and a release still inside; dragging off the
        // scrim cancels it. The flag is cleared before the callback runs.
        if (std::exchange(pressed_, false) && rect().contains(event->position().toPoint()))
            onClick_();
    }

private:
    static constexpr int kShadow = 12;

    std::function<void()> onClick_;
    double strength_ = 1.0;
    int edge_ = 0;
    bool pressed_ = false;
};

} // namespace

VeskConversationSplit::VeskConversationSplit(VeskConversationPanel *panel, QWidget *content, QWidget *parent,
                                             int slideMs)
    : QWidget(parent), panel_(panel), content_(content), slideAnimation_(new QVariantAnimation(this)), slideMs_(slideMs)
{
    setObjectName(QStringLiteral("conversationSplit"));
    content_->setParent(this);
    content_->show();
    scrim_ = new Scrim([this] { closeDrawer(); }, this);
    panel_->setParent(this);

    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("conversationDrawerToggle"));
    const ColorScheme &colors = VeskTheme::instance().colors();
    toggle_->setIcon(conversation_icons::icon(conversation_icons::Kind::list, colors.onSurfaceVariant));
    toggle_->setIconSize(QSize(metrics::iconM, metrics::iconM));
    toggle_->setAutoRaise(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setAccessibleName(t(QStringLiteral("conversations.showList")));
    toggle_->setToolTip(t(QStringLiteral("conversations.showList")));
    setButtonVariant(toggle_, ButtonVariant::icon);
    toggle_->hide();
    connect(toggle_, &QToolButton::clicked, this, &VeskConversationSplit::toggleDrawer);

    // The panel's keys work while it is folded away in a closed drawer.
    addAction(panel_->newAction());
    addAction(panel_->searchAction());
    // In column mode the panel is already in view, so the request needs no answer.
    connect(panel_, &VeskConversationPanel::revealRequested, this, [this] {
        if (!column_ && !open_)
            openDrawer();
    });
    // A choice made in the drawer is the end of what it was opened for.
    const auto closeAfterChoice = [this] {
        if (!column_)
            closeDrawer();
    };
    connect(panel_, &VeskConversationPanel::newRequested, this, closeAfterChoice);
    connect(panel_, &VeskConversationPanel::selected, this, closeAfterChoice);
    connect(panel_, &VeskConversationPanel::searchResultActivated, this, closeAfterChoice);

    slideAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slideAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        shown_ = value.toDouble();
        place_();
    });
    // Hiding waits for the end of the slide, or the drawer would vanish instead of moving out.
    // After a slide in, open_ is true and both widgets stay.
    connect(slideAnimation_, &QVariantAnimation::finished, this, [this] {
        if (!open_ && !column_) {
            panel_->hide();
            scrim_->hide();
        }
    });

    // With the mode taken beforehand, updateMode_() finds no change and only lays things out,
    // without emitting columnChanged.
    column_ = width() >= breakpoint_;
    updateMode_();
}

VeskConversationSplit::~VeskConversationSplit() = default;

void VeskConversationSplit::setBreakpoint(int width)
{
    breakpoint_ = width;
    updateMode_();
}

void VeskConversationSplit::openDrawer()
{
    if (column_ || open_)
        return;
    open_ = true;
    QWidget *focus = QApplication::focusWidget();
    // Focus already inside the panel is not remembered, since closing could not usefully return to
    // it.
    focusBefore_ = focus && !panel_->isAncestorOf(focus) ? focus : nullptr;
    scrim_->show();
    // The order matters: the scrim goes above the content, then the panel above the scrim.
    scrim_->raise();
    panel_->show();
    panel_->raise();
    slide_(true);
    // Straight onto the conversations; Ctrl+F moves on to the search itself.
    if (!panel_->isAncestorOf(QApplication::focusWidget()))
        panel_->focusList();
    Q_EMIT drawerOpenChanged(true);
}

void VeskConversationSplit::closeDrawer()
{
    if (column_ || !open_)
        return;
    open_ = false;
    // Read before the slide, because without an animation slide_() hides the panel at once and Qt
    // then moves the focus away from it.
    const bool focusInside = panel_->isAncestorOf(QApplication::focusWidget());
    slide_(false);
    if (focusInside) {
        // Focus returns to where it was before opening if that widget still exists and is visible,
        // else to the toggle, else to the content.
        QWidget *back = focusBefore_ && focusBefore_->isVisible() ? focusBefore_.data() : nullptr;
        if (!back && toggle_ && toggle_->isVisible())
            back = toggle_;
        if (back)
            back->setFocus(Qt::OtherFocusReason);
        else
            content_->setFocus(Qt::OtherFocusReason);
    }
    Q_EMIT drawerOpenChanged(false);
}

void VeskConversationSplit::toggleDrawer()
{
    if (open_)
        closeDrawer();
    else
        openDrawer();
}

void VeskConversationSplit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateMode_();
    place_();
}

void VeskConversationSplit::paintEvent(QPaintEvent *)
{
    if (!column_)
        return;
    // The line between the column and the chat.
    QPainter painter(this);
    painter.fillRect(QRect(kColumnWidth, 0, 1, height()), VeskTheme::instance().colors().outlineVariant);
}

void VeskConversationSplit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && open_) {
        closeDrawer();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && panel_->isAncestorOf(QApplication::focusWidget())) {
        // Escape in the column with nothing left to leave ends here: the
        // chat around it gives Escape a meaning of its own (stopping a reply)
        // that belongs to the person's place in the chat, not in the list.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// QWidget's own version hands Tab up to the parent, so this override also decides for the widgets
// inside the panel.
bool VeskConversationSplit::focusNextPrevChild(bool next)
{
    if (!open_)
        return QWidget::focusNextPrevChild(next);
    // An open drawer is modal: Tab goes round inside it, never to the chat under the scrim.
    QList<QWidget *> chain;
    // The focus chain is a ring, so the walk ends when it comes back to the panel, having
    // collected its usable Tab stops in order.
    for (QWidget *w = panel_->nextInFocusChain(); w && w != panel_; w = w->nextInFocusChain()) {
        if (panel_->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(panel_) &&
            !chain.contains(w))
            chain.append(w);
    }
    if (chain.isEmpty())
        return true;
    qsizetype at = chain.indexOf(QApplication::focusWidget());
    // Adding size - 1 steps back without going negative: with 4 stops, going back from 0 gives (0
    // + 3) % 4 = 3. Focus outside the chain starts at the first stop in either direction.
    at = at < 0 ? 0 : (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain.at(at)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void VeskConversationSplit::updateMode_()
{
    const bool column = width() >= breakpoint_;
    const bool changed = column != column_;
    // The drawer opens only in drawer mode, so a change while open_ is set means the split has
    // just become wide enough.
    if (changed && open_) {
        // Wide enough again while the drawer was out: it simply becomes the column.
        open_ = false;
        Q_EMIT drawerOpenChanged(false);
    }
    column_ = column;
    slideAnimation_->stop();
    // A slide cut short by a resize jumps to its end state; the lines below set the visibility to
    // match.
    shown_ = column_ ? 1.0 : (open_ ? 1.0 : 0.0);
    if (toggle_)
        toggle_->setVisible(!column_);
    scrim_->setVisible(!column_ && open_);
    panel_->setVisible(column_ || open_);
    if (panel_->isVisible())
        panel_->raise();
    place_();
    update();
    if (changed)
        Q_EMIT columnChanged(column_);
}

// At a width of 320 the drawer gets 264, leaving the gap of 56; below 56 it shrinks to 0 rather
// than going negative.
int VeskConversationSplit::drawerWidth_() const { return std::max(0, std::min(kDrawerWidth, width() - kDrawerMinGap)); }

void VeskConversationSplit::place_()
{
    if (column_) {
        panel_->setGeometry(0, 0, kColumnWidth, height());
        // One pixel is left free for the line paintEvent() draws: at a width of 1000 the content
        // starts at 261 and is 739 wide.
        content_->setGeometry(kColumnWidth + 1, 0, std::max(0, width() - kColumnWidth - 1), height());
        return;
    }
    content_->setGeometry(rect());
    scrim_->setGeometry(rect());
    const int drawer = drawerWidth_();
    // The drawer moves without changing its width: 300 wide and a quarter out, it sits at -225 and
    // its right edge is at 75.
    const int left = int(std::lround(-drawer * (1.0 - shown_)));
    panel_->setGeometry(left, 0, drawer, height());
    static_cast<Scrim *>(scrim_)->setStrength(shown_, left + drawer);
}

void VeskConversationSplit::slide_(bool open)
{
    slideAnimation_->stop();
    const double target = open ? 1.0 : 0.0;
    // Without an animation no finished signal comes, so the hiding is done here.
    if (slideMs_ <= 0) {
        shown_ = target;
        place_();
        if (!open) {
            panel_->hide();
            scrim_->hide();
        }
        return;
    }
    // A reversed slide takes time in proportion to the way left: closing from halfway with 180 ms
    // takes 91. The extra millisecond keeps the duration above zero when there is no distance to
    // cover.
    slideAnimation_->setDuration(int(slideMs_ * std::abs(target - shown_)) + 1);
    slideAnimation_->setStartValue(shown_);
    slideAnimation_->setEndValue(target);
    slideAnimation_->start();
}

} // namespace vesk
