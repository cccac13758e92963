/*
 * Shows one banner at a time per host and queues the rest in order. showBanner() adopts a banner
 * and appends it; showNext_() takes the head of the queue, puts it at the top of the layout and
 * emits currentChanged. Both ways a visible banner ends, removeCurrent() and deletion from
 * elsewhere through forget_(), lead back to showNext_(). A host either wraps a screen's content or
 * is an overlay that of() creates on a window, which also places, shows and hides itself.
 */
#include "platform/widgets/top_banner.h"

#include "platform/widgets/widget_colors.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {
namespace {

constexpr const char *kOverlayHostName = "vesk-banner-overlay";

} // namespace

TopBanner::TopBanner(const QString &content, QWidget *parent)
    : QFrame(parent), content_(new QLabel(content, this)), actionRow_(new QHBoxLayout)
{
    // paintEvent() fills the whole rectangle itself, so no stylesheet or palette background is
    // needed beneath it.
    setAttribute(Qt::WA_StyledBackground, false);
    setAutoFillBackground(false);
    content_->setWordWrap(true);
    content_->setTextFormat(Qt::PlainText);
    content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *row = new QHBoxLayout(this);
    // Material's banner: 16 px at the start, the actions 8 px from the end,
    // and one pixel at the bottom for the divider.
    row->setContentsMargins(metrics::spaceL, metrics::spaceS, metrics::spaceS, metrics::spaceS + 1);
    row->setSpacing(metrics::spaceL);
    // The stretch of 1 gives the message the spare width, which keeps the actions at the right
    // edge.
    row->addWidget(content_, 1, Qt::AlignVCenter);
    actionRow_->setSpacing(metrics::spaceS);
    row->addLayout(actionRow_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(54);
}

QString TopBanner::content() const
{
    return content_->text();
}

void TopBanner::addAction(QWidget *action)
{
    action->setParent(this);
    actionRow_->addWidget(action, 0, Qt::AlignVCenter);
    actions_.append(action);
}

QPushButton *TopBanner::addTextAction(const QString &text)
{
    auto *button = new QPushButton(text, this);
    setButtonVariant(button, ButtonVariant::text);
    button->setCursor(Qt::PointingHandCursor);
    addAction(button);
    return button;
}

QToolButton *TopBanner::addIconAction(const QIcon &icon, const QString &accessibleName)
{
    auto *button = new QToolButton(this);
    button->setIcon(icon);
    button->setIconSize(QSize(metrics::iconM, metrics::iconM));
    button->setAutoRaise(true);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    addAction(button);
    return button;
}

void TopBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), widgets::roleColor(this, ColorRole::surfaceContainerLow));
    painter.fillRect(QRect(0, height() - 1, width(), 1), widgets::roleColor(this, ColorRole::outlineVariant));
}

BannerHost::BannerHost(QWidget *parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

BannerHost::BannerHost(QWidget *window, OverlayTag) : BannerHost(window)
{
    overlay_ = true;
    setObjectName(QString::fromLatin1(kOverlayHostName));
    // The overlay is not added to any layout of the window, so it follows the window's width
    // through this filter.
    window->installEventFilter(this);
    hide();
}

// ~QWidget deletes the child banners after queue_ is already destroyed, so a destroyed signal
// reaching forget_() would touch a dead list.
BannerHost::~BannerHost()
{
    // Banners die with the host; none of them may call back into it.
    for (TopBanner *banner : std::as_const(queue_))
        disconnect(banner, nullptr, this, nullptr);
    if (current_)
        disconnect(current_, nullptr, this, nullptr);
}

void BannerHost::setContent(QWidget *content)
{
    if (content_ == content)
        return;
    // The host owns its content: replacing it, or passing null, deletes the old widget at once.
    delete content_;
    content_ = content;
    if (content_)
        layout_->addWidget(content_, 1);
}

BannerHost *BannerHost::of(QWidget *context)
{
    if (!context)
        return nullptr;
    for (QWidget *w = context; w; w = w->parentWidget()) {
        // An overlay host is skipped here, so a context inside an overlay's banner climbs to the
        // window and finds that same overlay below.
        if (auto *host = qobject_cast<BannerHost *>(w); host && !host->overlay_)
            return host;
        // The climb stops at the window, so a dialog does not use the host of the window that
        // opened it.
        if (w->isWindow())
            break;
    }
    QWidget *window = context->window();
    if (auto *existing = window->findChild<BannerHost *>(QString::fromLatin1(kOverlayHostName), Qt::FindDirectChildrenOnly))
        return existing;
    return new BannerHost(window, OverlayTag{});
}

void BannerHost::showBanner(TopBanner *banner)
{
    if (!banner)
        return;
    banner->setParent(this);
    // A waiting banner is a child outside the layout, so it must stay hidden until showNext_()
    // inserts it.
    banner->hide();
    connect(banner, &QObject::destroyed, this, &BannerHost::forget_);
    queue_.append(banner);
    if (!current_)
        showNext_();
}

void BannerHost::removeCurrent()
{
    if (!current_)
        return;
    TopBanner *gone = current_;
    // Cleared and disconnected first, so the later destroyed signal cannot reach forget_() and
    // advance the queue a second time.
    current_ = nullptr;
    disconnect(gone, nullptr, this, nullptr);
    layout_->removeWidget(gone);
    gone->hide();
    // The banner's own close button may be what called us: delete it later.
    gone->deleteLater();
    showNext_();
}

void BannerHost::showNext_()
{
    if (queue_.isEmpty()) {
        if (overlay_)
            hide();
        Q_EMIT currentChanged(nullptr);
        return;
    }
    current_ = queue_.takeFirst();
    layout_->insertWidget(0, current_);
    current_->show();
    if (overlay_) {
        placeOverlay_();
        show();
        raise();
    }
    Q_EMIT currentChanged(current_);
}

void BannerHost::forget_(QObject *banner)
{
    if (banner == current_) {
        current_ = nullptr;
        showNext_();
        return;
    }
    // Compared as QObject: the banner is already past its own destructor.
    queue_.removeIf([banner](TopBanner *queued) { return static_cast<QObject *>(queued) == banner; });
}

void BannerHost::placeOverlay_()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    const int width = window->width();
    int height = 0;
    if (current_) {
        height = current_->hasHeightForWidth() ? current_->heightForWidth(width) : current_->sizeHint().height();
        // The layout is not asked here, so the minimum is applied by hand: a message that needs 40
        // still gets the 54 set in TopBanner's constructor.
        height = std::max(height, current_->minimumHeight());
    }
    setGeometry(0, 0, width, height);
}

bool BannerHost::eventFilter(QObject *watched, QEvent *event)
{
    // Without a current banner the overlay is hidden, and showNext_() sizes it anew before the
    // next one appears.
    if (overlay_ && watched == parentWidget() && event->type() == QEvent::Resize && current_)
        placeOverlay_();
    return QWidget::eventFilter(watched, event);
}

} // namespace vesk
