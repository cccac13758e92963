#include "vesk_app_utils/ui/hct/material_dynamic_colors.h"

#include "vesk_app_utils/ui/hct/dynamic_scheme.h"

#include <utility>

namespace vesk::hct {
namespace {

using M = MaterialDynamicColors;
using Palettes = DynamicScheme::Palettes;

// The explicit return type matters: without it the lambda would hand back a copy
// and the std::function a dangling reference.
DynamicColor::PaletteFn from(TonalPalette Palettes::*member)
{
    return [member](const DynamicScheme &s) -> const TonalPalette & { return s.palettes().*member; };
}

DynamicColor::ToneFn tones(double light, double dark)
{
    return [light, dark](const DynamicScheme &s) { return s.isDark() ? dark : light; };
}

// Tones that follow the contrast level, separately in light and dark mode.
DynamicColor::ToneFn tones(ContrastCurve light, ContrastCurve dark)
{
    return [light, dark](const DynamicScheme &s) { return (s.isDark() ? dark : light).at(s.contrastLevel()); };
}

DynamicColor::ColorFn on(DynamicColor (*role)())
{
    return [role](const DynamicScheme &) { return role(); };
}

DynamicColor::ColorFn onHighestSurface()
{
    return [](const DynamicScheme &s) { return M::highestSurface(s); };
}

// An accent and its container keep ten tones apart, the container nearer the surface.
DynamicColor::PairFn containerPair(DynamicColor (*container)(), DynamicColor (*accent)())
{
    return [container, accent](const DynamicScheme &) {
        return ToneDeltaPair{container(), accent(), 10.0, TonePolarity::nearer, false};
    };
}

DynamicColor surfaceRole(const char *name, DynamicColor::ToneFn tone)
{
    return DynamicColor(
        {.name = name, .palette = from(&Palettes::neutral), .tone = std::move(tone), .isBackground = true});
}

constexpr ContrastCurve kAccentCurve{3, 4.5, 7, 7};
constexpr ContrastCurve kContainerCurve{1, 1, 3, 4.5};
constexpr ContrastCurve kOnAccentCurve{4.5, 7, 11, 21};
constexpr ContrastCurve kOnContainerCurve{3, 4.5, 7, 11};

DynamicColor accentRole(const char *name, TonalPalette Palettes::*palette, DynamicColor (*container)(),
                        DynamicColor (*accent)())
{
    return DynamicColor({.name = name,
                         .palette = from(palette),
                         .tone = tones(40, 80),
                         .isBackground = true,
                         .background = onHighestSurface(),
                         .contrastCurve = kAccentCurve,
                         .toneDeltaPair = containerPair(container, accent)});
}

DynamicColor onAccentRole(const char *name, TonalPalette Palettes::*palette, DynamicColor (*accent)())
{
    return DynamicColor({.name = name,
                         .palette = from(palette),
                         .tone = tones(100, 20),
                         .background = on(accent),
                         .contrastCurve = kOnAccentCurve});
}

DynamicColor containerRole(const char *name, TonalPalette Palettes::*palette, DynamicColor (*container)(),
                           DynamicColor (*accent)())
{
    return DynamicColor({.name = name,
                         .palette = from(palette),
                         .tone = tones(90, 30),
                         .isBackground = true,
                         .background = onHighestSurface(),
                         .contrastCurve = kContainerCurve,
                         .toneDeltaPair = containerPair(container, accent)});
}

DynamicColor onContainerRole(const char *name, TonalPalette Palettes::*palette, DynamicColor (*container)())
{
    return DynamicColor({.name = name,
                         .palette = from(palette),
                         .tone = tones(30, 90),
                         .background = on(container),
                         .contrastCurve = kOnContainerCurve});
}

} // namespace

DynamicColor M::highestSurface(const DynamicScheme &s) { return s.isDark() ? surfaceBright() : surfaceDim(); }

DynamicColor M::background() { return surfaceRole("background", tones(98, 6)); }
DynamicColor M::surface() { return surfaceRole("surface", tones(98, 6)); }
DynamicColor M::surfaceDim() { return surfaceRole("surfaceDim", tones({87, 87, 80, 75}, {6, 6, 6, 6})); }
DynamicColor M::surfaceBright() { return surfaceRole("surfaceBright", tones({98, 98, 98, 98}, {24, 24, 29, 34})); }
DynamicColor M::surfaceContainerLowest()
{
    return surfaceRole("surfaceContainerLowest", tones({100, 100, 100, 100}, {4, 4, 2, 0}));
}
DynamicColor M::surfaceContainerLow()
{
    return surfaceRole("surfaceContainerLow", tones({96, 96, 96, 95}, {10, 10, 11, 12}));
}
DynamicColor M::surfaceContainer()
{
    return surfaceRole("surfaceContainer", tones({94, 94, 92, 90}, {12, 12, 16, 20}));
}
DynamicColor M::surfaceContainerHigh()
{
    return surfaceRole("surfaceContainerHigh", tones({92, 92, 88, 85}, {17, 17, 21, 25}));
}
DynamicColor M::surfaceContainerHighest()
{
    return surfaceRole("surfaceContainerHighest", tones({90, 90, 84, 80}, {22, 22, 26, 30}));
}
DynamicColor M::inverseSurface() { return surfaceRole("inverseSurface", tones(20, 90)); }

DynamicColor M::onBackground()
{
    return DynamicColor({.name = "onBackground",
                         .palette = from(&Palettes::neutral),
                         .tone = tones(10, 90),
                         .background = on(&M::background),
                         .contrastCurve = ContrastCurve{3, 3, 4.5, 7}});
}
DynamicColor M::onSurface()
{
    return DynamicColor({.name = "onSurface",
                         .palette = from(&Palettes::neutral),
                         .tone = tones(10, 90),
                         .background = onHighestSurface(),
                         .contrastCurve = ContrastCurve{4.5, 7, 11, 21}});
}
DynamicColor M::surfaceVariant()
{
    return DynamicColor({.name = "surfaceVariant",
                         .palette = from(&Palettes::neutralVariant),
                         .tone = tones(90, 30),
                         .isBackground = true});
}
DynamicColor M::onSurfaceVariant()
{
    return DynamicColor({.name = "onSurfaceVariant",
                         .palette = from(&Palettes::neutralVariant),
                         .tone = tones(30, 80),
                         .background = onHighestSurface(),
                         .contrastCurve = ContrastCurve{3, 4.5, 7, 11}});
}
DynamicColor M::inverseOnSurface()
{
    return DynamicColor({.name = "inverseOnSurface",
                         .palette = from(&Palettes::neutral),
                         .tone = tones(95, 20),
                         .background = on(&M::inverseSurface),
                         .contrastCurve = ContrastCurve{4.5, 7, 11, 21}});
}
DynamicColor M::outline()
{
    return DynamicColor({.name = "outline",
                         .palette = from(&Palettes::neutralVariant),
                         .tone = tones(50, 60),
                         .background = onHighestSurface(),
                         .contrastCurve = ContrastCurve{1.5, 3, 4.5, 7}});
}
DynamicColor M::outlineVariant()
{
    return DynamicColor({.name = "outlineVariant",
                         .palette = from(&Palettes::neutralVariant),
                         .tone = tones(80, 30),
                         .background = onHighestSurface(),
                         .contrastCurve = ContrastCurve{1, 1, 3, 4.5}});
}
DynamicColor M::shadow()
{
    return DynamicColor({.name = "shadow", .palette = from(&Palettes::neutral), .tone = tones(0, 0)});
}
DynamicColor M::scrim()
{
    return DynamicColor({.name = "scrim", .palette = from(&Palettes::neutral), .tone = tones(0, 0)});
}
DynamicColor M::surfaceTint()
{
    return DynamicColor(
        {.name = "surfaceTint", .palette = from(&Palettes::primary), .tone = tones(40, 80), .isBackground = true});
}

DynamicColor M::primary() { return accentRole("primary", &Palettes::primary, &M::primaryContainer, &M::primary); }
DynamicColor M::onPrimary() { return onAccentRole("onPrimary", &Palettes::primary, &M::primary); }
DynamicColor M::primaryContainer()
{
    return containerRole("primaryContainer", &Palettes::primary, &M::primaryContainer, &M::primary);
}
DynamicColor M::onPrimaryContainer()
{
    return onContainerRole("onPrimaryContainer", &Palettes::primary, &M::primaryContainer);
}
DynamicColor M::inversePrimary()
{
    return DynamicColor({.name = "inversePrimary",
                         .palette = from(&Palettes::primary),
                         .tone = tones(80, 40),
                         .background = on(&M::inverseSurface),
                         .contrastCurve = kAccentCurve});
}

DynamicColor M::secondary()
{
    return accentRole("secondary", &Palettes::secondary, &M::secondaryContainer, &M::secondary);
}
DynamicColor M::onSecondary() { return onAccentRole("onSecondary", &Palettes::secondary, &M::secondary); }
DynamicColor M::secondaryContainer()
{
    return containerRole("secondaryContainer", &Palettes::secondary, &M::secondaryContainer, &M::secondary);
}
DynamicColor M::onSecondaryContainer()
{
    return onContainerRole("onSecondaryContainer", &Palettes::secondary, &M::secondaryContainer);
}

DynamicColor M::tertiary() { return accentRole("tertiary", &Palettes::tertiary, &M::tertiaryContainer, &M::tertiary); }
DynamicColor M::onTertiary() { return onAccentRole("onTertiary", &Palettes::tertiary, &M::tertiary); }
DynamicColor M::tertiaryContainer()
{
    return containerRole("tertiaryContainer", &Palettes::tertiary, &M::tertiaryContainer, &M::tertiary);
}
DynamicColor M::onTertiaryContainer()
{
    return onContainerRole("onTertiaryContainer", &Palettes::tertiary, &M::tertiaryContainer);
}

DynamicColor M::error() { return accentRole("error", &Palettes::error, &M::errorContainer, &M::error); }
DynamicColor M::onError() { return onAccentRole("onError", &Palettes::error, &M::error); }
DynamicColor M::errorContainer()
{
    return containerRole("errorContainer", &Palettes::error, &M::errorContainer, &M::error);
}
DynamicColor M::onErrorContainer() { return onContainerRole("onErrorContainer", &Palettes::error, &M::errorContainer); }

} // namespace vesk::hct
