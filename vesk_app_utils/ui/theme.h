#pragma once
// The one look of the app: a Material 3 colour scheme generated from a seed, the
// type scale, the Qt palette and ONE application stylesheet.
//
// Screens never write style strings. They pick a look through the typed
// setters of platform/widgets/style.h (setButtonVariant, setTextStyle,
// setTextColor, setSurface, setCard, setFieldError, setPlainField), and sizes
// from the named steps of platform/widgets/metrics.h. The setters set dynamic
// properties the stylesheet below matches; code that still sets those
// properties by hand keeps working:
//   QPushButton  variant = filled | tonal | outlined | text | link | nav | icon, danger = true
//   text fields  error = true, variant = "plain"
//   QLabel       textStyle = a TextStyle's name, textColor = a ColorRole's name or "muted"
//   QFrame/QWidget  surface = a Surface's name, card = a CardKind's name
//
// Styled with no property: QTabBar/QTabWidget (primary tabs with an underline),
// scroll bars (thin, no arrows), QToolTip, QMenu, QProgressBar (4 px linear),
// QSlider, QDialog (surfaceContainerHigh).

#include "platform/widgets/color_role.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;

namespace vesk {

// A colour for every role of the one list.
struct ColorScheme {
#define VESK_SCHEME_MEMBER(name) QColor name;
    VESK_COLOR_ROLES(VESK_SCHEME_MEMBER)
#undef VESK_SCHEME_MEMBER

    // Material 3 "tonal spot", light, standard contrast.
    static ColorScheme tonalSpotLight(QColor seed);

    const QColor &operator[](ColorRole role) const;
    // The colour of a role by its name ("onPrimaryContainer"); invalid if unknown.
    QColor role(const QString &name) const;
    // Every role name, in list order.
    static QStringList roleNames();
};

class VeskTheme {
public:
    explicit VeskTheme(QColor seed);

    // Seed #673AB7, light.
    static const VeskTheme &instance();

    const ColorScheme &colors() const { return colors_; }
    QFont font(TextStyle style) const; // Roboto at the Material 3 type scale
    QPalette palette() const;
    QString styleSheet() const;

    // Fusion style, palette, stylesheet, Roboto 14 px as the default font, and the
    // role colours of the shared controls.
    void apply(QApplication &app) const;

private:
    ColorScheme colors_;
};

} // namespace vesk
