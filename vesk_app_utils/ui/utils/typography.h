#pragma once
// One-style texts with a line limit; what does not fit fades out at the end
// of the last line instead of wrapping further.

#include "vesk_app_utils/ui/theme.h"

#include <QString>
#include <optional>

namespace vesk {

class FadingLabel;

class VeskText {
public:
    // The text in style (the surrounding font when absent), on at most
    // maxLines lines.
    static FadingLabel *text(const QString &text, int maxLines = 1, std::optional<TextStyle> style = std::nullopt);
};

} // namespace vesk
