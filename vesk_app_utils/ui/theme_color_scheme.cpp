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
    QColor ColorScheme::*member;
    DynamicColor (*make)();
};

// Built from the one role list, so a role's member and its definition can never
// drift apart; slot i belongs to kColorRoles[i].
constexpr std::array<RoleSlot, kColorRoleCount> kSlots{{
#define VESK_ROLE_SLOT(name) {&ColorScheme::name, &M::name},
    VESK_COLOR_ROLES(VESK_ROLE_SLOT)
#undef VESK_ROLE_SLOT
}};

static_assert(sizeof(ColorScheme) == kSlots.size() * sizeof(QColor));

} // namespace

ColorScheme ColorScheme::tonalSpotLight(QColor seed)
{
    const hct::DynamicScheme scheme = hct::DynamicScheme::tonalSpot(seed.rgb(), false, 0.0);
    ColorScheme colors;
    for (const RoleSlot &slot : kSlots)
        colors.*slot.member = QColor::fromRgb(slot.make().argb(scheme));
    return colors;
}

const QColor &ColorScheme::operator[](ColorRole role) const
{
    return this->*kSlots.at(std::size_t(role)).member;
}

QColor ColorScheme::role(const QString &name) const
{
    const QByteArray latin = name.toLatin1();
    const std::optional<ColorRole> found = colorRoleNamed(QLatin1StringView(latin));
    return found ? (*this)[*found] : QColor();
}

QStringList ColorScheme::roleNames()
{
    QStringList names;
    names.reserve(qsizetype(kColorRoles.size()));
    for (const ColorRole role : kColorRoles)
        names.append(QString(colorRoleName(role)));
    return names;
}

} // namespace vesk
