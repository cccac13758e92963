#pragma once
// sRGB <-> linear RGB <-> XYZ <-> L* helpers shared by the HCT classes.
// Linear components are on a 0..100 scale, as the colour-appearance maths expects.

#include <array>
#include <cstdint>

namespace vesk::hct {

using Argb = std::uint32_t;
using Vec3 = std::array<double, 3>;

Argb argbFromRgb(int red, int green, int blue);
int redOf(Argb argb);
int greenOf(Argb argb);
int blueOf(Argb argb);

// 0..255 channel to 0..100 linear light, and back (rounded and clamped).
double linearized(int component);
int delinearized(double component);
Argb argbFromLinrgb(const Vec3 &linrgb);

Vec3 xyzFromArgb(Argb argb);
double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(Argb argb);
Argb argbFromLstar(double lstar); // the grey with that L*

double sanitizeDegrees(double degrees); // into [0, 360)
int signum(double value);
Vec3 multiply(const Vec3 &v, const double (&m)[3][3]);

} // namespace vesk::hct
