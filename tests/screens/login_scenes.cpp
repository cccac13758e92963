// Scenes of the sign-in screens and the start-up: the login screen wide and
// narrow, registration, the error banner and refusals in Russian, the verification form with both
// labels, the password-reset dialog and a failed start-up.

#include "platform/core/errors.h"
#include "platform/widgets/outlined_text_field.h"
#include "platform/widgets/rich_link_label.h"
#include "scene_registry.h"
#include "tests/widgets/login_test_support.h"
#include "vesk_gpt_desktop/login_app.h"
#include "vesk_gpt_desktop/startup.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace vesk;
using vesk::testing::FakeSignInStack;

namespace {

// The fake sign-in service, signed in as email (or nobody), with the
// product's own title on the form.
FakeSignInStack &stackSignedIn(const QString &email = {}, bool verified = false)
{
    // The stack is a single instance shared by the scenes, so each scene passes through here
    // first, to start from a known state. The title is changed on a copy of the configuration and
    // set back as a whole, before a login screen is built.
    FakeSignInStack &stack = FakeSignInStack::instance();
    AppConfig config = AppConfig::instance();
    config.appTitle = config.loginTitle = QStringLiteral("vesk.chat");
    AppConfig::setInstance(config);
    stack.reset();
    if (!email.isEmpty()) {
        // The account may exist from an earlier scene, so it is added only when missing.
        // `verified` therefore matters only when the account is created here.
        if (!stack.service->accounts.contains(email))
            stack.addAccount(email, QStringLiteral("secret1"), verified);
        // The same password as in addAccount(), so the sign-in matches an account made here. With
        // an empty email this part is skipped and nobody is signed in.
        stack.signIn(email, QStringLiteral("secret1"));
    }
    return stack;
}

QWidget *hosted(QWidget *screen)
{
    auto *window = new QWidget;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the window the owner of the screen, so deleting the window is enough.
    layout->addWidget(screen);
    return window;
}

// Finds a widget by type and object name at any depth. The result is null when nothing matches,
// and most callers use it directly, so the names must be those the login screen gives its widgets.
template <typename T>
T *child(QWidget *root, const char *name)
{
    return root->findChild<T *>(QString::fromLatin1(name));
}

// Holds the photograph until ready() says so.
void notReadyUntil(QWidget *window, std::function<bool()> ready)
{
    window->setProperty("sceneReady", false);
    auto *poll = new QTimer(window);
    // The lambda owns `ready`, moved in, because the function's own parameter is gone by the time
    // the timer fires. The window is the context, so no tick runs after it is deleted.
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, ready = std::move(ready)] {
        if (ready()) {
            poll->stop();
            // One more turn for the last layout and paint.
            QTimer::singleShot(150, window, [window] { window->setProperty("sceneReady", true); });
        }
    });
    poll->start(30);
}

void fill(VeskLoginApp *login, const QString &email, const QString &password)
{
    child<OutlinedTextField>(login, "email")->setText(email);
    child<OutlinedTextField>(login, "password")->setText(password);
}

} // namespace

VESK_SCENE("login_wide", 1100, 720, [] {
    stackSignedIn();
    return hosted(new VeskLoginApp);
});

VESK_SCENE("login_narrow", 420, 760, [] {
    stackSignedIn();
    auto *login = new VeskLoginApp;
    // The fields exist as soon as the screen is built, so they can be filled before it has a
    // window.
    fill(login, QStringLiteral("anna@example.com"), QStringLiteral("secret1"));
    return hosted(login);
});

VESK_SCENE("login_registration", 1100, 720, [] {
    stackSignedIn();
    auto *login = new VeskLoginApp;
    auto *window = hosted(login);
    // Runs from the event loop, after the window has been returned. The mode is switched first,
    // then the form is filled and sent.
    QTimer::singleShot(0, login, [login] {
        auto *modeSwitch = child<RichLinkLabel>(login, "modeSwitch");
        // Emits the label's own signal, which stands for a click on its link without having to
        // find the link's place in the text.
        Q_EMIT modeSwitch->linkActivated();
        // The address is valid but the password is left empty, so the form has something to object
        // to.
        fill(login, QStringLiteral("new.person@example.com"), QString());
        // Validation as the person sees it after pressing the button.
        child<QAbstractButton>(login, "submit")->click();
    });
    return window;
});

