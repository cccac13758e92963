/*
 * Answers which colour a role has from two sources: a process-wide table of overrides and, for a
 * role absent from it, a value computed from a palette. setRoleColor() and clearRoleColors() only
 * edit the table and repaint nothing, so a colour already copied elsewhere, such as the button
 * shadow in style.cpp, stays as it was.
 */
#include "platform/widgets/widget_colors.h"

#include <QApplication>
#include <QHash>
#include <QPalette>
#include <QWidget>

namespace vesk::widgets {
namespace {

QHash<int, QColor> &overrides()
{
    static QHash<int, QColor> table;
    return table;
}

// Material's baseline error tone; no palette role carries an error colour.
constexpr QRgb kFallbackError = 0xFFBA1A1A;

} // namespace

void setRoleColor(ColorRole role, const QColor &color)
{
    if (color.isValid())
        overrides().insert(int(role), color);
    else
        overrides().remove(int(role));
}

void clearRoleColors()
{
    overrides().clear();
}

// t is not clamped: 0 gives a, 1 gives b, and the calls below stay between them. With a small t
// the first colour dominates, so argument order matters.
QColor mix(const QColor &a, const QColor &b, double t)
{
    const auto lerp = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(float(lerp(a.redF(), b.redF())), float(lerp(a.greenF(), b.greenF())),
                            float(lerp(a.blueF(), b.blueF())), float(lerp(a.alphaF(), b.alphaF())));
}

QColor roleColor(const QWidget *widget, ColorRole role)
{
    const auto found = overrides().constFind(int(role));
    // An override is returned whatever the widget's state, while the palette path follows its
    // enabled or disabled colours.
    if (found != overrides().constEnd())
        return *found;

    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    const QColor surface = palette.color(QPalette::Window);
    const QColor onSurface = palette.color(QPalette::WindowText);
    // The tonal steps below follow how Material spaces its neutral tones
    // between the surface and the text on it.
    const QColor primary = palette.color(QPalette::Highlight);
    const QColor onPrimary = palette.color(QPalette::HighlightedText);
    const QColor error = QColor::fromRgba(kFallbackError);
    switch (role) {
    case Role::primary:
    case Role::surfaceTint:
    case Role::secondary:
    case Role::tertiary:
        return primary;
    case Role::onPrimary:
    case Role::onSecondary:
    case Role::onTertiary:
    case Role::onError:
        return onPrimary;
    case Role::inversePrimary:
        return mix(primary, surface, 0.6);
    case Role::primaryContainer:
    case Role::secondaryContainer:
    case Role::tertiaryContainer:
        return mix(surface, primary, 0.2);
    case Role::onPrimaryContainer:
    case Role::onSecondaryContainer:
    case Role::onTertiaryContainer:
        return mix(onSurface, primary, 0.3);
    case Role::error:
        return error;
    case Role::errorContainer:
        // On a white window this gives about (241, 209, 209): red is 0.8 * 255 + 0.2 * 186, green
        // and blue are 0.8 * 255 + 0.2 * 26.
        return mix(surface, error, 0.2);
    case Role::onErrorContainer:
        return mix(onSurface, error, 0.5);
    case Role::background:
    case Role::surface:
    case Role::surfaceBright:
    case Role::surfaceContainerLowest:
    case Role::inverseOnSurface:
        return surface;
    case Role::onBackground:
    case Role::onSurface:
    case Role::inverseSurface:
        return onSurface;
    case Role::onSurfaceVariant:
        return mix(onSurface, surface, 0.2);
    case Role::outline:
        return mix(onSurface, surface, 0.5);
    case Role::outlineVariant:
        return mix(onSurface, surface, 0.8);
    case Role::surfaceContainerLow:
        // The container steps move from the window colour towards the text: white with black text
        // gives greys of about 247, 241, 236 and 230, and on a dark palette with light text the
        // same steps lighten.
        return mix(surface, onSurface, 0.03);
    case Role::surfaceContainer:
        return mix(surface, onSurface, 0.055);
    case Role::surfaceContainerHigh:
    case Role::surfaceVariant:
        return mix(surface, onSurface, 0.076);
    case Role::surfaceContainerHighest:
    case Role::surfaceDim:
        return mix(surface, onSurface, 0.1);
    case Role::shadow:
    case Role::scrim:
        return Qt::black;
    }
    // Reached only for a value that no case lists.
    return onSurface;
}

} // namespace vesk::widgets
