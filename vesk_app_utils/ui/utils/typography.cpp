/*
 * Makes a FadingLabel without a parent, for the caller to place, and sets the theme's font only
 * when a style is given.
 */
#include "vesk_app_utils/ui/utils/typography.h"

#include "platform/widgets/fading_label.h"

namespace vesk {

FadingLabel *VeskText::text(const QString &text, int maxLines, std::optional<TextStyle> style)
{
    auto *label = new FadingLabel(text, maxLines);
    if (style)
        label->setFont(VeskTheme::instance().font(*style));
    return label;
}

} // namespace vesk
