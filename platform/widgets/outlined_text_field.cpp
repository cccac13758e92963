/*
 * Builds a text field from a frameless line edit, a suffix label and an error label, and paints
 * the outline and the floating label around them itself. Focus and text changes reach
 * updateFloat_(), which moves float_ between 0 and 1, and paintEvent() derives the label's size,
 * place and the gap in the outline from that one number. Whatever changes the suffix, error, font
 * or width goes through relayout_(), which places the children and fixes the widget's height.
 */
#include "platform/widgets/outlined_text_field.h"

#include "platform/widgets/widget_colors.h"
#include "platform/widgets/style.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vesk {
namespace {

// Replaces the colour's alpha when disabled; an enabled field gets its colour back unchanged.
QColor faded(QColor color, bool enabled)
{
    if (!enabled)
        color.setAlphaF(0.38f);
    return color;
}

} // namespace

OutlinedTextField::OutlinedTextField(const QString &label, QWidget *parent)
    : QWidget(parent), label_(label), edit_(new QLineEdit(this)), suffix_(new QLabel(this)), error_(new QLabel(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focus given to the field lands on the editor, which is why the code below asks edit_ and not
    // this widget about focus.
    setFocusProxy(edit_);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::IBeamCursor);
    // Material sets what is typed in a field a step larger than body text.
    QFont typed = font();
    typed.setPixelSize(16);
    setFont(typed);
    // A line edit under a style sheet does not take its parent's font by itself.
    edit_->setFont(typed);

    // The outline is ours: the editor inside must not draw a frame of its
    // own, whatever the application's style sheet says about line edits.
    edit_->setFrame(false);
    setPlainField(edit_);
    edit_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0; margin: 0; }"));
    edit_->setAccessibleName(label_);
    // The editor receives the focus events, but the outline and label painted here depend on them.
    edit_->installEventFilter(this);

    suffix_->hide();
    suffix_->setTextFormat(Qt::PlainText);

    error_->hide();
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);

    floatAnimation_.setDuration(150);
    floatAnimation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&floatAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        float_ = value.toReal();
        update();
    });

    // textChanged also fires for setText(), so the label floats for text set by code as well.
    // textEdited, below, fires only for the person's own edits, so filling a form from code shows
    // no errors.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString &text) {
        updateFloat_(true);
        Q_EMIT textChanged(text);
    });
    connect(edit_, &QLineEdit::textEdited, this, [this] {
        if (validateOnInteraction_)
            validate();
    });
    connect(edit_, &QLineEdit::returnPressed, this, &OutlinedTextField::submitted);

    relayout_();
}

void OutlinedTextField::setLabel(const QString &label)
{
    label_ = label;
    edit_->setAccessibleName(label_);
    update();
}

void OutlinedTextField::setText(const QString &text)
{
    edit_->setText(text);
}

void OutlinedTextField::setPasswordMode(bool on)
{
    edit_->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
    // This replaces the whole set of hints, as setAutofillEmail() does too, so the later of the
    // two calls decides which hints apply.
    edit_->setInputMethodHints(on ? Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                  : Qt::ImhNone);
}

void OutlinedTextField::setAutofillEmail(bool on)
{
    edit_->setProperty("autofill", on ? QStringLiteral("email") : QString());
    edit_->setInputMethodHints(on ? Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhPreferLowercase
                                  : Qt::ImhNone);
}

void OutlinedTextField::setSuffixText(const QString &suffix)
{
    suffix_->setText(suffix);
    suffix_->setVisible(!suffix.isEmpty());
    relayout_();
}

QString OutlinedTextField::suffixText() const
{
    return suffix_->text();
}

bool OutlinedTextField::validate()
{
    // Without a validator any value counts as valid, and an error set earlier is cleared.
    setErrorText(validator_ ? validator_(edit_->text()) : QString());
    return !hasError();
}

void OutlinedTextField::setErrorText(const QString &error)
{
    if (error == errorText_)
        return;
    // Must be stored before relayout_(), because hasError() reads it to decide whether to place
    // the error label and add its height.
    errorText_ = error;
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
    relayout_();
    updateGeometry();
    update();
}

QRect OutlinedTextField::box_() const
{
    return QRect(0, kTop, width(), kBoxHeight);
}

QFont OutlinedTextField::floatingFont_() const
{
    QFont small = font();
    small.setPixelSize(12);
    return small;
}

QSize OutlinedTextField::sizeHint() const
{
    int height = kTop + kBoxHeight;
    // Without an error the height is 8 + 56 = 64. An error text 15 px high adds itself and a 4 px
    // gap, giving 83. A narrower field may wrap the error onto more lines and grow taller.
    if (hasError())
        height += 4 + error_->heightForWidth(std::max(1, width() - 2 * kPadding));
    return {280, height};
}

QSize OutlinedTextField::minimumSizeHint() const
{
    return {2 * kPadding + 40, sizeHint().height()};
}

void OutlinedTextField::relayout_()
{
    const QRect box = box_();
    // The first x past the content, as QRect::right() is the last pixel inside. At width 280 it is
    // 279 - 16 + 1 = 264; a suffix 30 px wide then starts at 234, and the editor gets 16 up to
    // 226, leaving 8 px between them.
    int right = box.right() - kPadding + 1;
    // Asked before the field is shown too, when no child counts as visible yet.
    if (!suffix_->text().isEmpty()) {
        const int suffixWidth = suffix_->sizeHint().width();
        right -= suffixWidth;
        suffix_->setGeometry(right, box.top(), suffixWidth, box.height());
        right -= 8;
    }
    // The typed text keeps the middle of the box; the floating label sits on its edge.
    const int editHeight = edit_->sizeHint().height();
    edit_->setGeometry(kPadding, box.top() + (box.height() - editHeight) / 2, std::max(0, right - kPadding), editHeight);
    if (hasError()) {
        QFont small = floatingFont_();
        error_->setFont(small);
        error_->setStyleSheet(QStringLiteral("color: %1;").arg(widgets::roleColor(this, ColorRole::error).name()));
        const int errorWidth = std::max(1, width() - 2 * kPadding);
        // bottom() is the box's last pixel row, so adding 5 leaves the 4 px gap that sizeHint()
        // counts. The small font has to be set before this, since the wrapped height depends on
        // it.
        error_->setGeometry(kPadding, box.bottom() + 5, errorWidth, error_->heightForWidth(errorWidth));
    }
    // Called from resizeEvent(), this may cause another resize. That one settles, because the
    // height follows from the width and not from the current height.
    setFixedHeight(sizeHint().height());
}

void OutlinedTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout_();
}

void OutlinedTextField::changeEvent(QEvent *event)
{
    // The editor needs the new font before relayout_() asks it for its height.
    if (event->type() == QEvent::FontChange)
        edit_->setFont(font());
    if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange)
        relayout_();
    QWidget::changeEvent(event);
}

void OutlinedTextField::updateFloat_(bool animate)
{
    const qreal target = (edit_->hasFocus() || !edit_->text().isEmpty()) ? 1.0 : 0.0;
    // Both sides get 1 added because qFuzzyCompare is unreliable near zero. A running animation
    // may just be passing the target on its way elsewhere, so being there counts only when nothing
    // runs.
    if (qFuzzyCompare(target + 1, float_ + 1) && floatAnimation_.state() != QAbstractAnimation::Running)
        return;
    floatAnimation_.stop();
    // A hidden field jumps to its end state, so a form filled before it is shown opens with its
    // labels already floating.
    if (!animate || !isVisible()) {
        float_ = target;
        update();
        return;
    }
    // Starts from wherever the label is now, so a change of focus halfway turns it round without a
    // jump.
    floatAnimation_.setStartValue(float_);
    floatAnimation_.setEndValue(target);
    floatAnimation_.start();
}

bool OutlinedTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        updateFloat_(true);
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void OutlinedTextField::mousePressEvent(QMouseEvent *event)
{
    // Clicks on the padding around the editor also start typing; those on the error text below the
    // box do not.
    if (box_().contains(event->position().toPoint()))
        edit_->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void OutlinedTextField::enterEvent(QEnterEvent *event)
{
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void OutlinedTextField::leaveEvent(QEvent *event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void OutlinedTextField::paintEvent(QPaintEvent *)
{
    using widgets::Role;
    using widgets::roleColor;

    const bool enabled = isEnabled();
    const bool focused = edit_->hasFocus();
    // Later choices win: an error overrides focus, and focus overrides hover.
    QColor outline = roleColor(this, hovered_ ? Role::onSurface : Role::outline);
    QColor labelColor = roleColor(this, Role::onSurfaceVariant);
    if (focused) {
        outline = roleColor(this, Role::primary);
        labelColor = outline;
    }
    if (hasError()) {
        outline = roleColor(this, Role::error);
        labelColor = outline;
    }
    outline = faded(outline, enabled);
    labelColor = faded(labelColor, enabled);
    const qreal stroke = focused ? 2.0 : 1.0;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // A stroke is centred on its path, so the box shrinks by half the stroke to keep the line's
    // outer edge in place at both widths.
    const QRectF box = QRectF(box_()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);

    // The label moves from the middle of the box onto its top edge and
    // shrinks from the field's size to 12 px.
    const QFont resting = font();
    const QFont floating = floatingFont_();
    // pixelSize() is -1 for a font set in points; QFontInfo then gives the size in use.
    const qreal restingSize = resting.pixelSize() > 0 ? resting.pixelSize() : QFontInfo(resting).pixelSize();
    QFont labelFont = resting;
    // From 16 px to 12 px, float_ 0.5 gives 14 px.
    labelFont.setPixelSize(qRound(restingSize + (floating.pixelSize() - restingSize) * float_));
    const QFontMetricsF metrics(labelFont);
    // With the box from 8 to 63 the label's centre moves from 35.5 to 8.5, passing 22 halfway.
    const qreal restingY = box_().center().y() + 0.5;
    const qreal floatingY = box_().top() + 0.5;
    const qreal centreY = restingY + (floatingY - restingY) * float_;
    const qreal labelX = kPadding - 4 * float_;
    const qreal labelWidth = metrics.horizontalAdvance(label_);

    painter.save();
    if (float_ > 0 && !label_.isEmpty()) {
        // Cut the outline where the floating label sits on it.
        QPainterPath all;
        all.addRect(rect());
        QPainterPath gap;
        // The gap widens with float_. Fully floating, a label 50 px wide starts at 12 and the gap
        // runs from 8 to 66, 4 px clear on each side.
        gap.addRect(QRectF(labelX - 4 * float_, 0, (labelWidth + 8) * float_, kTop * 2 + 2));
        painter.setClipPath(all.subtracted(gap));
    }
    painter.setPen(QPen(outline, stroke));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 4, 4);
    // Drops the clip, which would otherwise cut away the label drawn next in that gap.
    painter.restore();

    if (!label_.isEmpty()) {
        painter.setFont(labelFont);
        painter.setPen(labelColor);
        // Centres the text on centreY: with ascent 12 and descent 4 the baseline lies 4 px below
        // the centre.
        const qreal baseline = centreY + (metrics.ascent() - metrics.descent()) / 2;
        const qreal available = box.width() - labelX - kPadding;
        painter.drawText(QPointF(labelX, baseline), metrics.elidedText(label_, Qt::ElideRight, available));
    }
}

} // namespace vesk
