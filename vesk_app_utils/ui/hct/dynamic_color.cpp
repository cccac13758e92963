#include "vesk_app_utils/ui/hct/dynamic_color.h"

#include "vesk_app_utils/ui/hct/contrast.h"
#include "vesk_app_utils/ui/hct/dynamic_scheme.h"
#include "vesk_app_utils/ui/hct/tonal_palette.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace vesk::hct {
namespace {

// Tones 50..59 are too light for white text and too dark for black: a
// background role never rests there.
constexpr double kAwkwardLow = 50.0;
constexpr double kAwkwardHigh = 60.0;

bool inAwkwardZone(double tone) { return kAwkwardLow <= tone && tone < kAwkwardHigh; }

} // namespace

DynamicColor::DynamicColor(Spec spec) : spec_(std::move(spec))
{
    // A background without a curve (or the reverse) is a mistake in a role table.
    assert(bool(spec_.background) == spec_.contrastCurve.has_value());
    assert(!spec_.toneDeltaPair || spec_.background);
}

Argb DynamicColor::argb(const DynamicScheme &scheme) const { return spec_.palette(scheme).tone(tone(scheme)); }

double DynamicColor::tone(const DynamicScheme &scheme) const
{
    return spec_.toneDeltaPair ? pairedTone_(scheme) : ownTone_(scheme);
}

double DynamicColor::pairedTone_(const DynamicScheme &scheme) const
{
    const ToneDeltaPair pair = spec_.toneDeltaPair(scheme);
    const double level = scheme.contrastLevel();
    const bool decreasingContrast = level < 0.0;
    const double bgTone = spec_.background(scheme).tone(scheme);

    const bool aIsNearer = pair.polarity == TonePolarity::nearer ||
                           (pair.polarity == TonePolarity::lighter && !scheme.isDark()) ||
                           (pair.polarity == TonePolarity::darker && scheme.isDark());
    const DynamicColor &nearer = aIsNearer ? pair.roleA : pair.roleB;
    const DynamicColor &farther = aIsNearer ? pair.roleB : pair.roleA;
    const bool amNearer = spec_.name == nearer.name();
    const double expansionDir = scheme.isDark() ? 1.0 : -1.0;

    // First: each role alone, moved only if it misses its own ratio.
    const double nContrast = nearer.spec_.contrastCurve->at(level);
    const double fContrast = farther.spec_.contrastCurve->at(level);
    const double nInitial = nearer.spec_.tone(scheme);
    const double fInitial = farther.spec_.tone(scheme);
    double nTone = Contrast::ratioOfTones(bgTone, nInitial) >= nContrast ? nInitial : foregroundTone(bgTone, nContrast);
    double fTone = Contrast::ratioOfTones(bgTone, fInitial) >= fContrast ? fInitial : foregroundTone(bgTone, fContrast);
    if (decreasingContrast) {
        // Less contrast asked for: settle both on the bare minimum.
        nTone = foregroundTone(bgTone, nContrast);
        fTone = foregroundTone(bgTone, fContrast);
    }

    // Then the gap: push the farther role out, and if it hits the end of the
    // range, pull the nearer one back.
    if ((fTone - nTone) * expansionDir < pair.delta) {
        fTone = std::clamp(nTone + pair.delta * expansionDir, 0.0, 100.0);
        if ((fTone - nTone) * expansionDir < pair.delta)
            nTone = std::clamp(fTone - pair.delta * expansionDir, 0.0, 100.0);
    }

    const auto leaveAwkwardZoneTogether = [&] {
        if (expansionDir > 0) {
            nTone = 60.0;
            fTone = std::max(fTone, nTone + pair.delta * expansionDir);
        } else {
            nTone = 49.0;
            fTone = std::min(fTone, nTone + pair.delta * expansionDir);
        }
    };
    if (inAwkwardZone(nTone)) {
        leaveAwkwardZoneTogether();
    } else if (inAwkwardZone(fTone)) {
        if (pair.stayTogether)
            leaveAwkwardZoneTogether();
        else
            fTone = expansionDir > 0 ? 60.0 : 49.0;
    }
    return amNearer ? nTone : fTone;
}

double DynamicColor::ownTone_(const DynamicScheme &scheme) const
{
    double answer = spec_.tone(scheme);
    if (!spec_.background)
        return answer;

    const double bgTone = spec_.background(scheme).tone(scheme);
    const double desiredRatio = spec_.contrastCurve->at(scheme.contrastLevel());
    // Good enough is left alone; only a shortfall moves the tone.
    if (Contrast::ratioOfTones(bgTone, answer) < desiredRatio)
        answer = foregroundTone(bgTone, desiredRatio);
    if (scheme.contrastLevel() < 0.0)
        answer = foregroundTone(bgTone, desiredRatio);
    if (spec_.isBackground && inAwkwardZone(answer))
        answer = Contrast::ratioOfTones(49.0, bgTone) >= desiredRatio ? 49.0 : 60.0;
    return answer;
}

double DynamicColor::foregroundTone(double bgTone, double ratio)
{
    const double lighterTone = Contrast::lighterUnsafe(bgTone, ratio);
    const double darkerTone = Contrast::darkerUnsafe(bgTone, ratio);
    const double lighterRatio = Contrast::ratioOfTones(lighterTone, bgTone);
    const double darkerRatio = Contrast::ratioOfTones(darkerTone, bgTone);
    if (tonePrefersLightForeground(bgTone)) {
        // When neither side can reach a very high ratio and they are about as
        // good, stay light rather than flip to black on a mid-dark container.
        const bool negligibleDifference =
            std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return (lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference) ? lighterTone
                                                                                              : darkerTone;
    }
    return (darkerRatio >= ratio || darkerRatio >= lighterRatio) ? darkerTone : lighterTone;
}

bool DynamicColor::tonePrefersLightForeground(double tone)
{
    // People read white best from about tone 60 down.
    return std::floor(tone + 0.5) < 60.0;
}

} // namespace vesk::hct
