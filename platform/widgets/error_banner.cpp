/*
 * Draws an error message row and the flat text button that can close it. Both widgets paint their
 * own backgrounds from colour roles looked up at paint time, while the banner's constructor
 * recolours the given label and lays it out beside the button. Connecting the button's click is
 * left to the caller.
 */
#include "platform/widgets/error_banner.h"

#include "platform/widgets/metrics.h"
#include "platform/widgets/widget_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace vesk {

OnErrorButton::OnErrorButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // Clicking does not take focus, so the focus tint does not linger after a mouse press.
    setFocusPolicy(Qt::TabFocus);
    // Hover tracking repaints the button when the pointer enters or leaves, which the underMouse()
    // test in paintEvent needs.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OnErrorButton::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text()) + 2 * metrics::spaceM, metrics::buttonHeight};
}

void OnErrorButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor content = widgets::roleColor(this, ColorRole::onError);
    if (underMouse() || hasFocus() || isDown()) {
        // Material's state layer: the content colour at 8 % (12 % pressed).
        QColor layer = content;
        layer.setAlphaF(isDown() ? 0.12f : 0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    painter.setPen(content);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// Both widgets must be non-null; the layout makes them children of the banner, which then owns
// them.
ErrorBanner::ErrorBanner(QLabel *text, QAbstractButton *dismiss, QWidget *parent) : QWidget(parent)
{
    const QColor content = widgets::roleColor(this, ColorRole::onError);
    QColor selection = content;
    // At 90 of 255 the highlight is about 35 % opaque, so selected text in the same colour stays
    // readable on it.
    selection.setAlpha(90);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, content);
    palette.setColor(QPalette::Text, content);
    palette.setColor(QPalette::Highlight, selection);
    palette.setColor(QPalette::HighlightedText, content);
    text->setPalette(palette);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setCursor(Qt::IBeamCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(metrics::spaceL, metrics::spaceS, metrics::spaceS, metrics::spaceS);
    layout->setSpacing(metrics::spaceS);
    // The stretch of 1 gives the text all spare width.
    layout->addWidget(text, 1);
    layout->addWidget(dismiss, 0, Qt::AlignVCenter);
}

void ErrorBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgets::roleColor(this, ColorRole::error));
    painter.drawRoundedRect(QRectF(rect()), metrics::radiusS, metrics::radiusS);
}

} // namespace vesk
