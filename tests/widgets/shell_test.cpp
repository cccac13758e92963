// The desktop shell through its real widgets: the service-record request
// over real HTTP (a loopback stand-in for the back-end) decides between the
// progress indicator, the error view and the menu with its pages; the side
// menu opens and folds with the window; pages switch and keep or drop their
// state; signing out asks first; a new sign-in gets a new shell.

#include "login_test_support.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/circular_progress.h"
#include "platform/widgets/error_view.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/side_menu.h"
#include "shell_backend_stub.h"
#include "vesk_app_utils/ui/components/vesk_image.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/balance_badge.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/desktop_app.h"
#include "vesk_gpt_desktop/login_app.h"
#include "vesk_gpt_desktop/root_app.h"
#include "vesk_gpt_desktop/widgets/sidemenu.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace vesk;
using vesk::testing::FakeSignInStack;
using vesk::testing::ServiceRecordStub;
using Shown = VeskDesktopApp::Shown;
using Answer = ServiceRecordStub::Answer;

namespace {

// Holds the messages logged under "vesk.app" since the last init(). The tests compare it whole, so
// an extra entry fails them as much as a missing one.
QStringList g_appLog;
// Set in initTestCase() to the handler that was installed before; recordLog() passes every message
// on to it, so the normal test output is kept.
QtMessageHandler g_previousHandler = nullptr;
void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (QLatin1String(context.category) == QLatin1String("vesk.app"))
        g_appLog.append(message);
    g_previousHandler(type, context, message);
}

FakeSignInStack &stack() { return FakeSignInStack::instance(); }

// Created on first use, when the application already runs, and deliberately not deleted, so its
// sockets are not torn down after the application has gone. One instance also means one port,
// which the configuration set in initTestCase() relies on.
ServiceRecordStub &backend()
{
    static ServiceRecordStub *stub = new ServiceRecordStub;
    return *stub;
}

// A window holding one shell, as the root would show it.
struct Shell {
    // The window must be declared before the app pointer, since the app is constructed with it as
    // parent. The window then owns the app, so nothing here deletes it.
    QWidget window;
    VeskDesktopApp *app;
    explicit Shell(int width = 1000, QString baseUrl = backend().url())
        : app(new VeskDesktopApp(std::move(baseUrl), &window))
    {
        auto *layout = new QVBoxLayout(&window);
        // Without margins the menu and the page share the full window width, which the exact width
        // checks below depend on.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(app);
        window.resize(width, 700);
        window.show();
        // The keyboard checks read QApplication::focusWidget(), which needs an active window.
        QApplication::setActiveWindow(&window);
    }
    // Null until a first request has succeeded, because the menu is not built before that;
    // menuShown() covers this case, while item() and signOut() need the menu to be there.
    AppSideMenu *menu() const { return app->sideMenu(); }
    SideMenuItemButton *item(int index) const { return menu()->itemButtons().at(index); }
    // Sign-out is found by its object name because it sits in the footer and is not among
    // itemButtons().
    SideMenuItemButton *signOut() const { return menu()->findChild<SideMenuItemButton *>(QStringLiteral("signOut")); }
    DialogOverlay *dialog() const { return window.findChild<DialogOverlay *>(); }
    bool menuShown() const { return menu() && menu()->isVisible(); }
};

// The whole application root in a window, for what crosses the root.
struct Root {
    QWidget window;
    // The root decides between login and shell by itself, so nothing is passed in: the shell it
    // builds takes the back-end address from the configuration.
    ChatApp *root;
    Root() : root(new ChatApp(&window))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);
        window.resize(1000, 700);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // The cast gives null when another screen is current, so login() and desktop() also answer
    // which of the two is shown.
    VeskLoginApp *login() const { return qobject_cast<VeskLoginApp *>(root->currentScreen()); }
    VeskDesktopApp *desktop() const { return qobject_cast<VeskDesktopApp *>(root->currentScreen()); }
    DialogOverlay *dialog() const { return window.findChild<DialogOverlay *>(); }
};

const QString kEmail = QStringLiteral("shell@b.c");

} // namespace

