#pragma once
// A colour role: a palette and a preferred tone, nudged at resolve time so it keeps
// its contrast against the role it sits on and its distance from a paired role.

#include "vesk_app_utils/ui/hct/color_math.h"
#include "vesk_app_utils/ui/hct/contrast_curve.h"

#include <functional>
#include <optional>
#include <string>

namespace vesk::hct {

class DynamicScheme;
class TonalPalette;
struct ToneDeltaPair;

class DynamicColor {
public:
    using PaletteFn = std::function<const TonalPalette &(const DynamicScheme &)>;
    using ToneFn = std::function<double(const DynamicScheme &)>;
    using ColorFn = std::function<DynamicColor(const DynamicScheme &)>;
    using PairFn = std::function<ToneDeltaPair(const DynamicScheme &)>;

    struct Spec {
        std::string name;
        PaletteFn palette;
        ToneFn tone;
        bool isBackground = false;                  // something else is drawn on it
        ColorFn background;                         // what it is drawn on, if anything
        std::optional<ContrastCurve> contrastCurve; // required with a background
        PairFn toneDeltaPair;                       // keeps a minimum tone gap to a partner role
    };

    explicit DynamicColor(Spec spec);

    const std::string &name() const { return spec_.name; }
    double tone(const DynamicScheme &scheme) const;
    Argb argb(const DynamicScheme &scheme) const;

    // A tone as close to `ratio` against bgTone as possible, lighter or darker
    // as that background prefers.
    static double foregroundTone(double bgTone, double ratio);
    static bool tonePrefersLightForeground(double tone);

private:
    double pairedTone_(const DynamicScheme &scheme) const;
    double ownTone_(const DynamicScheme &scheme) const;

    Spec spec_;
};

enum class TonePolarity { nearer, farther, lighter, darker };

// roleA and roleB keep at least `delta` tones apart; the `polarity` role sits nearer
// the background (lighter / darker depend on light or dark mode).
struct ToneDeltaPair {
    DynamicColor roleA;
    DynamicColor roleB;
    double delta;
    TonePolarity polarity;
    bool stayTogether;
};

} // namespace vesk::hct
