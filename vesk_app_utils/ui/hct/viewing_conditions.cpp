#include "vesk_app_utils/ui/hct/viewing_conditions.h"

#include "vesk_app_utils/ui/hct/color_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::hct {
namespace {

double lerp(double start, double stop, double amount) { return (1.0 - amount) * start + amount * stop; }

} // namespace

ViewingConditions ViewingConditions::make(const std::array<double, 3> &whitePoint, double adaptingLuminance,
                                          double backgroundLstar, double surround, bool discountingIlluminant)
{
    // A pure black background would make the induction factor divide by zero.
    backgroundLstar = std::max(0.1, backgroundLstar);

    const double rW = 0.401288 * whitePoint[0] + 0.650173 * whitePoint[1] - 0.051461 * whitePoint[2];
    const double gW = -0.250268 * whitePoint[0] + 1.204414 * whitePoint[1] + 0.045854 * whitePoint[2];
    const double bW = -0.002079 * whitePoint[0] + 0.048952 * whitePoint[1] + 0.953127 * whitePoint[2];

    const double f = 0.8 + surround / 10.0;
    const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d = discountingIlluminant ? 1.0 : f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);

    ViewingConditions vc;
    vc.nc = f;
    vc.c = c;
    vc.rgbD = {d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d, d * (100.0 / bW) + 1.0 - d};

    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    vc.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    vc.flRoot = std::pow(vc.fl, 0.25);
    vc.n = yFromLstar(backgroundLstar) / whitePoint[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);
    vc.ncb = vc.nbb;

    const std::array<double, 3> white{rW, gW, bW};
    std::array<double, 3> adapted{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double factor = std::pow(vc.fl * vc.rgbD[i] * white[i] / 100.0, 0.42);
        adapted[i] = 400.0 * factor / (factor + 27.13);
    }
    vc.aw = (40.0 * adapted[0] + 20.0 * adapted[1] + adapted[2]) / 20.0 * vc.nbb;
    return vc;
}

const ViewingConditions &ViewingConditions::standard()
{
    static const ViewingConditions vc =
        make({95.047, 100.0, 108.883}, 200.0 / std::numbers::pi * yFromLstar(50.0) / 100.0, 50.0, 2.0, false);
    return vc;
}

} // namespace vesk::hct
