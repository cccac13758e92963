// The application root's routing through real widgets, over the real sign-in
// client on a fake network and a loopback stand-in for the back-end: who gets
// the login screen, who the desktop shell, what a repeated decision keeps,
// and what signing out leaves.

#include "login_test_support.h"
#include "platform/widgets/side_menu.h"
#include "shell_backend_stub.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/loading_button.h"
#include "platform/widgets/outlined_text_field.h"
#include "platform/widgets/rich_link_label.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_gpt_desktop/desktop_app.h"
#include "vesk_gpt_desktop/login_app.h"
#include "vesk_gpt_desktop/root_app.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace vesk;
using vesk::testing::FakeSignInStack;
using vesk::testing::await;
using vesk::testing::ServiceRecordStub;

namespace {

// Puts the application root in a real window and reads its routing from the screen that is
// current. Tests change the sign-in through the shared fake stack or through the screens' own
// buttons, then ask the root again. The fake stack, the back-end stub, the configuration and the
// sign-in singleton outlive each test, so init() resets the stack and the one account a test
// alters. The configuration must point at the stub before a desktop shell is built, which
// initTestCase() sees to.
struct Window {
    // Has to stay declared before root, whose constructor takes its address as parent. As the
    // parent it also deletes root, which is why root is a plain pointer.
    QWidget window;
    ChatApp *root;
    Window() : root(new ChatApp(&window))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);
        window.resize(1000, 700);
        window.show();
    }
    // The cast gives null for a screen of another type, so these two accessors also answer which
    // screen is up. They look afresh at each call and hold nothing that could go stale.
    VeskLoginApp *login() const { return qobject_cast<VeskLoginApp *>(root->currentScreen()); }
    VeskDesktopApp *desktop() const { return qobject_cast<VeskDesktopApp *>(root->currentScreen()); }
    // The side menu's sign-out, once the shell has its menu.
    QWidget *signOut() const
    {
        // Null while the desktop is up but not yet showing its shell, so callers can poll this
        // until the menu is there.
        return desktop() && desktop()->shown() == VeskDesktopApp::Shown::shell
            ? desktop()->findChild<SideMenuItemButton *>(QStringLiteral("signOut"))
            : nullptr;
    }
};

FakeSignInStack &stack() { return FakeSignInStack::instance(); }

ServiceRecordStub &backend()
{
    // Built at the first call and never deleted, so its URL stays good for the whole run and it is
    // not torn down after the application object has gone.
    static ServiceRecordStub *stub = new ServiceRecordStub;
    return *stub;
}

} // namespace

class LoginRoutingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
        stack().addAccount(QStringLiteral("unverified@b.c"), QStringLiteral("secret1"), false);
        stack().addAccount(QStringLiteral("verified@b.c"), QStringLiteral("secret1"), true);
        // Copied, changed and set back whole, so the other settings keep their values.
        AppConfig config = AppConfig::instance();
        config.backendUrl = backend().url();
        AppConfig::setInstance(config);
    }

    void init()
    {
        stack().reset();
        // One test confirms this address on the service. Without this line a later test would
        // start with it verified, and signing in would lead to the desktop instead of the login
        // screen.
        stack().service->accounts[QStringLiteral("unverified@b.c")].verified = false;
    }

    // The interface speaks Russian; numbers and dates keep the formats the
    // person chose for their system.
    void textsAreRussianButFormatsStayThePersons()
    {
        // A default-constructed QLocale copies the current default, which is put back at the end
        // for the tests that follow.
        const QLocale before;
        const QLocale persons(QLocale::English, QLocale::UnitedKingdom);
        QLocale::setDefault(persons);
        {
            // The inner block destroys the window while the British locale is still the default.
            Window w;
            QVERIFY(w.login());
            QCOMPARE(w.login()->findChild<LoadingButton *>(QStringLiteral("submit"))->label(), QStringLiteral("Войти"));
            // The screen must find its Russian texts without setting the default locale. A Russian
            // default would also write the date below as 09.03.2025 rather than 09/03/2025.
            QCOMPARE(QLocale(), persons);
            QCOMPARE(QLocale().toString(QDate(2025, 3, 9), QLocale::ShortFormat), QStringLiteral("09/03/2025"));
        }
        QLocale::setDefault(before);
    }

    void theFirstFrameAlreadyRoutesByAKeptSignIn_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("mainWindow");
        // An empty address means that nobody signs in before the root is built.
        QTest::newRow("nobody") << QString() << false;
        QTest::newRow("unverified") << QStringLiteral("unverified@b.c") << false;
        QTest::newRow("verified") << QStringLiteral("verified@b.c") << true;
    }
    void theFirstFrameAlreadyRoutesByAKeptSignIn()
    {
        QFETCH(QString, email);
        QFETCH(bool, mainWindow);
        if (!email.isEmpty())
            stack().signIn(email, QStringLiteral("secret1"));
        ChatApp root;
        // Decided in the constructor: no event has to arrive first.
        QCOMPARE(qobject_cast<VeskDesktopApp *>(root.currentScreen()) != nullptr, mainWindow);
        // Checked as well as the desktop cast, since a null screen would satisfy that one in the
        // rows that expect no main window.
        QCOMPARE(qobject_cast<VeskLoginApp *>(root.currentScreen()) != nullptr, !mainWindow);
        // Searches the whole tree, so a login screen built and then hidden behind the desktop
        // would be found too.
        QCOMPARE(root.findChildren<VeskLoginApp *>().size(), mainWindow ? 0 : 1);
    }

    void theLoginScreenKeepsItsStateAcrossDecisions()
    {
        Window w;
        QCOMPARE(w.window.windowTitle(), QStringLiteral("vesk.test"));
        VeskLoginApp *login = w.login();
        QVERIFY(login);
        // Sends the link's signal without a click. It takes the form to registration, a mode that
        // a newly built screen would not be in.
        Q_EMIT login->findChild<RichLinkLabel *>(QStringLiteral("modeSwitch"))->linkActivated();
        login->findChild<OutlinedTextField *>(QStringLiteral("email"))->setText(QStringLiteral("typed@b.c"));

        // An unverified person signs in (two notifications), then reloads (one more).
        stack().signIn(QStringLiteral("unverified@b.c"), QStringLiteral("secret1"));
        await(VeskAppAuth::instance().reload());
        // The same pointer shows that the screen was not replaced; the mode and the typed text
        // show that it was not reset in place either.
        QCOMPARE(w.login(), login);
        QCOMPARE(login->mode(), AuthMode::register_);
        QCOMPARE(login->findChild<OutlinedTextField *>(QStringLiteral("email"))->text(), QStringLiteral("typed@b.c"));
        QVERIFY(login->findChild<QWidget *>(QStringLiteral("verificationForm"))->isVisible());
    }

    void confirmingTheAddressBringsTheMainWindowWhichIsBuiltAgainOnEveryNotification()
    {
        Window w;
        stack().signIn(QStringLiteral("unverified@b.c"), QStringLiteral("secret1"));
        QVERIFY(w.login());
        // Turns null when the screen is destroyed, so its end can be watched without touching a
        // deleted object.
        QPointer<VeskLoginApp> login = w.login();

        stack().service->accounts[QStringLiteral("unverified@b.c")].verified = true;
        // The change made on the service reaches the client only through a reload.
        await(VeskAppAuth::instance().reload());
        VeskDesktopApp *desktop = w.desktop();
        QVERIFY(desktop);
        QCOMPARE(desktop->baseUrl(), backend().url());
        QTRY_COMPARE(desktop->shown(), VeskDesktopApp::Shown::shell);
        // The login screen's state ends with it.
        QTRY_VERIFY(!login);

        // Same person again: the same shell, built once more per notification,
        // each build asking the back-end for the person's record.
        const int builds = desktop->buildCount();
        // Taken once the shell is shown, so that the difference below counts what the next reload
        // causes.
        const qsizetype asked = backend().requests().size();
        await(VeskAppAuth::instance().reload());
        QCOMPARE(w.desktop(), desktop);
        QCOMPARE(desktop->buildCount(), builds + 1);
        // The build is counted by the time the reload has been awaited, but its request still has
        // to travel over the loopback, hence the polling.
        QTRY_COMPARE(backend().requests().size(), asked + 1);
    }

    void signingOutFromTheMainWindowGivesAFreshLoginScreen()
    {
        Window w;
        w.login()->findChild<OutlinedTextField *>(QStringLiteral("email"))->setText(QStringLiteral("old@b.c"));
        stack().signIn(QStringLiteral("verified@b.c"), QStringLiteral("secret1"));
        QVERIFY(w.desktop());
        QTRY_VERIFY(w.signOut());

        // Cancel first: nothing happens.
        QTest::mouseClick(w.signOut(), Qt::LeftButton);
        QTRY_VERIFY(w.window.findChild<DialogOverlay *>());
        auto buttons = w.window.findChild<DialogOverlay *>()->card()->findChildren<QPushButton *>();
        // The clicks below pick buttons by position, so count and order are settled first: 0
        // cancels, 1 signs out.
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons[0]->text(), t(QStringLiteral("cancel")));
        QCOMPARE(buttons[1]->text(), t(QStringLiteral("navigation.logout")));
        QCOMPARE(w.window.findChild<DialogOverlay *>()->findChild<FadingLabel *>()->text(), t(QStringLiteral("confirmLogout")));
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        QTRY_VERIFY(!w.window.findChild<DialogOverlay *>());
        // Something that must not happen cannot be polled for, so a sign-out queued by mistake
        // gets 20 ms to arrive before the checks.
        QTest::qWait(20);
        QVERIFY(w.desktop());
        QVERIFY(VeskAppAuth::instance().isAuthorized());

        QTest::mouseClick(w.signOut(), Qt::LeftButton);
        QTRY_VERIFY(w.window.findChild<DialogOverlay *>());
        // Fetched again from the new dialog, because the buttons list belongs to the one already
        // closed.
        QTest::mouseClick(w.window.findChild<DialogOverlay *>()->card()->findChildren<QPushButton *>()[1], Qt::LeftButton);
        QTRY_VERIFY(w.login());
        QVERIFY(!VeskAppAuth::instance().isAuthorized());
        QCOMPARE(w.login()->mode(), AuthMode::login);
        QCOMPARE(w.login()->findChild<OutlinedTextField *>(QStringLiteral("email"))->text(), QString());
        QCOMPARE(w.login()->findChild<OutlinedTextField *>(QStringLiteral("password"))->text(), QString());
        QCOMPARE(w.login()->error(), QString());
    }
};

// QtTest calls initTestCase() once before everything else, and init() before each test and each
// data row.
QTEST_MAIN(LoginRoutingTest)
#include "login_routing_test.moc"
