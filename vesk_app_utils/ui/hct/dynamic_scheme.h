#pragma once
// The palettes and viewing choices (light or dark, contrast level) that every
// colour role is resolved against.

#include "vesk_app_utils/ui/hct/hct.h"
#include "vesk_app_utils/ui/hct/tonal_palette.h"

namespace vesk::hct {

class DynamicScheme {
public:
    struct Palettes {
        TonalPalette primary;
        TonalPalette secondary;
        TonalPalette tertiary;
        TonalPalette neutral;
        TonalPalette neutralVariant;
        TonalPalette error;
    };

    DynamicScheme(Hct source, bool isDark, double contrastLevel, Palettes palettes);

    // Calm, low-chroma colours round the seed's hue; the tertiary hue turns 60 degrees.
    static DynamicScheme tonalSpot(Argb seed, bool isDark, double contrastLevel);

    const Hct &source() const { return source_; }
    bool isDark() const { return isDark_; }
    double contrastLevel() const { return contrastLevel_; } // -1 (less) .. 0 (standard) .. 1 (most)
    const Palettes &palettes() const { return palettes_; }

private:
    Hct source_;
    bool isDark_;
    double contrastLevel_;
    Palettes palettes_;
};

} // namespace vesk::hct
