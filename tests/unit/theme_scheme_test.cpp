// The generated Material scheme against the reference vector for seed #673AB7:
// every role, every palette's hue, chroma and tones, and the seed's own HCT.

#include "vesk_app_utils/ui/hct/dynamic_scheme.h"
#include "vesk_app_utils/ui/theme.h"

#include <QColor>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

namespace vesk {
namespace {

// The vector's numbers are rounded to four decimals.
constexpr double kRounding = 0.5e-4 + 1e-9;

// Returns an empty object when the file cannot be had. ADD_FAILURE is used because the ASSERT
// macros need a function returning void; the tests then stop at their own isEmpty() checks.
QJsonObject loadVector()
{
    const char *dir = std::getenv("VESK_FIXTURES_DIR");
    if (!dir) {
        ADD_FAILURE() << "VESK_FIXTURES_DIR is not set; run through ctest";
        return {};
    }
    QFile file(QString::fromLocal8Bit(dir) + QStringLiteral("/m3-scheme-673AB7.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
        return {};
    }
    // Text that is not JSON, or whose root is not an object, also ends as an empty object here,
    // without a failure of its own.
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The vector is read once for the whole suite and shared read-only through vector(); tests must
// not depend on one another through it.
class SchemeVector : public testing::Test {
protected:
    static void SetUpTestSuite() { vector_ = new QJsonObject(loadVector()); }
    static void TearDownTestSuite()
    {
        delete vector_;
        // The pointer goes back to null with the delete, so a repeated run of the suite starts
        // from the same state as the first.
        vector_ = nullptr;
    }
    const QJsonObject &vector() const { return *vector_; }
    // An absent "seed" member gives an empty string and thus an invalid QColor.
    QColor seed() const { return QColor(vector().value(QStringLiteral("seed")).toString()); }

    static QJsonObject *vector_;
};
QJsonObject *SchemeVector::vector_ = nullptr;

// HexRgb leaves alpha out, so comparisons made through hex() cover red, green and blue only. Upper
// case gives both sides one spelling.
std::string hex(QColor c) { return c.name(QColor::HexRgb).toUpper().toStdString(); }
std::string hex(hct::Argb argb) { return hex(QColor::fromRgb(argb)); }

TEST_F(SchemeVector, DescribesTheLightStandardTonalSpot)
{
    ASSERT_FALSE(vector().isEmpty());
    EXPECT_EQ(vector().value(QStringLiteral("variant")).toString(), QStringLiteral("tonalSpot"));
    EXPECT_EQ(vector().value(QStringLiteral("brightness")).toString(), QStringLiteral("light"));
    EXPECT_EQ(vector().value(QStringLiteral("contrastLevel")).toDouble(), 0.0);
}

TEST_F(SchemeVector, EveryRoleMatchesToTheHex)
{
    const QJsonObject roles = vector().value(QStringLiteral("roles")).toObject();
    ASSERT_FALSE(roles.isEmpty());
    const ColorScheme scheme = ColorScheme::tonalSpotLight(seed());

    // The scheme has exactly the vector's roles: none unchecked, none missing.
    const QStringList names = ColorScheme::roleNames();
    const QStringList keys = roles.keys();
    // Sets are compared because the JSON keys come back sorted while roleNames() may use another
    // order.
    EXPECT_EQ(std::set<QString>(names.begin(), names.end()), std::set<QString>(keys.begin(), keys.end()));

    for (auto it = roles.begin(); it != roles.end(); ++it) {
        const QColor expected(it.value().toString());
        // An invalid QColor is named #000000, so without this check an unreadable vector entry
        // could pass as black, or match the invalid colour of an unknown role.
        ASSERT_TRUE(expected.isValid()) << it.key().toStdString();
        EXPECT_EQ(hex(scheme.role(it.key())), hex(expected)) << "role " << it.key().toStdString();
    }
}

TEST_F(SchemeVector, EveryPaletteHasTheHueChromaAndTones)
{
    const QJsonObject palettes = vector().value(QStringLiteral("palettes")).toObject();
    ASSERT_FALSE(palettes.isEmpty());
    const hct::DynamicScheme scheme = hct::DynamicScheme::tonalSpot(seed().rgb(), false, 0.0);
    const auto &p = scheme.palettes();
    // The map holds pointers into p, so scheme and p must stay alive for as long as it is used.
    const std::map<QString, const hct::TonalPalette *> byName{
        {QStringLiteral("primary"), &p.primary},
        {QStringLiteral("secondary"), &p.secondary},
        {QStringLiteral("tertiary"), &p.tertiary},
        {QStringLiteral("neutral"), &p.neutral},
        {QStringLiteral("neutralVariant"), &p.neutralVariant},
        {QStringLiteral("error"), &p.error},
    };
    // Equal counts, together with the lookup of every vector palette below, mean that the two sets
    // of names are the same.
    EXPECT_EQ(std::size_t(palettes.size()), byName.size());

    for (auto it = palettes.begin(); it != palettes.end(); ++it) {
        SCOPED_TRACE("palette " + it.key().toStdString());
        const auto found = byName.find(it.key());
        // This has to be an ASSERT: found is dereferenced next, which is undefined for end().
        ASSERT_NE(found, byName.end());
        const hct::TonalPalette &palette = *found->second;
        const QJsonObject expected = it.value().toObject();
        // Rounding to four decimals shifts a value by at most 0.00005; the extra 1e-9 in kRounding
        // absorbs floating-point error at exactly that limit.
        EXPECT_NEAR(palette.hue(), expected.value(QStringLiteral("hue")).toDouble(), kRounding);
        EXPECT_NEAR(palette.chroma(), expected.value(QStringLiteral("chroma")).toDouble(), kRounding);

        const QJsonObject tones = expected.value(QStringLiteral("tones")).toObject();
        EXPECT_FALSE(tones.isEmpty());
        // The tones are keyed by number written as text: "40" becomes 40.0 for palette.tone(). A
        // key that is no number would convert to 0.
        for (auto tone = tones.begin(); tone != tones.end(); ++tone) {
            EXPECT_EQ(hex(palette.tone(tone.key().toDouble())), hex(QColor(tone.value().toString())))
                << "tone " << tone.key().toStdString();
        }
    }
}

TEST_F(SchemeVector, SeedHasItsHct)
{
    const QJsonObject expected = vector().value(QStringLiteral("seedHct")).toObject();
    ASSERT_FALSE(expected.isEmpty());
    const hct::Hct seedHct = hct::Hct::fromArgb(seed().rgb());
    EXPECT_NEAR(seedHct.hue(), expected.value(QStringLiteral("hue")).toDouble(), kRounding);
    EXPECT_NEAR(seedHct.chroma(), expected.value(QStringLiteral("chroma")).toDouble(), kRounding);
    EXPECT_NEAR(seedHct.tone(), expected.value(QStringLiteral("tone")).toDouble(), kRounding);
}

TEST(ColorScheme, UnknownRoleNameIsInvalid)
{
    const ColorScheme scheme = VeskTheme::instance().colors();
    // A near miss in spelling must give an invalid colour, not the closest role or a default that
    // would hide the typo.
    EXPECT_FALSE(scheme.role(QStringLiteral("primaryy")).isValid());
    EXPECT_FALSE(scheme.role(QString()).isValid());
    EXPECT_EQ(scheme.role(QStringLiteral("primary")), scheme.primary);
}

} // namespace
} // namespace vesk
