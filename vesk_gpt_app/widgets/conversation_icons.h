#pragma once
// The icons of the conversation list's controls, drawn from Material's
// 24 x 24 outlines so they take any colour and stay sharp at any size.

#include <QColor>
#include <QIcon>

namespace vesk::conversation_icons {

enum class Kind {
    add,    // a new conversation
    search, // the search field
    list,   // opens the drawer of conversations
};

QIcon icon(Kind kind, const QColor &color);

} // namespace vesk::conversation_icons
