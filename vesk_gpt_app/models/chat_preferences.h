#pragma once
// The person's choices about the chat that hold for every conversation,
// kept between runs through the preferences store. Views and services watch
// the values and follow when they change.

#include "platform/core/observable.h"

namespace vesk {

class VeskChatPreferences {
public:
    // The model's replies shown formatted (Markdown); on until turned off.
    static Observable<bool> &formattedReplies();
    // Conversations kept on this computer between runs; on until turned off.
    static Observable<bool> &keepConversations();
};

} // namespace vesk
