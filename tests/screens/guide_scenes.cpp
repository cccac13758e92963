// Scenes of the prompt guide: each of its six pages in a wide window, and one
// page in a narrow window where the tables wrap and the page scrolls.

#include "platform/widgets/pager.h"
#include "scene_registry.h"
#include "vesk_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"

using namespace vesk;

namespace {

QWidget *guideAt(int index)
{
    auto *screen = new ChatIntroScreen;
    screen->pageController()->setCurrentPage(index);
    return screen;
}

} // namespace

VESK_SCENE("guide_page1", 1000, 700, [] { return guideAt(0); });
VESK_SCENE("guide_page2", 1000, 700, [] { return guideAt(1); });
VESK_SCENE("guide_page3", 1000, 700, [] { return guideAt(2); });
VESK_SCENE("guide_page4", 1000, 700, [] { return guideAt(3); });
VESK_SCENE("guide_page5", 1000, 700, [] { return guideAt(4); });
VESK_SCENE("guide_page6", 1000, 700, [] { return guideAt(5); });
VESK_SCENE("guide_narrow", 480, 640, [] { return guideAt(1); });
