#pragma once
// How the chat shows what it holds, app-wide and kept between runs through
// the preferences store. Views watch the value and show again when it changes.

#include "platform/core/observable.h"

namespace vesk {

class VeskDisplayPreferences {
public:
    // The model's replies shown formatted (Markdown); on until turned off.
    static Observable<bool> &formattedReplies();
};

} // namespace vesk
