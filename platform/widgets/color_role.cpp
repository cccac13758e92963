/*
 * Converts between roles and their names through a table built from the role list, so a role's
 * numeric value is its index.
 */
#include "platform/widgets/color_role.h"

namespace vesk {
namespace {

constexpr std::array<QLatin1StringView, kColorRoleCount> kNames{
#define VESK_ROLE_NAME(name) QLatin1StringView(#name),
    VESK_COLOR_ROLES(VESK_ROLE_NAME)
#undef VESK_ROLE_NAME
};

} // namespace

QLatin1StringView colorRoleName(ColorRole role)
{
    const auto index = std::size_t(role);
    return index < kNames.size() ? kNames[index] : QLatin1StringView();
}

// Linear, case-sensitive search; the matching index also selects the role in kColorRoles.
std::optional<ColorRole> colorRoleNamed(QLatin1StringView name)
{
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name)
            return kColorRoles[i];
    }
    return std::nullopt;
}

} // namespace vesk
