#pragma once
// HCT: CAM16 hue and chroma with L* as tone. Tone alone decides contrast, which is
// what lets a scheme pick colours by tone and still meet contrast ratios.

#include "vesk_app_utils/ui/hct/color_math.h"

namespace vesk::hct {

class Hct {
public:
    static Hct fromArgb(Argb argb);
    // The nearest sRGB colour: hue and tone kept, chroma lowered when out of gamut.
    static Hct from(double hue, double chroma, double tone);

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    double tone() const { return tone_; }
    Argb toArgb() const { return argb_; }

private:
    explicit Hct(Argb argb);

    Argb argb_;
    double hue_;
    double chroma_;
    double tone_;
};

} // namespace vesk::hct
