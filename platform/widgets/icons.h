#pragma once
// The few Material icons the shared controls need, drawn as paths so that
// they take any colour and stay sharp at any size and device pixel ratio.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace vesk::icons {

enum class Kind {
    errorOutline, // ring with an exclamation mark
    close,        // a cross
    lightbulb,    // a light bulb outline: a tip
};

// A square picture of the icon, size logical pixels at the given ratio.
QPixmap pixmap(Kind kind, int size, const QColor &color, qreal devicePixelRatio = 1.0);
QIcon icon(Kind kind, const QColor &color);

} // namespace vesk::icons
