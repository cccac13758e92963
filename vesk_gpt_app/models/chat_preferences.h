#pragma once
// The person's choices about the chat that hold for every conversation and
// every run (the app's preferences file).

namespace vesk::chat_preferences {

// Conversations are kept on this computer between runs (on unless turned off).
bool keepConversations();
void setKeepConversations(bool on);

} // namespace vesk::chat_preferences
