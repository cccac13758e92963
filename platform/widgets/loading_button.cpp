/*
 * Implements a form's main button, which can swap its label for a spinner, and a text button that
 * looks like a link. The main button keeps the label apart from the text Qt shows, so the text can
 * be emptied during loading and put back afterwards. The link button paints itself entirely, from
 * its hover, pressed, focus and enabled states.
 */
#include "platform/widgets/loading_button.h"

#include "platform/widgets/circular_progress.h"
#include "platform/widgets/widget_colors.h"
#include "platform/widgets/style.h"

#include <QPainter>

namespace vesk {

LoadingButton::LoadingButton(const QString &label, QWidget *parent)
    : QPushButton(label, parent), label_(label), spinner_(new CircularProgress(metrics::iconM, this))
{
    setButtonVariant(this, ButtonVariant::filled);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    spinner_->setStrokeWidth(3);
    spinner_->hide();
}

QSize LoadingButton::sizeHint() const
{
    return {QPushButton::sizeHint().width(), kHeight};
}

QSize LoadingButton::minimumSizeHint() const
{
    return {QPushButton::minimumSizeHint().width(), kHeight};
}

void LoadingButton::setLabel(const QString &label)
{
    label_ = label;
    // While loading, the new label is only stored; setLoading(false) shows it later.
    if (!loading_)
        setText(label_);
}

void LoadingButton::setLoading(bool loading)
{
    // A repeated setLoading(true) must stop here: it would otherwise store the disabled state as
    // the one to restore, and the button would stay disabled after loading.
    if (loading == loading_)
        return;
    loading_ = loading;
    if (loading_) {
        enabledBefore_ = isEnabled();
        setEnabled(false);
        setText(QString());
        spinner_->show();
        spinner_->raise();
    } else {
        spinner_->hide();
        setText(label_);
        // Restores the state from before loading, so a button that was disabled then stays
        // disabled. A setEnabled() call made during loading is overwritten here.
        setEnabled(enabledBefore_);
    }
}

void LoadingButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    // The spinner is in no layout, so it is centred by hand on each resize.
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

LinkButton::LinkButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setButtonVariant(this, ButtonVariant::link);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab; a click must not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Leaves 8 px on either side of the text, and at least 36 px of height to click on.
    return {metrics.horizontalAdvance(text()) + 16, std::max(metrics.height() + 12, 36)};
}

void LinkButton::enterEvent(QEnterEvent *event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent *event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void LinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = widgets::roleColor(this, ColorRole::primary);
    if (!isEnabled())
        color = widgets::roleColor(this, ColorRole::onSurface), color.setAlphaF(0.38f);
    if (hasFocus()) {
        painter.setPen(QPen(color, 1.5));
        // The 1.5 px pen reaches 0.75 px beyond its path, so an inset of 1 px keeps the ring
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), metrics::radiusS, metrics::radiusS);
    }
    QFont textFont = font();
    textFont.setUnderline(hovered_ || isDown());
    painter.setFont(textFont);
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace vesk
