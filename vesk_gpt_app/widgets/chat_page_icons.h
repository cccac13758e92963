#pragma once
// The icons of the chat page's own controls (send, settings, back), drawn from
// Material's 24 x 24 outlines so they take any colour and stay sharp at any
// size and device pixel ratio.

#include <QColor>
#include <QIcon>

namespace vesk::chat_page_icons {

enum class Kind { send, settings, back, stop, more };

QIcon icon(Kind kind, const QColor &color);
// An icon of one Material 24 x 24 outline (SVG path data) in `color`, at the
// sizes the page's controls use.
QIcon pathIcon(const char *path, const QColor &color);

} // namespace vesk::chat_page_icons
