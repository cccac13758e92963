// Scenes of the desktop shell: the menu open in a wide window and compact in
// a narrow one, the sign-out question, and the error view of a failed
// service-record request.

#include "platform/widgets/side_menu.h"
#include "scene_registry.h"
#include "tests/widgets/login_test_support.h"
#include "tests/widgets/shell_backend_stub.h"
#include "vesk_gpt_desktop/desktop_app.h"
#include "vesk_gpt_desktop/widgets/sidemenu.h"

#include <QTimer>
#include <QVBoxLayout>

using namespace vesk;
using vesk::testing::FakeSignInStack;
using vesk::testing::ServiceRecordStub;

namespace {

ServiceRecordStub &backend()
{
    static ServiceRecordStub *stub = new ServiceRecordStub;
    return *stub;
}

// A verified person signed in through the fake sign-in service.
void signedIn()
{
    FakeSignInStack &stack = FakeSignInStack::instance();
    const QString email = QStringLiteral("anna@example.com");
    if (!stack.service->accounts.contains(email))
        stack.addAccount(email, QStringLiteral("secret1"), true);
    if (!VeskAppAuth::instance().isAuthorized())
        stack.signIn(email, QStringLiteral("secret1"));
}

// A window with a shell over the loopback back-end; photographed once the
// shell shows `until`, after `then` has run.
QWidget *shellWindow(VeskDesktopApp::Shown until, std::function<void(VeskDesktopApp *)> then = {})
{
    signedIn();
    auto *window = new QWidget;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *shell = new VeskDesktopApp(backend().url(), window);
    layout->addWidget(shell);
    window->setProperty("sceneReady", false);
    auto *poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [window, shell, poll, until, then = std::move(then)] {
        if (shell->shown() != until)
            return;
        poll->stop();
        if (then)
            then(shell);
        // Time for the logo look-up, the dialog and the last layout and paint.
        QTimer::singleShot(400, window, [window] { window->setProperty("sceneReady", true); });
    });
    poll->start(30);
    return window;
}

} // namespace

VESK_SCENE("shell_wide", 1100, 720, [] {
    backend().reset();
    return shellWindow(VeskDesktopApp::Shown::shell, [](VeskDesktopApp *shell) {
        // A page other than the first, so the selection is seen away from the top.
        shell->sideMenuController()->changePage(2);
    });
});

VESK_SCENE("shell_compact", 560, 720, [] {
    backend().reset();
    return shellWindow(VeskDesktopApp::Shown::shell);
});

VESK_SCENE("shell_signout_dialog", 1100, 720, [] {
    backend().reset();
    return shellWindow(VeskDesktopApp::Shown::shell, [](VeskDesktopApp *shell) {
        shell->sideMenu()->findChild<SideMenuItemButton *>(QStringLiteral("signOut"))->click();
    });
});

VESK_SCENE("shell_error", 1100, 720, [] {
    backend().reset();
    backend().script.push_back({500, R"({"detail":"Internal Server Error"})"});
    return shellWindow(VeskDesktopApp::Shown::error);
});
