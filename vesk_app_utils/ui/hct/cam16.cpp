/*
 * Converts a packed sRGB colour to hue, chroma and lightness J as seen under given viewing
 * conditions, and back. fromArgb takes XYZ to cone responses, compresses them with adapt, then
 * reads hue from the angle and chroma from the length of an opponent vector; toArgb undoes those
 * steps in reverse order through unadapt. Both directions need the same ViewingConditions, or a
 * round trip lands on another colour.
 */
#include "vesk_app_utils/ui/hct/cam16.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::hct {
namespace {

constexpr double kPi = std::numbers::pi;

// XYZ to the cone responses of CAM16 and back.
constexpr double kXyzToCam16Rgb[3][3] = {
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
};
// Inverse of the matrix above, rounded: a change to one needs the other recomputed.
constexpr double kCam16RgbToXyz[3][3] = {
    {1.86206786, -1.01125463, 0.14918677},
    {0.38752654, 0.62144744, -0.00897398},
    {-0.01584150, -0.03412294, 1.04996444},
};
constexpr double kXyzToLinrgb[3][3] = {
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
};

// Works on the magnitude and puts the sign back, because pow of a negative base with a fractional
// exponent is NaN. The result stays below 400 in magnitude.
double adapt(double fl, double discounted)
{
    const double af = std::pow(fl * std::abs(discounted) / 100.0, 0.42);
    return signum(discounted) * 400.0 * af / (af + 27.13);
}

double unadapt(double fl, double adapted)
{
    // Solves adapt for its input. Magnitudes above 400, which adapt cannot produce, would make the
    // quotient negative, so max turns them into 0.
    const double base = std::max(0.0, 27.13 * std::abs(adapted) / (400.0 - std::abs(adapted)));
    return signum(adapted) * (100.0 / fl) * std::pow(base, 1.0 / 0.42);
}

double eccentricity(double hueRadians) { return 0.25 * (std::cos(hueRadians + 2.0) + 3.8); }

} // namespace

Cam16 Cam16::fromArgb(Argb argb, const ViewingConditions &vc)
{
    const Vec3 cone = multiply(xyzFromArgb(argb), kXyzToCam16Rgb);
    const double rA = adapt(vc.fl, vc.rgbD[0] * cone[0]);
    const double gA = adapt(vc.fl, vc.rgbD[1] * cone[1]);
    const double bA = adapt(vc.fl, vc.rgbD[2] * cone[2]);

    // Opponent axes: redness-greenness and yellowness-blueness.
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / kPi);
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);

    // The eccentricity curve is defined from 20.14 degrees round the circle.
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    // The cosine repeats every 360 degrees, so the shift leaves this factor unchanged; that is why
    // toArgb can use hue_ unshifted.
    const double p1 = 50000.0 / 13.0 * eccentricity(huePrime * kPi / 180.0) * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double chroma = alpha * std::sqrt(j / 100.0);
    return Cam16(hue, chroma, j);
}

Cam16 Cam16::fromJch(double j, double chroma, double hue) { return Cam16(hue, chroma, j); }

Argb Cam16::toArgb(const ViewingConditions &vc) const
{
    // Black would divide by zero here. With alpha 0, t and gamma become 0 too, so a and b vanish
    // and a grey comes out.
    const double alpha = (chroma_ == 0.0 || j_ == 0.0) ? 0.0 : chroma_ / std::sqrt(j_ / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hRad = hue_ * kPi / 180.0;
    const double ac = vc.aw * std::pow(j_ / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eccentricity(hRad) * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hRad);
    const double hCos = std::cos(hRad);
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    // These three lines invert the p2, a and b sums of fromArgb. For a grey each response is p2 *
    // 460 / 1403, which is p2 / 3.05, matching the weights (40 + 20 + 1) / 20 there.
    const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
    const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
    const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;

    const Vec3 cone{unadapt(vc.fl, rA) / vc.rgbD[0], unadapt(vc.fl, gA) / vc.rgbD[1], unadapt(vc.fl, bA) / vc.rgbD[2]};
    const Vec3 xyz = multiply(cone, kCam16RgbToXyz);
    // Channels outside sRGB are clipped one by one in delinearized, so the colour returned may not
    // have the hue and chroma held here.
    return argbFromLinrgb(multiply(xyz, kXyzToLinrgb));
}

} // namespace vesk::hct
