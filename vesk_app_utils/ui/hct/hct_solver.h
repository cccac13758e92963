#pragma once
// Finds the sRGB colour for a wanted HCT hue, chroma and tone.

#include "vesk_app_utils/ui/hct/color_math.h"

namespace vesk::hct {

class HctSolver {
public:
    // Hue and tone come out (nearly) exact; when the chroma asked for lies outside
    // sRGB at that hue and tone, the answer has the most chroma sRGB can give.
    static Argb solveToArgb(double hueDegrees, double chroma, double lstar);
};

} // namespace vesk::hct
