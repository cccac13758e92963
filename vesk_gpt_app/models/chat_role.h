#pragma once
// The author of a message and the role it has on the chat wire.

#include <QString>

namespace vesk {

enum class VeskChatRole { user, bot };

// "user" or "assistant".
QString wireValue(VeskChatRole role);

} // namespace vesk
