/*
 * Turns a single macro list into an enum, a count and an array of values at compile time. Each use
 * defines a small macro, hands it to VESK_COLOR_ROLES, which applies it to the entries in turn,
 * and undefines it again so that it does not leak into including files. Because the expansions
 * walk the same list, they agree on order: the enumerator at position n has the value n and sits
 * at index n of kColorRoles. Lookups between names and roles rely on that match.
 */
#pragma once
// The one list of colour roles. The shared controls paint with them, the
// theme fills every one from its generated scheme, and the stylesheet and the
// typed style setters name them; adding a role here adds it everywhere.

#include <QLatin1StringView>
#include <array>
#include <cstddef>
#include <optional>

// X(name) for each Material 3 role, in the order Material lists them.
#define VESK_COLOR_ROLES(X)                                                                                        \
    X(primary)                                                                                                     \
    X(onPrimary)                                                                                                   \
    X(primaryContainer)                                                                                            \
    X(onPrimaryContainer)                                                                                          \
    X(inversePrimary)                                                                                              \
    X(secondary)                                                                                                   \
    X(onSecondary)                                                                                                 \
    X(secondaryContainer)                                                                                          \
    X(onSecondaryContainer)                                                                                        \
    X(tertiary)                                                                                                    \
    X(onTertiary)                                                                                                  \
    X(tertiaryContainer)                                                                                           \
    X(onTertiaryContainer)                                                                                         \
    X(error)                                                                                                       \
    X(onError)                                                                                                     \
    X(errorContainer)                                                                                              \
    X(onErrorContainer)                                                                                            \
    X(background)                                                                                                  \
    X(onBackground)                                                                                                \
    X(surface)                                                                                                     \
    X(onSurface)                                                                                                   \
    X(surfaceVariant)                                                                                              \
    X(onSurfaceVariant)                                                                                            \
    X(inverseSurface)                                                                                              \
    X(inverseOnSurface)                                                                                            \
    X(outline)                                                                                                     \
    X(outlineVariant)                                                                                              \
    X(shadow)                                                                                                      \
    X(scrim)                                                                                                       \
    X(surfaceTint)                                                                                                 \
    X(surfaceDim)                                                                                                  \
    X(surfaceBright)                                                                                               \
    X(surfaceContainerLowest)                                                                                      \
    X(surfaceContainerLow)                                                                                         \
    X(surfaceContainer)                                                                                            \
    X(surfaceContainerHigh)                                                                                        \
    X(surfaceContainerHighest)

namespace vesk {

// The enumerators have no explicit values, so they count up from zero without gaps: primary is 0,
// onPrimary is 1 and surfaceContainerHighest is 36. Code may therefore cast a role to an index
// into a table of kColorRoleCount entries. Moving an entry in the list, or inserting one before
// the end, renumbers the roles after it, so a number kept outside the program would then mean
// another role, while a name would still find the right one.
enum class ColorRole {
// The comma belongs to the macro because the list itself has no separators; the one left after the
// last enumerator is allowed.
#define VESK_ROLE_ENUM(name) name,
    VESK_COLOR_ROLES(VESK_ROLE_ENUM)
#undef VESK_ROLE_ENUM
};

// Counts the list by summing: the argument is ignored and each entry adds +1, so the expression
// reads 0 +1 +1 and so on, giving 37 for the present list. The leading 0 keeps it a valid
// expression even for an empty list. The semicolon stands on its own line because the #undef
// before it needs a line to itself. Arrays sized by this constant grow along with the list.
inline constexpr std::size_t kColorRoleCount = 0
#define VESK_ROLE_COUNT(name) +1
    VESK_COLOR_ROLES(VESK_ROLE_COUNT)
#undef VESK_ROLE_COUNT
    ;

// Every role, in list order.
inline constexpr std::array<ColorRole, kColorRoleCount> kColorRoles{
#define VESK_ROLE_VALUE(name) ColorRole::name,
    VESK_COLOR_ROLES(VESK_ROLE_VALUE)
#undef VESK_ROLE_VALUE
};

// The role's name as written in code ("onPrimaryContainer").
QLatin1StringView colorRoleName(ColorRole role);
// The role of a name; none if unknown.
std::optional<ColorRole> colorRoleNamed(QLatin1StringView name);

namespace widgets {
// The name the shared controls have always used.
using Role = ColorRole;
} // namespace widgets

} // namespace vesk
