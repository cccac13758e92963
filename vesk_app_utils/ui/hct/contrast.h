#pragma once
// WCAG contrast ratios expressed in tones (L*), and tones that reach a ratio.

namespace vesk::hct {

class Contrast {
public:
    static double ratioOfTones(double toneA, double toneB); // 1..21
    static double ratioOfYs(double y1, double y2);

    // A tone at least / at most `tone` reaching `ratio`, or -1 when none exists.
    static double lighter(double tone, double ratio);
    static double darker(double tone, double ratio);
    // As above, but the extreme tone (100 / 0) instead of -1.
    static double lighterUnsafe(double tone, double ratio);
    static double darkerUnsafe(double tone, double ratio);
};

} // namespace vesk::hct
