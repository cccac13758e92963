/*
 * Measures contrast between tones through their luminance Y, and solves the same formula backwards
 * for a tone that reaches a wanted ratio. lighter and darker report failure as -1; the Unsafe
 * variants turn that into 100 or 0, so their result may miss the ratio.
 */
#include "vesk_app_utils/ui/hct/contrast.h"

#include "vesk_app_utils/ui/hct/color_math.h"

#include <algorithm>
#include <cmath>

namespace vesk::hct {
namespace {

// How far a computed ratio may fall short before we call it unreachable.
constexpr double kRatioTolerance = 0.04;
// Gamut mapping can move a tone by a fraction; aim this far past the exact answer.
constexpr double kToneMargin = 0.4;

} // namespace

double Contrast::ratioOfTones(double toneA, double toneB)
{
    toneA = std::clamp(toneA, 0.0, 100.0);
    toneB = std::clamp(toneB, 0.0, 100.0);
    return ratioOfYs(yFromLstar(toneA), yFromLstar(toneB));
}

double Contrast::ratioOfYs(double y1, double y2)
{
    const double lighterY = std::max(y1, y2);
    const double darkerY = (lighterY == y2) ? y1 : y2;
    // On the 0..100 scale, white on black gives 105 / 5 = 21, the largest ratio.
    return (lighterY + 5.0) / (darkerY + 5.0);
}

double Contrast::lighter(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double darkY = yFromLstar(tone);
    // From tone 0, ratio 4.5 needs Y = 4.5 * 5 - 5 = 17.5, about L* 48.9, returned as 49.3 with
    // the margin. A Y above 100 is caught by the range check at the end.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > kRatioTolerance)
        return -1.0;
    const double answer = lstarFromY(lightY) + kToneMargin;
    return (answer < 0.0 || answer > 100.0) ? -1.0 : answer;
}

double Contrast::darker(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double lightY = yFromLstar(tone);
    // An unreachable ratio makes this negative: tone 50 (Y 18.4) at ratio 7 gives about -1.7,
    // whose L* is below 0 and is rejected below.
    const double darkY = (lightY + 5.0) / ratio - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > kRatioTolerance)
        return -1.0;
    const double answer = lstarFromY(darkY) - kToneMargin;
    return (answer < 0.0 || answer > 100.0) ? -1.0 : answer;
}

double Contrast::lighterUnsafe(double tone, double ratio)
{
    const double safe = lighter(tone, ratio);
    return safe < 0.0 ? 100.0 : safe;
}

double Contrast::darkerUnsafe(double tone, double ratio)
{
    const double safe = darker(tone, ratio);
    return safe < 0.0 ? 0.0 : safe;
}

} // namespace vesk::hct
