/*
 * Moves colours between packed ARGB, linear RGB, XYZ and L*, with the angle, sign and matrix
 * helpers this needs. Linear RGB and XYZ run on a 0..100 scale, while the L* curve works on Y /
 * 100. Alpha is ignored on reading and written as opaque.
 */
#include "vesk_app_utils/ui/hct/color_math.h"

#include <algorithm>
#include <cmath>

namespace vesk::hct {
namespace {

constexpr double kSrgbToXyz[3][3] = {
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
};

// CIE constants of the L* curve: epsilon = 216/24389, kappa = 24389/27.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

// The two branches meet at epsilon: its cube root is 6/29, and kappa * epsilon is 8, giving (8 +
// 16) / 116, the same value.
double labF(double t) { return t > kEpsilon ? std::pow(t, 1.0 / 3.0) : (kKappa * t + 16.0) / 116.0; }

double labInvF(double ft)
{
    const double cube = ft * ft * ft;
    return cube > kEpsilon ? cube : (116.0 * ft - 16.0) / kKappa;
}

} // namespace

Argb argbFromRgb(int red, int green, int blue)
{
    // Channels are masked, not clamped: 256 would wrap to 0. delinearized therefore clamps before
    // its results get here.
    return 0xFF000000u | (Argb(red & 0xFF) << 16) | (Argb(green & 0xFF) << 8) | Argb(blue & 0xFF);
}

int redOf(Argb argb) { return int((argb >> 16) & 0xFF); }
int greenOf(Argb argb) { return int((argb >> 8) & 0xFF); }
int blueOf(Argb argb) { return int(argb & 0xFF); }

double linearized(int component)
{
    const double normalized = component / 255.0;
    // Components up to 10 (10/255 = 0.0392) take the straight part, 11 and above the power curve.
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

int delinearized(double component)
{
    const double normalized = component / 100.0;
    const double encoded =
        normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    // Half-way values round up, as every published reference of these tables does.
    return std::clamp(int(std::floor(encoded * 255.0 + 0.5)), 0, 255);
}

Argb argbFromLinrgb(const Vec3 &linrgb)
{
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

Vec3 xyzFromArgb(Argb argb)
{
    const Vec3 linear{linearized(redOf(argb)), linearized(greenOf(argb)), linearized(blueOf(argb))};
    return multiply(linear, kSrgbToXyz);
}

// L* 50 gives 66/116 = 0.569, cubed 0.184, so Y is about 18.4.
double yFromLstar(double lstar) { return 100.0 * labInvF((lstar + 16.0) / 116.0); }

double lstarFromY(double y) { return 116.0 * labF(y / 100.0) - 16.0; }

double lstarFromArgb(Argb argb) { return lstarFromY(xyzFromArgb(argb)[1]); }

Argb argbFromLstar(double lstar)
{
    // One component serves all three channels because the Y row of kSrgbToXyz sums to 1, so a
    // grey's Y equals its linear value.
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

double sanitizeDegrees(double degrees)
{
    // fmod keeps the sign, so -370 becomes -10 here and 350 after the correction.
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0.0)
        degrees += 360.0;
    return degrees;
}

int signum(double value) { return value < 0.0 ? -1 : value > 0.0 ? 1 : 0; }

// Treats v as a column, taking the dot product of each row of m with it.
Vec3 multiply(const Vec3 &v, const double (&m)[3][3])
{
    return {
        v[0] * m[0][0] + v[1] * m[0][1] + v[2] * m[0][2],
        v[0] * m[1][0] + v[1] * m[1][1] + v[2] * m[1][2],
        v[0] * m[2][0] + v[1] * m[2][1] + v[2] * m[2][2],
    };
}

} // namespace vesk::hct
