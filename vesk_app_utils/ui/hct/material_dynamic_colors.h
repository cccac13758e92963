#pragma once
// The Material 3 colour roles (tonal-spot family) as dynamic colours.

#include "vesk_app_utils/ui/hct/dynamic_color.h"

namespace vesk::hct {

class MaterialDynamicColors {
public:
    static DynamicColor background();
    static DynamicColor onBackground();
    static DynamicColor surface();
    static DynamicColor surfaceDim();
    static DynamicColor surfaceBright();
    static DynamicColor surfaceContainerLowest();
    static DynamicColor surfaceContainerLow();
    static DynamicColor surfaceContainer();
    static DynamicColor surfaceContainerHigh();
    static DynamicColor surfaceContainerHighest();
    static DynamicColor onSurface();
    static DynamicColor surfaceVariant();
    static DynamicColor onSurfaceVariant();
    static DynamicColor inverseSurface();
    static DynamicColor inverseOnSurface();
    static DynamicColor outline();
    static DynamicColor outlineVariant();
    static DynamicColor shadow();
    static DynamicColor scrim();
    static DynamicColor surfaceTint();

    static DynamicColor primary();
    static DynamicColor onPrimary();
    static DynamicColor primaryContainer();
    static DynamicColor onPrimaryContainer();
    static DynamicColor inversePrimary();

    static DynamicColor secondary();
    static DynamicColor onSecondary();
    static DynamicColor secondaryContainer();
    static DynamicColor onSecondaryContainer();

    static DynamicColor tertiary();
    static DynamicColor onTertiary();
    static DynamicColor tertiaryContainer();
    static DynamicColor onTertiaryContainer();

    static DynamicColor error();
    static DynamicColor onError();
    static DynamicColor errorContainer();
    static DynamicColor onErrorContainer();

    // The surface every accent is checked against: dim in light mode, bright in dark.
    static DynamicColor highestSurface(const DynamicScheme &scheme);
};

} // namespace vesk::hct
