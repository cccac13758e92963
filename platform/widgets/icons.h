#pragma once
// The few Material icons the shared controls need, drawn as paths so that
// they take any colour and stay sharp at any size and device pixel ratio.

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <functional>

class QPainter;

namespace vesk::icons {

enum class Kind {
    errorOutline, // ring with an exclamation mark
    close,        // a cross
    lightbulb,    // a light bulb outline: a tip
};

// A square picture, size logical pixels at the given ratio, of whatever
// `draw` paints on Material's 24 x 24 icon grid (antialiased, scaled).
// Screens with icons of their own draw them through this too.
QPixmap gridPixmap(int size, qreal devicePixelRatio, const std::function<void(QPainter &)> &draw);

// A square picture of the icon, size logical pixels at the given ratio.
QPixmap pixmap(Kind kind, int size, const QColor &color, qreal devicePixelRatio = 1.0);
QIcon icon(Kind kind, const QColor &color);

} // namespace vesk::icons
