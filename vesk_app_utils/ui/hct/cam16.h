#pragma once
// CAM16 colour appearance: how hue, colourfulness and lightness look to a viewer.

#include "vesk_app_utils/ui/hct/color_math.h"
#include "vesk_app_utils/ui/hct/viewing_conditions.h"

namespace vesk::hct {

class Cam16 {
public:
    static Cam16 fromArgb(Argb argb, const ViewingConditions &vc = ViewingConditions::standard());
    // Appearance given by lightness J, chroma C and hue h (degrees).
    static Cam16 fromJch(double j, double chroma, double hue);

    Argb toArgb(const ViewingConditions &vc = ViewingConditions::standard()) const;

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    double j() const { return j_; }

private:
    Cam16(double hue, double chroma, double j) : hue_(hue), chroma_(chroma), j_(j) {}

    double hue_;
    double chroma_;
    double j_;
};

} // namespace vesk::hct
