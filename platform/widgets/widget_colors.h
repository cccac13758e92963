#pragma once
// Semantic colours of the shared controls. The theme hands over its exact
// colours once at start; until then (and in any process without a theme)
// each role is derived from the widget's palette, so the controls still look
// coherent next to plain Qt widgets.

#include "platform/widgets/color_role.h"

#include <QColor>

class QWidget;

namespace vesk::widgets {

// Process-wide colour of a role; an invalid colour removes the override.
void setRoleColor(ColorRole role, const QColor &color);
void clearRoleColors();

// The colour a control should use for the role: the theme's colour when set,
// else one derived from the widget's palette (or the application palette
// when widget is null).
QColor roleColor(const QWidget *widget, ColorRole role);

// a * (1 - t) + b * t, per channel, alpha included.
QColor mix(const QColor &a, const QColor &b, double t);

} // namespace vesk::widgets
