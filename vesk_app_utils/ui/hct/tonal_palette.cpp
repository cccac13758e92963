#include "vesk_app_utils/ui/hct/tonal_palette.h"

#include <cmath>

namespace vesk::hct {
namespace {

bool isYellow(double hue) { return hue >= 105.0 && hue < 125.0; }

Argb average(Argb a, Argb b)
{
    const auto mean = [](int x, int y) { return int(std::floor((x + y) / 2.0 + 0.5)); };
    return argbFromRgb(mean(redOf(a), redOf(b)), mean(greenOf(a), greenOf(b)), mean(blueOf(a), blueOf(b)));
}

} // namespace

TonalPalette::TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}

TonalPalette TonalPalette::fromArgb(Argb argb)
{
    const Hct hct = Hct::fromArgb(argb);
    return TonalPalette(hct.hue(), hct.chroma());
}

Argb TonalPalette::tone(double tone) const
{
    // Yellows at tone 99 come out greenish; halfway between 98 and white reads right.
    if (tone == 99.0 && isYellow(hue_))
        return average(this->tone(98.0), this->tone(100.0));
    return Hct::from(hue_, chroma_, tone).toArgb();
}

Hct TonalPalette::hct(double tone) const { return Hct::fromArgb(this->tone(tone)); }

} // namespace vesk::hct
