// ColorScheme: the Material roles resolved once into plain QColors.

#include "vesk_app_utils/ui/theme.h"

#include "vesk_app_utils/ui/hct/dynamic_scheme.h"
#include "vesk_app_utils/ui/hct/material_dynamic_colors.h"

#include <array>

namespace vesk {
namespace {

using hct::DynamicColor;
using M = hct::MaterialDynamicColors;

struct RoleSlot {
    const char *name;
    QColor ColorScheme::*member;
    DynamicColor (*make)();
};

// One table ties a role's name, its member and its definition together, so the
// three can never drift apart.
constexpr std::array<RoleSlot, 37> kRoles{{
    {"primary", &ColorScheme::primary, &M::primary},
    {"onPrimary", &ColorScheme::onPrimary, &M::onPrimary},
    {"primaryContainer", &ColorScheme::primaryContainer, &M::primaryContainer},
    {"onPrimaryContainer", &ColorScheme::onPrimaryContainer, &M::onPrimaryContainer},
    {"inversePrimary", &ColorScheme::inversePrimary, &M::inversePrimary},
    {"secondary", &ColorScheme::secondary, &M::secondary},
    {"onSecondary", &ColorScheme::onSecondary, &M::onSecondary},
    {"secondaryContainer", &ColorScheme::secondaryContainer, &M::secondaryContainer},
    {"onSecondaryContainer", &ColorScheme::onSecondaryContainer, &M::onSecondaryContainer},
    {"tertiary", &ColorScheme::tertiary, &M::tertiary},
    {"onTertiary", &ColorScheme::onTertiary, &M::onTertiary},
    {"tertiaryContainer", &ColorScheme::tertiaryContainer, &M::tertiaryContainer},
    {"onTertiaryContainer", &ColorScheme::onTertiaryContainer, &M::onTertiaryContainer},
    {"error", &ColorScheme::error, &M::error},
    {"onError", &ColorScheme::onError, &M::onError},
    {"errorContainer", &ColorScheme::errorContainer, &M::errorContainer},
    {"onErrorContainer", &ColorScheme::onErrorContainer, &M::onErrorContainer},
    {"background", &ColorScheme::background, &M::background},
    {"onBackground", &ColorScheme::onBackground, &M::onBackground},
    {"surface", &ColorScheme::surface, &M::surface},
    {"onSurface", &ColorScheme::onSurface, &M::onSurface},
    {"surfaceVariant", &ColorScheme::surfaceVariant, &M::surfaceVariant},
    {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, &M::onSurfaceVariant},
    {"inverseSurface", &ColorScheme::inverseSurface, &M::inverseSurface},
    {"inverseOnSurface", &ColorScheme::inverseOnSurface, &M::inverseOnSurface},
    {"outline", &ColorScheme::outline, &M::outline},
    {"outlineVariant", &ColorScheme::outlineVariant, &M::outlineVariant},
    {"shadow", &ColorScheme::shadow, &M::shadow},
    {"scrim", &ColorScheme::scrim, &M::scrim},
    {"surfaceTint", &ColorScheme::surfaceTint, &M::surfaceTint},
    {"surfaceDim", &ColorScheme::surfaceDim, &M::surfaceDim},
    {"surfaceBright", &ColorScheme::surfaceBright, &M::surfaceBright},
    {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest, &M::surfaceContainerLowest},
    {"surfaceContainerLow", &ColorScheme::surfaceContainerLow, &M::surfaceContainerLow},
    {"surfaceContainer", &ColorScheme::surfaceContainer, &M::surfaceContainer},
    {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, &M::surfaceContainerHigh},
    {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, &M::surfaceContainerHighest},
}};

// A role added to the struct but not to the table would stay an invalid colour.
static_assert(sizeof(ColorScheme) == kRoles.size() * sizeof(QColor));

} // namespace

ColorScheme ColorScheme::tonalSpotLight(QColor seed)
{
    const hct::DynamicScheme scheme = hct::DynamicScheme::tonalSpot(seed.rgb(), false, 0.0);
    ColorScheme colors;
    for (const RoleSlot &slot : kRoles)
        colors.*slot.member = QColor::fromRgb(slot.make().argb(scheme));
    return colors;
}

QColor ColorScheme::role(const QString &name) const
{
    for (const RoleSlot &slot : kRoles) {
        if (name == QLatin1String(slot.name))
            return this->*slot.member;
    }
    return {};
}

QStringList ColorScheme::roleNames()
{
    QStringList names;
    names.reserve(qsizetype(kRoles.size()));
    for (const RoleSlot &slot : kRoles)
        names.append(QString::fromLatin1(slot.name));
    return names;
}

} // namespace vesk
