#pragma once
// The CAM16 viewing frame: the surround and adaptation a colour is judged in.

#include <array>

namespace vesk::hct {

struct ViewingConditions {
    double n = 0;  // background Y relative to white Y
    double aw = 0; // achromatic response of white
    double nbb = 0;
    double ncb = 0;
    double c = 0;      // surround impact
    double nc = 0;     // chromatic induction
    double fl = 0;     // luminance-level adaptation
    double flRoot = 0; // fl ^ 0.25
    double z = 0;
    std::array<double, 3> rgbD{}; // per-cone discount factors

    static ViewingConditions make(const std::array<double, 3> &whitePoint, double adaptingLuminance,
                                  double backgroundLstar, double surround, bool discountingIlluminant);

    // sRGB screen in an average room: D65 white, L*50 grey background, average surround.
    // Every HCT value in the app is measured in this frame.
    static const ViewingConditions &standard();
};

} // namespace vesk::hct
