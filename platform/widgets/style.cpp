/*
 * Turns typed look choices into dynamic properties for the stylesheet to match. The setters map an
 * enum value, a flag or a fixed name to a property value and end in setStyleProperty(), which
 * re-polishes the widget only on a real change. Absence is the neutral state: an empty name or a
 * false flag removes the property. Beyond properties, setButtonVariant() adds or removes a shadow
 * effect and setSurface() sets a widget attribute.
 */
#include "platform/widgets/style.h"

#include <QAbstractButton>
#include "platform/widgets/widget_colors.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QStyle>
#include <QVariant>

namespace vesk {
namespace {

// An empty name removes the property, so the widget falls back to its plain look.
void setNamed(QWidget *widget, const char *property, QLatin1StringView value)
{
    // An invalid QVariant makes setProperty() drop a dynamic property. A non-empty name is stored
    // as a QString, so repeating a call compares equal in setStyleProperty() and costs no
    // re-polish.
    setStyleProperty(widget, property, value.isEmpty() ? QVariant() : QVariant(QString(value)));
}

} // namespace

namespace style {

// There is no default case, so a compiler with switch warnings can report an enumerator added
// without a name. A value outside the enum ends in an empty view, which setNamed() treats as no
// property at all.
QLatin1StringView name(ButtonVariant variant)
{
    switch (variant) {
    case ButtonVariant::filled: return QLatin1StringView("filled");
    case ButtonVariant::elevated: return QLatin1StringView("elevated");
    case ButtonVariant::tonal: return QLatin1StringView("tonal");
    case ButtonVariant::outlined: return QLatin1StringView("outlined");
    case ButtonVariant::text: return QLatin1StringView("text");
    case ButtonVariant::link: return QLatin1StringView("link");
    case ButtonVariant::nav: return QLatin1StringView("nav");
    case ButtonVariant::icon: return QLatin1StringView("icon");
    }
    return {};
}

QLatin1StringView name(TextStyle style)
{
    switch (style) {
    case TextStyle::displaySmall: return QLatin1StringView("displaySmall");
    case TextStyle::headlineSmall: return QLatin1StringView("headlineSmall");
    case TextStyle::titleLarge: return QLatin1StringView("titleLarge");
    case TextStyle::titleMedium: return QLatin1StringView("titleMedium");
    case TextStyle::titleSmall: return QLatin1StringView("titleSmall");
    case TextStyle::bodyLarge: return QLatin1StringView("bodyLarge");
    case TextStyle::bodyMedium: return QLatin1StringView("bodyMedium");
    case TextStyle::bodySmall: return QLatin1StringView("bodySmall");
    case TextStyle::labelLarge: return QLatin1StringView("labelLarge");
    case TextStyle::labelMedium: return QLatin1StringView("labelMedium");
    }
    return {};
}

QLatin1StringView name(Surface surface)
{
    switch (surface) {
    case Surface::none: return {};
    case Surface::lowest: return QLatin1StringView("lowest");
    case Surface::low: return QLatin1StringView("low");
    case Surface::container: return QLatin1StringView("container");
    case Surface::high: return QLatin1StringView("high");
    case Surface::highest: return QLatin1StringView("highest");
    case Surface::inverse: return QLatin1StringView("inverse");
    case Surface::primaryContainer: return QLatin1StringView("primaryContainer");
    case Surface::secondaryContainer: return QLatin1StringView("secondaryContainer");
    case Surface::tertiaryContainer: return QLatin1StringView("tertiaryContainer");
    case Surface::errorContainer: return QLatin1StringView("errorContainer");
    }
    return {};
}

// Some names repeat those of ButtonVariant, such as "elevated"; they stay apart because cards use
// the property kCard and buttons kVariant.
QLatin1StringView name(CardKind kind)
{
    switch (kind) {
    case CardKind::none: return {};
    case CardKind::elevated: return QLatin1StringView("elevated");
    case CardKind::filled: return QLatin1StringView("filled");
    case CardKind::outlined: return QLatin1StringView("outlined");
    }
    return {};
}

} // namespace style

void setStyleProperty(QWidget *widget, const char *name, const QVariant &value)
{
    // An unset property reads as an invalid QVariant, so removing one that is not there also stops
    // here.
    if (!widget || widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    // The stylesheet matches properties only when a widget is polished.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void setButtonVariant(QAbstractButton *button, ButtonVariant variant)
{
    setNamed(button, style::kVariant, style::name(variant));
    // A stylesheet draws no shadow: the raised variant gets it as an effect,
    // and loses it again with another variant.
    static constexpr char kElevation[] = "elevation";
    QGraphicsEffect *effect = button->graphicsEffect();
    // The object name marks the effect made here, so a foreign effect is left alone when a variant
    // other than elevated is chosen.
    const bool ours = effect && effect->objectName() == QLatin1String(kElevation);
    if (variant == ButtonVariant::elevated && !ours) {
        auto *shadow = new QGraphicsDropShadowEffect(button);
        shadow->setObjectName(QLatin1String(kElevation));
        shadow->setBlurRadius(4);
        shadow->setOffset(0, 1);
        // The colour is read once, while the effect is made; repeating the elevated variant keeps
        // the existing shadow.
        QColor color = widgets::roleColor(button, ColorRole::shadow);
        color.setAlphaF(0.3f);
        shadow->setColor(color);
        // The button takes ownership, and an effect it already had is deleted, as a widget holds
        // only one.
        button->setGraphicsEffect(shadow);
    } else if (variant != ButtonVariant::elevated && ours) {
        button->setGraphicsEffect(nullptr);
    }
}

void setDanger(QAbstractButton *button, bool danger)
{
    setStyleProperty(button, style::kDanger, danger ? QVariant(true) : QVariant());
}

void setTextStyle(QLabel *label, TextStyle textStyle)
{
    setNamed(label, style::kTextStyle, style::name(textStyle));
}

void setTextColor(QLabel *label, ColorRole role)
{
    setNamed(label, style::kTextColor, colorRoleName(role));
}

void setSurface(QWidget *widget, Surface surface)
{
    // The null test is needed before setAttribute(), as the one in setStyleProperty() comes later.
    // Going back to none drops the property but leaves the attribute set.
    if (widget && surface != Surface::none)
        widget->setAttribute(Qt::WA_StyledBackground);
    setNamed(widget, style::kSurface, style::name(surface));
}

void setCard(QFrame *frame, CardKind kind)
{
    setNamed(frame, style::kCard, style::name(kind));
}

void setFieldError(QWidget *field, bool error)
{
    setStyleProperty(field, style::kError, error ? QVariant(true) : QVariant());
}

void setPlainField(QWidget *field)
{
    // Shares the property kVariant with buttons; kPlainField is the value here, not a property
    // name.
    setNamed(field, style::kVariant, QLatin1StringView(style::kPlainField));
}

} // namespace vesk
