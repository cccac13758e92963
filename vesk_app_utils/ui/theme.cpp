#include "vesk_app_utils/ui/theme.h"

#include "platform/widgets/widget_colors.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

namespace vesk {
namespace {

constexpr auto kFontFamily = "Roboto";

struct TypeStyle {
    int pixelSize;
    QFont::Weight weight;
    double tracking; // letter spacing in px
};

// Material 3 type scale (sizes in px at 1 dp = 1 px).
TypeStyle typeStyle(TextStyle style)
{
    switch (style) {
    case TextStyle::displaySmall: return {36, QFont::Normal, 0.0};
    case TextStyle::headlineSmall: return {24, QFont::Normal, 0.0};
    case TextStyle::titleLarge: return {22, QFont::Normal, 0.0};
    case TextStyle::titleMedium: return {16, QFont::Medium, 0.15};
    case TextStyle::titleSmall: return {14, QFont::Medium, 0.1};
    case TextStyle::bodyLarge: return {16, QFont::Normal, 0.5};
    case TextStyle::bodyMedium: return {14, QFont::Normal, 0.25};
    case TextStyle::bodySmall: return {12, QFont::Normal, 0.4};
    case TextStyle::labelLarge: return {14, QFont::Medium, 0.1};
    case TextStyle::labelMedium: return {12, QFont::Medium, 0.5};
    }
    return {14, QFont::Normal, 0.25};
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

VeskTheme::VeskTheme(QColor seed) : colors_(ColorScheme::tonalSpotLight(seed)) {}

const VeskTheme &VeskTheme::instance()
{
    static const VeskTheme theme{QColor(0x67, 0x3A, 0xB7)};
    return theme;
}

QFont VeskTheme::font(TextStyle style) const
{
    const TypeStyle type = typeStyle(style);
    QFont font(QString::fromLatin1(kFontFamily));
    font.setPixelSize(type.pixelSize);
    font.setWeight(type.weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, type.tracking);
    return font;
}

QPalette VeskTheme::palette() const
{
    const ColorScheme &c = colors_;
    QPalette p;
    p.setColor(QPalette::Window, c.surface);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.surfaceContainerLow);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Button, c.surfaceContainerLow);
    p.setColor(QPalette::ButtonText, c.primary);
    p.setColor(QPalette::BrightText, c.onPrimary);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::LinkVisited, c.primary);
    p.setColor(QPalette::ToolTipBase, c.inverseSurface);
    p.setColor(QPalette::ToolTipText, c.inverseOnSurface);
    // The bevel shades Fusion draws frames and grooves with.
    p.setColor(QPalette::Light, c.surfaceContainerLowest);
    p.setColor(QPalette::Midlight, c.surfaceContainerLow);
    p.setColor(QPalette::Mid, c.outlineVariant);
    p.setColor(QPalette::Dark, c.outline);
    p.setColor(QPalette::Shadow, c.shadow);

    // Disabled content is onSurface at 38 %, disabled containers at 12 %.
    const QColor disabledContent = withAlpha(c.onSurface, 0.38);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                           QPalette::PlaceholderText, QPalette::HighlightedText})
        p.setColor(QPalette::Disabled, role, disabledContent);
    p.setColor(QPalette::Disabled, QPalette::Button, withAlpha(c.onSurface, 0.12));
    p.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(c.onSurface, 0.12));
    return p;
}

void VeskTheme::apply(QApplication &app) const
{
    // Fusion honours the palette on every platform; native styles may not.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    app.setPalette(palette());
    app.setFont(font(TextStyle::bodyMedium));
    app.setStyleSheet(styleSheet());

    // Every role, so a shared control painting with any of them matches the theme.
    for (const ColorRole role : kColorRoles)
        widgets::setRoleColor(role, colors_[role]);
}

} // namespace vesk
