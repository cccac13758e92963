/*
 * Makes one page widget of the shell from its index and gives it a fixed object name; only the
 * chat page takes values from the context.
 */
#include "vesk_gpt_desktop/desktop_pages.h"

#include "vesk_gpt_app/models/service_data.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_desktop/widgets/balance/balance_screen.h"
#include "vesk_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"

#include <QWidget>

namespace vesk {
namespace {

// Indexed with the same number as the switch below, so an entry and its case must move together.
const char *const kPageNames[kDesktopPageCount] = {"chatPage", "billingPage", "guidePage"};

} // namespace

QWidget *makeDesktopPage(int index, const DesktopPageContext &ctx, QWidget *parent)
{
    // Past this check index is 0, 1 or 2, so one case always sets page before it is used.
    if (index < 0 || index >= kDesktopPageCount)
        return nullptr;
    QWidget *page = nullptr;
    switch (index) {
    case 0:
        // The signed-in person's user id is the chat service's key.
        page = new VeskGptApp(VeskService{ctx.userId, ctx.baseUrl}, parent);
        break;
    case 1:
        page = new VeskBalanceScreen(parent);
        break;
    case 2:
        page = new ChatIntroScreen(parent);
        break;
    }
    page->setObjectName(QString::fromLatin1(kPageNames[index]));
    return page;
}

} // namespace vesk
