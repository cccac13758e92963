#pragma once
// One hue and chroma at every tone: the ramp a scheme picks its roles from.

#include "vesk_app_utils/ui/hct/hct.h"

namespace vesk::hct {

class TonalPalette {
public:
    TonalPalette(double hue, double chroma);
    static TonalPalette fromArgb(Argb argb);

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }

    Argb tone(double tone) const;
    Hct hct(double tone) const;

private:
    double hue_;
    double chroma_;
};

} // namespace vesk::hct
