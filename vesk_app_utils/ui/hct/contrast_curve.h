/*
 * Gives the contrast a role must reach at a contrast level, holding the end values outside -1..1.
 */
#pragma once
// A contrast requirement at the four contrast levels -1, 0, 0.5 and 1, linear between.

namespace vesk::hct {

struct ContrastCurve {
    double low;
    double normal;
    double medium;
    double high;

    double at(double contrastLevel) const
    {
        const auto lerp = [](double a, double b, double t) { return (1.0 - t) * a + t * b; };
        if (contrastLevel <= -1.0)
            return low;
        if (contrastLevel < 0.0)
            return lerp(low, normal, contrastLevel + 1.0);
        // Dividing by 0.5 stretches the half-wide span to 0..1: with normal 4.5 and medium 7,
        // level 0.25 gives 5.75.
        if (contrastLevel < 0.5)
            return lerp(normal, medium, contrastLevel / 0.5);
        if (contrastLevel < 1.0)
            return lerp(medium, high, (contrastLevel - 0.5) / 0.5);
        return high;
    }
};

} // namespace vesk::hct
