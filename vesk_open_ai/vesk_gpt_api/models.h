#pragma once
// The chat models the back-end knows; one for now.

#include <QString>

namespace vesk {

enum class VeskApiModel { openAiGpt35turbo };

// Wire name, also the text form: "openai/gpt-3.5-turbo".
QString value(VeskApiModel model);
inline QString toString(VeskApiModel model) { return value(model); }

} // namespace vesk
