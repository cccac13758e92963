// HCT and CAM16 conversions: round trips over a grid of sRGB colours, reference
// appearance values of the primaries, and gamut mapping of unreachable requests.

#include "vesk_app_utils/ui/hct/cam16.h"
#include "vesk_app_utils/ui/hct/hct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vesk::hct {
namespace {

// Multiples of 51 give six levels per channel (255 / 51 = 5, plus zero), so the loops yield 6 x 6
// x 6 = 216 colours and the six extras bring the list to 222.
std::vector<Argb> colourGrid()
{
    // 0, 51, ... 255 on each channel, plus a few in between the grid lines.
    std::vector<Argb> out;
    for (int r = 0; r <= 255; r += 51)
        for (int g = 0; g <= 255; g += 51)
            for (int b = 0; b <= 255; b += 51)
                out.push_back(argbFromRgb(r, g, b));
    for (const Argb extra : {0xFF673AB7u, 0xFF7F7F7Fu, 0xFF01FEFDu, 0xFFFFF59Du, 0xFF1D1B20u, 0xFFFEF7FFu})
        out.push_back(extra);
    return out;
}

// Hues are angles, so 359 and 1 lie 2 degrees apart: |359 - 1| = 358, |358 - 180| = 178, 180 - 178
// = 2. Both inputs must lie within one turn, 0 to 360.
double hueDistance(double a, double b) { return 180.0 - std::abs(std::abs(a - b) - 180.0); }

TEST(Hct, SolvingAColoursOwnHctGivesTheColourBack)
{
    for (const Argb argb : colourGrid()) {
        const Hct hct = Hct::fromArgb(argb);
        EXPECT_EQ(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb(), argb)
            << std::hex << argb << std::dec << " hct " << hct.hue() << "/" << hct.chroma() << "/" << hct.tone();
    }
}

TEST(Cam16, ForwardAndInverseModelAgree)
{
    for (const Argb argb : colourGrid()) {
        const Cam16 cam = Cam16::fromArgb(argb);
        // fromJch takes lightness first and hue last, the reverse of Hct::from; all are doubles,
        // so a swapped pair would still compile.
        EXPECT_EQ(Cam16::fromJch(cam.j(), cam.chroma(), cam.hue()).toArgb(), argb) << std::hex << argb;
    }
}

TEST(Cam16, PrimariesHaveTheirReferenceAppearance)
{
    struct Case {
        Argb argb;
        double hue, chroma, j;
    };
    // White's expected chroma is 2.869 and not zero, so its hue is a definite number that can be
    // compared like the others.
    const Case cases[] = {
        {0xFFFF0000, 27.408, 113.357, 46.445},
        {0xFF00FF00, 142.139, 108.410, 79.332},
        {0xFF0000FF, 282.788, 87.230, 25.466},
        {0xFFFFFFFF, 209.492, 2.869, 100.0},
    };
    for (const Case &c : cases) {
        const Cam16 cam = Cam16::fromArgb(c.argb);
        EXPECT_NEAR(cam.hue(), c.hue, 0.001) << std::hex << c.argb;
        EXPECT_NEAR(cam.chroma(), c.chroma, 0.001) << std::hex << c.argb;
        EXPECT_NEAR(cam.j(), c.j, 0.001) << std::hex << c.argb;
    }
}

TEST(Hct, UnreachableChromaKeepsHueAndToneAndNeverOvershoots)
{
    // Twelve hues (15 to 345), three chromas and five tones (20, 35, 50, 65, 80) make 180
    // requests.
    for (double hue = 15.0; hue < 360.0; hue += 30.0) {
        for (const double chroma : {30.0, 80.0, 200.0}) {
            for (double tone = 20.0; tone <= 80.0; tone += 15.0) {
                const Hct got = Hct::from(hue, chroma, tone);
                SCOPED_TRACE(testing::Message() << "asked " << hue << "/" << chroma << "/" << tone << " got "
                                                << got.hue() << "/" << got.chroma() << "/" << got.tone());
                // 8-bit channels limit how exact a solved colour can be.
                EXPECT_NEAR(got.tone(), tone, 0.5);
                EXPECT_LE(got.chroma(), chroma + 2.5);
                // Near grey, one step in an 8-bit channel can swing the hue widely, so hue is
                // compared only above this chroma.
                if (got.chroma() > 2.5) {
                    EXPECT_LE(hueDistance(got.hue(), hue), 4.0);
                }
            }
        }
    }
}

TEST(Hct, ExtremeTonesAreBlackAndWhite)
{
    // Black and white have no room for colour, so the requested hue 120 and chroma 50 must give
    // way entirely.
    EXPECT_EQ(Hct::from(120.0, 50.0, 0.0).toArgb(), 0xFF000000u);
    EXPECT_EQ(Hct::from(120.0, 50.0, 100.0).toArgb(), 0xFFFFFFFFu);
}

} // namespace
} // namespace vesk::hct
