#pragma once
// The one look of the app: a Material 3 colour scheme generated from a seed, the
// type scale, the Qt palette and ONE application stylesheet.
//
// Screens never write style strings. They pick a look through these dynamic
// properties (set them before the widget is shown, or afterwards with
// VeskTheme::setStyleProperty, which re-polishes the widget):
//
// Buttons: QPushButton (and QToolButton where noted)
//   variant = "filled"    primary fill; the default for a QPushButton with no variant
//             "tonal"     secondary-container fill, for secondary actions
//             "outlined"  thin outline, primary text
//             "text"      no fill, primary text (dialog actions, low emphasis)
//             "link"      inline primary text, no padding, underlined on hover
//             "nav"       side-menu entry: left aligned, checked = selected pill
//             "icon"      round icon button; the default for a QToolButton
//   danger  = true        error colours for a destructive filled/outlined/text button
//   Heights: 40 px by default; a form's main action uses setFixedHeight(buttonHeight).
//
// Text fields: QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox
//   outlined box, 2 px primary border while focused, placeholder in onSurfaceVariant
//   error   = true        error-coloured border (field failed validation)
//   variant = "plain"     no border and no fill (a field inside its own frame)
//
// Labels: QLabel
//   textStyle = "displaySmall" | "headlineSmall" | "titleLarge" | "titleMedium" |
//               "titleSmall" | "bodyLarge" | "bodyMedium" | "bodySmall" | "labelLarge"
//               (size and weight of that TextStyle; font(style) gives the same as a QFont)
//   textColor = "primary" | "secondary" | "tertiary" | "error" | "muted" (onSurfaceVariant)
//
// Containers: QFrame (a plain QWidget also needs Qt::WA_StyledBackground)
//   surface = "lowest" | "low" | "container" | "high" | "highest" | "inverse" |
//             "primaryContainer" | "secondaryContainer" | "tertiaryContainer" | "errorContainer"
//             fills with that role; labels inside take the matching "on" colour
//   card    = "elevated" | "filled" | "outlined"   rounded (cornerRadius) card of a
//             plain QFrame; the vesk::Card control paints itself and needs none
//
// Styled with no property: QTabBar/QTabWidget (primary tabs with an underline),
// scroll bars (thin, no arrows), QToolTip, QMenu, QProgressBar (4 px linear),
// QSlider, QDialog (surfaceContainerHigh).

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;
class QVariant;
class QWidget;

namespace vesk {

struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer, inversePrimary;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor background, onBackground, surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor inverseSurface, inverseOnSurface, outline, outlineVariant, shadow, scrim, surfaceTint;
    QColor surfaceDim, surfaceBright, surfaceContainerLowest, surfaceContainerLow, surfaceContainer,
        surfaceContainerHigh, surfaceContainerHighest;

    // Material 3 "tonal spot", light, standard contrast.
    static ColorScheme tonalSpotLight(QColor seed);

    // The colour of a role by its member name ("onPrimaryContainer"); invalid if unknown.
    QColor role(const QString &name) const;
    // Every role name, in member order.
    static QStringList roleNames();
};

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

    // Sets a styling property and re-polishes the widget so the stylesheet sees it.
    static void setStyleProperty(QWidget *widget, const char *name, const QVariant &value);

    // Metrics shared by screens.
    static constexpr int buttonHeight = 50;
    static constexpr int formMaxWidth = 400;
    static constexpr int cornerRadius = 12;

private:
    ColorScheme colors_;
};

} // namespace vesk