// init() runs before every test and every table row, so each starts signed in, with an empty log
// and a back-end that answers with a good record at once.
class ShellTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        g_previousHandler = qInstallMessageHandler(recordLog);
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
        stack().addAccount(kEmail, QStringLiteral("secret1"), true);
        // The configuration is copied, changed and put back as a whole, so only the address
        // differs. It is needed by tests that go through Root; Shell is given the address
        // directly.
        AppConfig config = AppConfig::instance();
        config.backendUrl = backend().url();
        AppConfig::setInstance(config);
    }

    void init()
    {
        // The stub is reset here because the tests leave it holding requests or answering with
        // errors. The log is cleared last, so that messages from the sign-in do not count towards
        // a test.
        stack().reset();
        stack().signIn(kEmail, QStringLiteral("secret1"));
        backend().reset();
        g_appLog.clear();
    }

    void aFailedRequestShowsOnlyTheErrorViewUntilALaterBuildSucceeds_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("printedPart");
        // "type" is the single log entry expected and "printedPart" a piece of the text the error
        // view must show, so each row checks both what is logged and what the person reads.
        QTest::newRow("server error") << true << 500 << QByteArray(R"({"detail":"boom"})") << "HttpStatusError"
                                      << "500";
        // The status is fine in this row and the next, so the failure has to come from reading the
        // body: first a balance that is text, then an array in place of an object.
        QTest::newRow("unreadable record") << true << 200 << QByteArray(R"({"balance":"lots"})") << "FormatError"
                                           << "UserApiService";
        QTest::newRow("not an object") << true << 200 << QByteArray("[1,2]") << "FormatError" << "array";
        // Nothing is expected to listen on this port, so the connection itself fails. Status and
        // body are unused in this row.
        QTest::newRow("no server") << false << 0 << QByteArray() << "NetworkError" << "127.0.0.1:1";
    }
    void aFailedRequestShowsOnlyTheErrorViewUntilALaterBuildSucceeds()
    {
        QFETCH(bool, reachable);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, type);
        QFETCH(QString, printedPart);
        backend().fallback = Answer{status, body};
        Shell shell(1000, reachable ? backend().url() : QStringLiteral("http://127.0.0.1:1"));
        QTRY_COMPARE(shell.app->shown(), Shown::error);
        QVERIFY(shell.app->errorView()->isVisible());
        QVERIFY2(shell.app->errorView()->text().contains(printedPart), qPrintable(shell.app->errorView()->text()));
        // Neither the menu nor any page: no switching, no sign-out.
        QVERIFY(!shell.menu());
        QVERIFY(!shell.app->currentPageView());
        QCOMPARE(g_appLog, QStringList{type});
        // The remaining steps need the stub: they inspect the request it received and let it
        // answer properly, neither of which is possible at the dead address.
        if (!reachable)
            return;
        // The request went out with the person's token.
        QCOMPARE(backend().requests().size(), 1);
        QVERIFY(backend().requests()[0].head.startsWith("POST /user/service "));
        QVERIFY(backend().requests()[0].head.contains("user_token: id-"));

        // The next notification of the signed-in person builds the shell again.
        backend().fallback = Answer{};
        shell.app->rebuild();
        QTRY_COMPARE(shell.app->shown(), Shown::shell);
        QVERIFY(shell.menuShown());
        QVERIFY(!shell.app->errorView()->isVisible());
        QCOMPARE(shell.app->currentPage(), 0);
        QVERIFY(shell.app->chatPage()->isVisible());
    }

    void progressOnlyUntilTheFirstSuccessAndTheShellStaysWhileLaterRequestsRun()
    {
        backend().holding = true;
        Shell shell;
        // Waiting until the stub holds the request guarantees that the progress indicator is
        // checked while the request is really running.
        QTRY_COMPARE(backend().waiting(), 1);
        QCOMPARE(shell.app->shown(), Shown::progress);
        QVERIFY(shell.app->findChild<CircularProgress *>(QStringLiteral("shellProgress"))->isVisible());
        QVERIFY(!shell.menu());

        // release() takes the request out of the held list, so with one request running at a time
        // each later one is index 0 again.
        backend().release(0, Answer{});
        QTRY_COMPARE(shell.app->shown(), Shown::shell);
        // A QPointer turns null when its widget is deleted, so the check after the failed build
        // proves that the page was only covered, not destroyed.
        QPointer<QWidget> chat = shell.app->chatPage();
        QVERIFY(chat && chat->isVisible());
        // Every page reaches the shell's one client.
        QCOMPARE(VeskApiData::of(chat).sharedApi().get(), shell.app->api().get());

        // A later build: the menu and pages stay while it runs.
        shell.app->rebuild();
        QTRY_COMPARE(backend().waiting(), 1);
        QCOMPARE(shell.app->shown(), Shown::shell);
        QVERIFY(shell.menuShown());

        // It fails: the error view covers them, but the chat page keeps its state...
        backend().release(0, Answer{500, "{}"});
        QTRY_COMPARE(shell.app->shown(), Shown::error);
        // The menu still exists here, unlike after a failed first build, so menuShown() turns
        // false because it is hidden.
        QVERIFY(!shell.menuShown());
        QVERIFY(chat);
        // ...and while the next build runs the error stays, with no progress over it.
        shell.app->rebuild();
        QTRY_COMPARE(backend().waiting(), 1);
        QCOMPARE(shell.app->shown(), Shown::error);
        backend().release(0, Answer{});
        QTRY_COMPARE(shell.app->shown(), Shown::shell);
        // The same page object is back, so what it held before the failure is still there.
        QCOMPARE(shell.app->chatPage(), chat.data());
        QVERIFY(chat->isVisible());
    }

    void onlyTheLatestRequestDecides_data()
    {
        QTest::addColumn<bool>("olderSucceeds");
        // The rows cover both outcomes in both arrival orders; in each, the latest request must
        // win. For "older success after latest failure" the error view must stay although a good
        // record arrives later.
        QTest::addColumn<bool>("latestAnswersFirst");
        QTest::newRow("older success after latest failure") << true << true;
        QTest::newRow("older success before latest failure") << true << false;
        QTest::newRow("older failure after latest success") << false << true;
        QTest::newRow("older failure before latest success") << false << false;
    }
    void onlyTheLatestRequestDecides()
    {
        QFETCH(bool, olderSucceeds);
        QFETCH(bool, latestAnswersFirst);
        const Answer good{};
        const Answer bad{500, "{}"};
        backend().holding = true;
        Shell shell;
        // The constructor has already started one build, so this makes two requests, held in
        // order: index 0 is the older, index 1 the latest.
        shell.app->rebuild();
        QTRY_COMPARE(backend().waiting(), 2);
        QCOMPARE(shell.app->buildCount(), 2);
        const Answer older = olderSucceeds ? good : bad;
        const Answer latest = olderSucceeds ? bad : good;
        const Shown expected = olderSucceeds ? Shown::error : Shown::shell;
        if (latestAnswersFirst) {
            // Releasing index 1 leaves the older request at index 0. In the other branch the older
            // one is taken first, so the latest moves down to index 0.
            backend().release(1, latest);
            QTRY_COMPARE(shell.app->shown(), expected);
            backend().release(0, older);
        } else {
            backend().release(0, older);
            // The older answer has to be ignored, which leaves nothing to wait for. The pause
            // gives it time to arrive, and the progress indicator must still be there afterwards.
            QTest::qWait(100);
            QCOMPARE(shell.app->shown(), Shown::progress);
            backend().release(0, latest);
        }
        QTRY_COMPARE(shell.app->shown(), expected);
        // A second pause catches an older answer that arrives late and would replace the view
        // after the first check had passed.
        QTest::qWait(100);
        QCOMPARE(shell.app->shown(), expected);
        // An ignored answer leaves no trace in the log either: there is one entry when the latest
        // request failed, and none when only the older one did.
        QCOMPARE(g_appLog.size(), olderSucceeds ? 1 : 0);
    }

    void theMenuIsOpenInWideWindowsAndCompactInNarrowOnes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::newRow("wide") << 1000 << false;
        // 601 and 600 pin the limit from both sides: a window of exactly 600 already gets the
        // compact menu.
        QTest::newRow("just over the breakpoint") << 601 << false;
        QTest::newRow("at the breakpoint") << 600 << true;
        QTest::newRow("narrow") << 420 << true;
    }
    void theMenuIsOpenInWideWindowsAndCompactInNarrowOnes()
    {
        QFETCH(int, width);
        QFETCH(bool, compact);
        Shell shell(width);
        QTRY_COMPARE(shell.app->shown(), Shown::shell);
        AppSideMenu *menu = shell.menu();
        QCOMPARE(menu->objectName(), QStringLiteral("appSideMenu"));
        QTRY_COMPARE(menu->isCompact(), compact);
        QCOMPARE(menu->width(), compact ? 50 : 300);
        // The page gets exactly what the menu leaves: 1000 - 300 = 700 with the open menu, 420 -
        // 50 = 370 with the compact one.
        QTRY_COMPARE(shell.app->currentPageView()->width(), width - menu->width());
        const QStringList keys = {QStringLiteral("navigation.chat"), QStringLiteral("navigation.billing"),
                                  QStringLiteral("navigation.guide")};
        QCOMPARE(menu->itemButtons().size(), keys.size());
        for (int i = 0; i < keys.size(); ++i) {
            SideMenuItemButton *item = shell.item(i);
            QCOMPARE(item->title(), t(keys[i]));
            QCOMPARE(item->accessibleName(), t(keys[i]));
            // Only the compact menu has tooltips, while the accessible name is the title in both
            // forms.
            QCOMPARE(item->toolTip(), compact ? t(keys[i]) : QString());
            QCOMPARE(item->height(), 50);
            QCOMPARE(item->isSelected(), i == 0);
        }
        // Sign-out lives in the footer, which the compact menu leaves out.
        QCOMPARE(shell.signOut()->isVisible(), !compact);
        QCOMPARE(shell.signOut()->title(), t(QStringLiteral("navigation.logout")));
        // One logo on top: 90 x 90 in the open menu, fitted to the compact one.
        QList<VeskImage *> logos = menu->findChildren<VeskImage *>(QStringLiteral("menuLogo"));
        // The search may also return logos of a form that is not shown, so the hidden ones are
        // dropped before the count of one is checked.
        logos.removeIf([](VeskImage *logo) { return !logo->isVisible(); });
        QCOMPARE(logos.size(), 1);
        QCOMPARE(logos[0]->imageWidth(), compact ? 34.0 : 90.0);
        QCOMPARE(logos[0]->color(), VeskTheme::instance().colors().onPrimary);

        // The menu follows the window as it is resized.
        shell.window.resize(compact ? 1000 : 500, 700);
        QTRY_COMPARE(menu->isCompact(), !compact);
        QCOMPARE(menu->width(), compact ? 300 : 50);
        QCOMPARE(shell.signOut()->isVisible(), compact);
        QCOMPARE(shell.item(1)->toolTip(), compact ? QString() : t(QStringLiteral("navigation.billing")));
    }

    void theMenuIsDrawnInThePrimaryColourWithTheSelectedItemInverted()
    {
        Shell shell;
        QTRY_COMPARE(shell.app->shown(), Shown::shell);
        const ColorScheme &colors = VeskTheme::instance().colors();
        // grab() paints the menu into an image, so the pixels checked are what was really drawn.
        // Reading them at widget coordinates holds at a device pixel ratio of 1.
        const QImage picture = shell.menu()->grab().toImage();
        // Background, the selected block and an unselected item's icon.
        QCOMPARE(picture.pixelColor(2, picture.height() / 2), colors.primary);
        const QRect selected = shell.item(0)->geometry();
        QCOMPARE(picture.pixelColor(selected.right() - 20, selected.center().y()), colors.onPrimary);
        QCOMPARE(shell.item(0)->contentColor(), colors.primary);
        QCOMPARE(shell.item(1)->contentColor(), colors.onPrimary);
        // An unselected item has a fully transparent block, so the menu's own colour shows
        // through; this is the starting point for the hover check that follows.
        QCOMPARE(shell.item(1)->blockColor().alpha(), 0);
        // Under the mouse an item takes the focus colour.
        QTest::mouseMove(shell.item(1), shell.item(1)->rect().center());
        // The move reaches the item through the event loop, so the test waits for some colour
        // first and then compares the exact value, black at 12 percent.
        QTRY_VERIFY(shell.item(1)->blockColor().alpha() > 0);
        QCOMPARE(shell.item(1)->blockColor(), QColor::fromRgbF(0, 0, 0, 0.12f));
    }

    void pagesSwitchAtOnceTheChatPageStaysAndOthersAreDroppedWhenLeft()
    {
        Shell shell;
        QTRY_COMPARE(shell.app->shown(), Shown::shell);
        QPointer<QWidget> chat = shell.app->chatPage();
        QCOMPARE(shell.app->currentPageView(), chat.data());
        QCOMPARE(chat->objectName(), QStringLiteral("chatPage"));

        QTest::mouseClick(shell.item(1), Qt::LeftButton);
        // There is no wait after the click: the switch has to be complete when the click returns,
        // and the menu's controller must agree with the shell.
        QCOMPARE(shell.app->currentPage(), 1);
        QCOMPARE(shell.app->sideMenuController()->currentPage(), 1);
        QPointer<QWidget> billing = shell.app->currentPageView();
        QCOMPARE(billing->objectName(), QStringLiteral("billingPage"));
        QVERIFY(billing->isVisible());
        // The chat page is hidden but still alive, while the billing page is gone once it is left,
        // which the wait after the next click checks.
        QVERIFY(chat && !chat->isVisible());
        QVERIFY(shell.item(1)->isSelected());
        QVERIFY(!shell.item(0)->isSelected());

        QTest::mouseClick(shell.item(2), Qt::LeftButton);
        QCOMPARE(shell.app->currentPageView()->objectName(), QStringLiteral("guidePage"));
        QTRY_VERIFY(!billing);
        QPointer<QWidget> guide = shell.app->currentPageView();

        // The same item again changes nothing.
        QTest::mouseClick(shell.item(2), Qt::LeftButton);
        // The guide page must be the same object, so clicking the selected item does not rebuild
        // it and lose its state.
        QCOMPARE(shell.app->currentPageView(), guide.data());

        QTest::mouseClick(shell.item(0), Qt::LeftButton);
        QCOMPARE(shell.app->currentPageView(), chat.data());
        QTRY_VERIFY(!guide);
        QVERIFY(shell.item(0)->isSelected());

        // From the keyboard: down to the next item, Enter shows it; up and Space back.
        shell.item(0)->setFocus(Qt::TabFocusReason);
        // The arrow keys move just the focus; the page changes when Enter or Space presses the
        // focused item, hence the separate checks of focus and page.
        QTest::keyClick(shell.item(0), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(shell.item(1)));
        QTest::keyClick(shell.item(1), Qt::Key_Return);
        QTRY_COMPARE(shell.app->currentPage(), 1);
        QTest::keyClick(shell.item(1), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(shell.item(0)));
        QTest::keyClick(shell.item(0), Qt::Key_Space);
        QTRY_COMPARE(shell.app->currentPage(), 0);
        QCOMPARE(shell.app->currentPageView(), chat.data());
    }

    void signingOutAsksFirstAndOnlyConfirmingSignsOut_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("click outside") << "outside" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("confirm") << "confirm" << true;
    }
    void signingOutAsksFirstAndOnlyConfirmingSignsOut()
    {
        QFETCH(QString, how);
        QFETCH(bool, signsOut);
        Root w;
        QTRY_VERIFY(w.desktop() && w.desktop()->shown() == Shown::shell);
        // The root deletes the shell after signing out, so it is held by a QPointer, which can be
        // checked for null at the end.
        QPointer<VeskDesktopApp> desktop = w.desktop();
        auto *signOut = desktop->sideMenu()->findChild<SideMenuItemButton *>(QStringLiteral("signOut"));
        QTest::mouseClick(signOut, Qt::LeftButton);
        QTRY_VERIFY(w.dialog());
        DialogOverlay *dialog = w.dialog();
        const auto buttons = dialog->card()->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 2);
        // The order is part of the check: cancelling comes first and signing out second, and the
        // clicks below use these positions.
        QCOMPARE(buttons[0]->text(), t(QStringLiteral("cancel")));
        QCOMPARE(buttons[1]->text(), t(QStringLiteral("navigation.logout")));
        QCOMPARE(dialog->findChild<FadingLabel *>()->text(), t(QStringLiteral("confirmLogout")));

        if (how == QLatin1String("cancel"))
            QTest::mouseClick(buttons[0], Qt::LeftButton);
        else if (how == QLatin1String("outside"))
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        else if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(buttons[1], Qt::LeftButton);
        QTRY_VERIFY(!w.dialog());

        if (signsOut) {
            QTRY_VERIFY(w.login());
            QVERIFY(!VeskAppAuth::instance().isAuthorized());
            QTRY_VERIFY(!desktop);
            QCOMPARE(w.login()->mode(), AuthMode::login);
        } else {
            // The dialog has already closed; the pause gives a mistaken sign-out time to show
            // itself before the same shell is expected to be there still.
            QTest::qWait(50);
            QCOMPARE(w.desktop(), desktop.data());
            QVERIFY(VeskAppAuth::instance().isAuthorized());
            QCOMPARE(desktop->shown(), Shown::shell);
        }
    }

    void signingInAgainGivesANewShellOnTheChatPage()
    {
        Root w;
        QTRY_VERIFY(w.desktop() && w.desktop()->shown() == Shown::shell);
        QPointer<VeskDesktopApp> first = w.desktop();
        // Holding the first client keeps its memory in use, so the second shell's client cannot
        // get the same address, and the later comparison really tells old from new.
        const std::shared_ptr<VeskApi> firstApi = first->api();
        QPointer<QWidget> firstChat = first->chatPage();
        QTest::mouseClick(first->sideMenu()->itemButtons()[2], Qt::LeftButton);
        QCOMPARE(first->currentPage(), 2);

        // Re-publishing keeps the shell, its client and its page, and asks again.
        const qsizetype asked = backend().requests().size();
        // Reloading publishes the same person again. The root must keep its shell, and the shell
        // only sends a new request; page 2 stays open, as it would not in a new shell.
        testing::await(VeskAppAuth::instance().reload());
        QCOMPARE(w.desktop(), first.data());
        QCOMPARE(first->api().get(), firstApi.get());
        QCOMPARE(first->currentPage(), 2);
        QTRY_VERIFY(backend().requests().size() > asked);

        testing::await(VeskAppAuth::instance().logout());
        QTRY_VERIFY(w.login());
        QTRY_VERIFY(!first);
        // The chat page must go with its shell even though the test still holds the client: no
        // state of the first person may reach the next one.
        QTRY_VERIFY(!firstChat);

        const qsizetype before = backend().requests().size();
        stack().signIn(kEmail, QStringLiteral("secret1"));
        QTRY_VERIFY(w.desktop() && w.desktop()->shown() == Shown::shell);
        VeskDesktopApp *second = w.desktop();
        QVERIFY(second->api() != firstApi);
        // The first shell was left on page 2, so page 0 here shows that the position was not
        // carried over, in the shell or in the menu's controller.
        QCOMPARE(second->currentPage(), 0);
        QCOMPARE(second->sideMenuController()->currentPage(), 0);
        QVERIFY(second->sideMenu()->itemButtons()[0]->isSelected());
        QCOMPARE(second->currentPageView(), second->chatPage());
        QVERIFY(backend().requests().size() > before);
    }

    // The chat page's title bar shows the record the shell fetched; the chat
    // asking for billing opens the billing page as the menu would; back on
    // the chat, and after a charged reply, the record is read anew.
    void theChatShowsTheShellsBalanceAndGoesToBilling()
    {
        const auto recordWith = [](const char *balance) {
            // record() builds a new byte array on each call, so replacing the amount leaves the
            // default record alone. "150.0" occurs once in it; the price of 100.0 is not touched.
            return ServiceRecordStub::record().replace("150.0", balance);
        };
        const auto shownBalance = [](double balance) {
            return t(QStringLiteral("paid.balance")).arg(numberText(balance));
        };
        backend().fallback.body = recordWith("150.0");
        Shell shell;
        QTRY_COMPARE(shell.app->shown(), Shown::shell);
        auto *page = qobject_cast<VeskGptApp *>(shell.app->chatPage());
        QVERIFY(page);
        // The chat screen is created and loaded after the page itself, and the badge belongs to
        // it, so the badge may be fetched only after this wait.
        QTRY_VERIFY(page->state()->gate()->chatScreen() && page->state()->gate()->chatScreen()->isLoaded());
        VeskBalanceBadge *badge = page->state()->gate()->chatScreen()->balanceBadge();
        QTRY_VERIFY(badge->isVisible());
        QCOMPARE(badge->amountLabel()->text(), shownBalance(150.0));

        // This is the call the chat makes for billing. The menu's selection has to follow the
        // page, exactly as if the item had been clicked.
        page->state()->requestBilling();
        QCOMPARE(shell.app->currentPage(), 1);
        QVERIFY(shell.item(1)->isSelected());
        QVERIFY(!shell.item(0)->isSelected());

        // A top-up on the billing page; the chat reads the record on return.
        backend().fallback.body = recordWith("650.0");
        QTest::mouseClick(shell.item(0), Qt::LeftButton);
        QCOMPARE(shell.app->currentPage(), 0);
        QTRY_COMPARE(badge->amountLabel()->text(), shownBalance(650.0));

        // A completed reply was charged.
        backend().fallback.body = recordWith("649.5");
        // No page is switched this time: the refresh request alone must bring in the new record.
        // The badge pointer is still valid because the chat page outlives the visit to billing.
        page->state()->requestBalanceRefresh();
        QTRY_COMPARE(badge->amountLabel()->text(), shownBalance(649.5));
    }
};

// Supplies main() with an application object. The generated file is included after it because the
// test class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
