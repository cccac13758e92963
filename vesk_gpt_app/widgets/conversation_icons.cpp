/*
 * Finds the outline for a control of the conversation list and has chat_page_icons::pathIcon()
 * render it, so these icons come in the same sizes and pixel ratios as the chat page's.
 */
#include "vesk_gpt_app/widgets/conversation_icons.h"

#include "vesk_gpt_app/widgets/chat_page_icons.h"

namespace vesk::conversation_icons {
namespace {

const char *pathOf(Kind kind)
{
    switch (kind) {
    case Kind::add:
        return "M19 13h-6v6h-2v-6H5v-2h6V5h2v6h6v2z";
    case Kind::search:
        return "M15.5 14h-.79l-.28-.27C15.41 12.59 16 11.11 16 9.5 16 5.91 13.09 3 9.5 3S3 5.91 3 9.5 5.91 16 9.5 16"
               "c1.61 0 3.09-.59 4.23-1.57l.27.28v.79l5 4.99L20.49 19l-4.99-5zm-6 0C7.01 14 5 11.99 5 9.5S7.01 5 9.5 5"
               " 14 7.01 14 9.5 11.99 14 9.5 14z";
    case Kind::list:
        return "M3 18h18v-2H3v2zm0-5h18v-2H3v2zm0-7v2h18V6H3z";
    }
    // Only a value outside the enum gets here, and it yields a transparent icon.
    return "";
}

} // namespace

QIcon icon(Kind kind, const QColor &color)
{
    return chat_page_icons::pathIcon(pathOf(kind), color);
}

} // namespace vesk::conversation_icons
