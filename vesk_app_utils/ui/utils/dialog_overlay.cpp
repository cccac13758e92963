/*
 * Runs a modal dialog as a child widget that covers its whole window. The constructor lays out the
 * card, hooks the event filters, shows the overlay and moves the focus inside. Scrim clicks,
 * Escape, the context's destruction and explicit closes all go through finish(), which completes
 * the shared one-shot once, gives the focus back, emits closed() and schedules deletion. place_()
 * recomputes the geometry when the window resizes or the card's layout asks for it.
 */
#include "vesk_app_utils/ui/utils/dialog_overlay.h"

#include "platform/widgets/widget_colors.h"
#include "platform/widgets/metrics.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {
namespace {

// The dialog's rounded surface.
class DialogCard : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Nothing is painted outside the rounded corners, so the scrim shows through there.
        painter.setBrush(widgets::roleColor(this, ColorRole::surfaceContainerHigh));
        painter.drawRoundedRect(QRectF(rect()), metrics::dialogRadius, metrics::dialogRadius);
    }
};

} // namespace

// context must not be null: its window is read before the body runs.
DialogOverlay::DialogOverlay(QWidget *context, QWidget *content, QWidget *title, QWidget *actions)
    : QWidget(context->window()), card_(new DialogCard(this)), content_(content), window_(context->window())
{
    // Lets the overlay hold the focus itself when the card has no control that can, so key presses
    // still arrive here.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);

    auto *layout = new QVBoxLayout(card_);
    layout->setContentsMargins(metrics::spaceXl, metrics::spaceXl, metrics::spaceXl, metrics::spaceXl);
    layout->setSpacing(metrics::spaceL);
    if (title)
        layout->addWidget(title);
    if (content_)
        layout->addWidget(content_, 1);
    if (actions) {
        layout->addSpacing(metrics::spaceS);
        layout->addWidget(actions);
    }

    // With this as the receiver, the connection ends with the overlay, so the lambda cannot run on
    // a deleted one.
    connect(context, &QObject::destroyed, this, [this] { finish(std::nullopt); });
    window_->installEventFilter(this);
    // No layout manages the card, so its LayoutRequest is the cue to fit it again when its content
    // changes size.
    card_->installEventFilter(this);

    // Read before the focus moves into the dialog, or finish() would have nothing outside to
    // return to.
    focusBefore_ = QApplication::focusWidget();
    place_();
    show();
    raise();

    // Start inside the dialog: the first control that takes Tab focus, else
    // the dialog itself so that Escape reaches it.
    QWidget *first = nullptr;
    for (QWidget *child : card_->findChildren<QWidget *>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled()) {
            first = child;
            break;
        }
    }
    (first ? first : static_cast<QWidget *>(this))->setFocus(Qt::PopupFocusReason);
}

DialogOverlay::~DialogOverlay()
{
    // Gone with its window or deleted by its owner: the opener still gets
    // its answer, with no value.
    closing_->finish();
}

void DialogOverlay::finish(std::optional<QVariant> value)
{
    if (closing_->done())
        return;
    closing_->finish(std::move(value));
    hide();
    // A QPointer, so it is null if the opener's widget was deleted while the dialog was open.
    if (focusBefore_)
        focusBefore_->setFocus(Qt::PopupFocusReason);
    Q_EMIT closed();
    // Deferred because finish() can run inside a click handler of a button on this very card.
    deleteLater();
}

DialogOverlay *DialogOverlay::containing(QWidget *widget)
{
    // Starts at widget itself and stops at the nearest overlay, so with nested dialogs the
    // innermost one is found.
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *overlay = qobject_cast<DialogOverlay *>(w))
            return overlay;
    }
    return nullptr;
}

void DialogOverlay::place_()
{
    if (!window_)
        return;
    setGeometry(window_->rect());
    const int available = std::max(0, width() - 2 * kInset);
    int cardWidth = std::clamp(card_->sizeHint().width(), kMinWidth, kMaxWidth);
    // The minimum width outranks the inset, but not the window. With an inset of 24 and a minimum
    // of 280, say, a 300 wide window leaves 252, yet the card may take 280; a 200 wide window
    // limits it to 200.
    cardWidth = std::min(cardWidth, std::max(available, std::min(kMinWidth, width())));
    // Computed after the width is final, since wrapped content grows taller as the card narrows.
    int cardHeight = card_->hasHeightForWidth() ? card_->heightForWidth(cardWidth) : card_->sizeHint().height();
    cardHeight = std::min(cardHeight, std::max(0, height() - 2 * kInset));
    card_->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
}

bool DialogOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == window_ && event->type() == QEvent::Resize) ||
        (watched == card_ && event->type() == QEvent::LayoutRequest))
        place_();
    return QWidget::eventFilter(watched, event);
}

void DialogOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor scrim = widgets::roleColor(this, ColorRole::scrim);
    scrim.setAlphaF(float(kScrimOpacity));
    painter.fillRect(rect(), scrim);
}

void DialogOverlay::mousePressEvent(QMouseEvent *event)
{
    // Presses the card leaves unhandled also arrive here, hence the geometry test. Remembering the
    // side keeps a drag from the card onto the scrim from closing the dialog.
    pressedOutside_ = !card_->geometry().contains(event->position().toPoint());
    event->accept();
}

void DialogOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap on the scrim: pressed and released outside the card.
    const bool outside = !card_->geometry().contains(event->position().toPoint());
    event->accept();
    // The exchange stands first so that the flag is cleared on every release, even one inside the
    // card.
    if (std::exchange(pressedOutside_, false) && outside)
        finish(std::nullopt);
}

void DialogOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    // Keys stop here: the screen under a modal dialog does not see them.
    event->accept();
}

// QWidget passes Tab handling up through the parents, so a Tab pressed in a control on the card
// ends up here.
bool DialogOverlay::focusNextPrevChild(bool next)
{
    // Tab cycles inside the card and never reaches the screen below.
    QList<QWidget *> chain;
    for (QWidget *child : card_->findChildren<QWidget *>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisibleTo(card_))
            chain.append(child);
    }
    // True reports the key as handled, so the focus stays put instead of leaving the dialog.
    if (chain.isEmpty())
        return true;
    QWidget *focused = QApplication::focusWidget();
    qsizetype index = chain.indexOf(focused);
    // Adding size - 1 steps back without going negative: of three controls, back from index 0
    // gives (0 + 2) % 3 = 2. Focus outside the chain restarts at the first control in either
    // direction.
    index = index < 0 ? 0 : (index + (next ? 1 : chain.size() - 1)) % chain.size();
    chain.at(index)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace vesk