VESK_SCENE("login_error_banner", 1100, 720, [] {
    FakeSignInStack &stack = stackSignedIn();
    // The account has a different password from the one typed below, so the service refuses the
    // sign-in. The check avoids adding it twice, since other scenes use the same account.
    if (!stack.service->accounts.contains(QStringLiteral("maria@example.com")))
        stack.addAccount(QStringLiteral("maria@example.com"), QStringLiteral("right-one"), true);
    auto *login = new VeskLoginApp;
    auto *window = hosted(login);
    fill(login, QStringLiteral("maria@example.com"), QStringLiteral("wrong-one"));
    QTimer::singleShot(0, login, [login] { child<QAbstractButton>(login, "submit")->click(); });
    // The refusal arrives asynchronously. Waiting for the error text alone could catch the form
    // still busy, so loading must have ended as well.
    notReadyUntil(window, [login] { return !login->error().isEmpty() && !login->isLoading(); });
    return window;
});

// A refusal in Russian, by the service's code, wrapping on a narrow window.
QWidget *refusalScene(const char *email, const char *password, bool registering, bool existing)
{
    FakeSignInStack &stack = stackSignedIn();
    const QString address = QString::fromLatin1(email);
    // With `existing` the account is there under another password, so signing in fails on the
    // password and registering fails on the address. Without it the address is left unknown to the
    // service.
    if (existing && !stack.service->accounts.contains(address))
        stack.addAccount(address, QStringLiteral("right-one"), true);
    auto *login = new VeskLoginApp;
    auto *window = hosted(login);
    // The address is captured as a QString copy. The password is captured as a bare pointer, which
    // works because the callers pass string literals, and those live as long as the program.
    QTimer::singleShot(0, login, [login, address, password, registering] {
        if (registering)
            Q_EMIT child<RichLinkLabel>(login, "modeSwitch")->linkActivated();
        fill(login, address, QString::fromLatin1(password));
        child<QAbstractButton>(login, "submit")->click();
    });
    notReadyUntil(window, [login] { return !login->error().isEmpty() && !login->isLoading(); });
    return window;
}

VESK_SCENE("login_error_unknown_user", 1100, 720,
           [] { return refusalScene("nobody@example.com", "secret1", false, false); });
// The same wrong password as in the wide banner scene, at a width of 420, where the message has to
// wrap.
VESK_SCENE("login_error_narrow", 420, 760, [] { return refusalScene("maria@example.com", "wrong-one", false, true); });
// Registers with an address that already has an account, so the refusal concerns the address and
// not the password.
VESK_SCENE("login_error_email_exists", 1100, 720,
           [] { return refusalScene("maria@example.com", "secret12", true, true); });

VESK_SCENE("login_verification_1_send", 1100, 720, [] {
    // Signed in with `verified` left at false, so the screen opens on the verification form
    // instead of the sign-in form.
    stackSignedIn(QStringLiteral("new.person@example.com"));
    return hosted(new VeskLoginApp);
});

VESK_SCENE("login_verification_2_continue", 1100, 720, [] {
    stackSignedIn(QStringLiteral("new.person@example.com"));
    auto *login = new VeskLoginApp;
    auto *window = hosted(login);
    // The auth object is shared, so the message may already count as sent. The button is clicked
    // only if it does not, because its second label stands for a different action.
    if (!VeskAppAuth::instance().verificationSent())
        QTimer::singleShot(0, login, [login] { child<QAbstractButton>(login, "verificationAction")->click(); });
    // Both conditions are needed: the message has been sent and the form is no longer busy, so the
    // second label is in place.
    notReadyUntil(window, [login] { return VeskAppAuth::instance().verificationSent() && !login->isLoading(); });
    return window;
});

VESK_SCENE("login_reset_dialog", 1100, 720, [] {
    stackSignedIn();
    auto *login = new VeskLoginApp;
    auto *window = hosted(login);
    QTimer::singleShot(0, login, [login, window] {
        child<QAbstractButton>(login, "forgotPassword")->click();
        // The click comes first, because the field belongs to the dialog it opens. The search
        // starts at the window, and if the field is not found the scene goes on without the
        // address.
        if (auto *field = window->findChild<QLineEdit *>(QStringLiteral("resetEmail")))
            field->setText(QStringLiteral("anna@example.com"));
    });
    return window;
});

VESK_SCENE("startup_failure", 1100, 720, [] {
    stackSignedIn();
    auto *window = new QWidget;
    auto *sequence = new StartupSequence(window, host::PluginRegistry::current());
    // The step is replaced before run() is queued below, so the sequence meets the failure when it
    // reaches the cloud step and no real service is called.
    sequence->overrideStep(StartupSequence::Step::cloud, []() -> QCoro::Task<> {
        throw NetworkError(QStringLiteral("The token endpoint http://127.0.0.1:8787/oauth2/token could not be "
                                          "reached: Connection refused"));
        // Never reached, but its presence makes the lambda a coroutine. Without it the exception
        // would leave the call itself, instead of being kept in the task and thrown where the task
        // is awaited.
        co_return;
    });
    // Started from the event loop, so the window has already been returned when the failure is
    // shown.
    QTimer::singleShot(0, sequence, [sequence] { sequence->run(); });
    return window;
});
