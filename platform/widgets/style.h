#pragma once
// Typed choices of a widget's look. The application stylesheet reacts to
// dynamic properties; these setters are the one place that spells their names
// and values, and they re-polish the widget so a change after it is shown
// takes effect. The theme builds its stylesheet from the same names.

#include "platform/widgets/color_role.h"

#include <QLatin1StringView>

class QAbstractButton;
class QFrame;
class QLabel;
class QVariant;
class QWidget;

namespace vesk {

enum class ButtonVariant {
    filled,   // primary fill; a QPushButton's look without a variant
    elevated, // raised: a low surface fill with primary text, over a shadow
    tonal,    // secondary-container fill, for secondary actions
    outlined, // thin outline, primary text
    text,     // no fill, primary text (dialog actions, low emphasis)
    link,     // inline primary text, no padding, underlined on hover
    nav,      // side-menu entry: left aligned, checked = selected pill
    icon,     // round icon button; a QToolButton's look without a variant
};

// The Material 3 type scale.
enum class TextStyle {
    displaySmall,
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
};

// A filled container; labels inside take the matching "on" colour.
enum class Surface {
    none, // no fill of its own
    lowest,
    low,
    container,
    high,
    highest,
    inverse,
    primaryContainer,
    secondaryContainer,
    tertiaryContainer,
    errorContainer,
};

// A rounded card drawn by the stylesheet on a plain QFrame (vesk::Card paints
// itself and needs none).
enum class CardKind { none, elevated, filled, outlined };

void setButtonVariant(QAbstractButton *button, ButtonVariant variant);
// Error colours for a destructive filled, outlined or text button.
void setDanger(QAbstractButton *button, bool danger);
// Size and weight of the type scale's style.
void setTextStyle(QLabel *label, TextStyle style);
// The label's text in a role's colour; it wins over a container's "on" colour.
void setTextColor(QLabel *label, ColorRole role);
// A plain QWidget also gets Qt::WA_StyledBackground so its fill is drawn.
void setSurface(QWidget *widget, Surface surface);
void setCard(QFrame *frame, CardKind kind);
// An error-coloured border on a text field that failed its check.
void setFieldError(QWidget *field, bool error);
// A text field with no border and no fill, inside a frame of its own.
void setPlainField(QWidget *field);

// Sets any styling property and re-polishes the widget when it changed.
void setStyleProperty(QWidget *widget, const char *name, const QVariant &value);

// The names the stylesheet matches.
namespace style {
inline constexpr char kVariant[] = "variant";
inline constexpr char kDanger[] = "danger";
inline constexpr char kTextStyle[] = "textStyle";
inline constexpr char kTextColor[] = "textColor";
inline constexpr char kSurface[] = "surface";
inline constexpr char kCard[] = "card";
inline constexpr char kError[] = "error";
inline constexpr char kPlainField[] = "plain"; // the variant value of setPlainField

QLatin1StringView name(ButtonVariant variant);
QLatin1StringView name(TextStyle style);
QLatin1StringView name(Surface surface);
QLatin1StringView name(CardKind kind);
} // namespace style

} // namespace vesk
