/*
 * Builds a scheme from one seed colour. tonalSpot keeps only the seed's hue for the palettes and
 * pairs it with fixed chromas, so a dull and a vivid seed of equal hue get the same palettes. Mode
 * and contrast level are stored for later tone choices and do not affect the palettes.
 */
#include "vesk_app_utils/ui/hct/dynamic_scheme.h"

#include <utility>

namespace vesk::hct {

DynamicScheme::DynamicScheme(Hct source, bool isDark, double contrastLevel, Palettes palettes)
    : source_(source), isDark_(isDark), contrastLevel_(contrastLevel), palettes_(std::move(palettes))
{
}

DynamicScheme DynamicScheme::tonalSpot(Argb seed, bool isDark, double contrastLevel)
{
    const Hct source = Hct::fromArgb(seed);
    // The tertiary turn can pass the full circle, hence the wrap: hue 320 becomes 380, then 20.
    const double hue = source.hue();
    return DynamicScheme(source, isDark, contrastLevel,
                         Palettes{
                             .primary = TonalPalette(hue, 36.0),
                             .secondary = TonalPalette(hue, 16.0),
                             .tertiary = TonalPalette(sanitizeDegrees(hue + 60.0), 24.0),
                             .neutral = TonalPalette(hue, 6.0),
                             .neutralVariant = TonalPalette(hue, 8.0),
                             // Error stays a fixed red whatever the seed, so it always reads as error.
                             .error = TonalPalette(25.0, 84.0),
                         });
}

} // namespace vesk::hct
