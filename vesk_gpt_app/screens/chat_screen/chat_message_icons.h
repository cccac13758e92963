#pragma once
// The pictures of a message: the two author icons and the icons of its
// controls, drawn as paths on the 24 x 24 grid so they take any colour and
// stay sharp at any size and pixel ratio.

#include <QColor>
#include <QPixmap>

namespace vesk::chatlist {

enum class MessageIcon {
    assistant, // a small bird: the model
    account,   // a person in a circle: the person
    copy,      // two overlapping sheets
    remove,    // a waste bin
};

QPixmap messageIcon(MessageIcon kind, int size, const QColor &color, qreal devicePixelRatio);

} // namespace vesk::chatlist
