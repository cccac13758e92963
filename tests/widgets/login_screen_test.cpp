// The login screen driven through its real widgets, over the real sign-in
// client on a fake network: layout by width, validation, keyboard, the
// banner, the mode switch, the verification form and the password reset.

#include "login_test_support.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/circular_progress.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/loading_button.h"
#include "platform/widgets/outlined_text_field.h"
#include "platform/widgets/rich_link_label.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_gpt_desktop/login_app.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace vesk;
using vesk::testing::FakeIdentityService;
using vesk::testing::FakeSignInStack;

namespace {

// Builds a login screen in a shown window for each test, drives it with mouse and key events, and
// judges it by its widgets and by the requests the fake service recorded. A click takes effect at
// once while the answer needs the event loop, so loading states are checked directly and outcomes
// are polled. Tests share the fake stack, this log and the sign-in singleton with its record of a
// verification e-mail already sent. init() clears the first two; tests that depend on that record
// reset it themselves.
QStringList g_authLog;
// Holds the handler that was in force before initTestCase() installed recordLog, which passes each
// message on to it so that the test output stays complete.
QtMessageHandler g_previousHandler = nullptr;
void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Wrapped so that the text is compared and not the pointer; a null category becomes an empty
    // array and simply does not match.
    if (QByteArray(context.category) == "vesk.auth")
        g_authLog.append(message);
    g_previousHandler(type, context, message);
}

// One login screen in a window of the given size.
struct Screen {
    // Declared before login, which takes it as parent. Destroying the window therefore deletes the
    // login screen too.
    QWidget window;
    VeskLoginApp *login;

    explicit Screen(QSize size = {1000, 700}) : login(new VeskLoginApp(&window))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(login);
        window.resize(size);
        window.show();
        // Tests read geometry, visibility and focus right after construction, so the window has to
        // be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Looks below the login widget by object name and type together and gives null if either does
    // not fit. The names are thus shared with the screen's code: renaming one there breaks the
    // lookup here. Asking for QWidget is enough where only visibility matters.
    template <typename T>
    T *find(const char *name) const { return login->findChild<T *>(QString::fromLatin1(name)); }
    OutlinedTextField *email() const { return find<OutlinedTextField>("email"); }
    OutlinedTextField *password() const { return find<OutlinedTextField>("password"); }
    LoadingButton *submit() const { return find<LoadingButton>("submit"); }
    QWidget *banner() const { return find<QWidget>("errorBanner"); }
    QLabel *bannerText() const { return find<QLabel>("errorText"); }
    QWidget *emailForm() const { return find<QWidget>("emailForm"); }
    QWidget *verificationForm() const { return find<QWidget>("verificationForm"); }
    LoadingButton *verificationAction() const { return find<LoadingButton>("verificationAction"); }
    RichLinkLabel *modeSwitch() const { return find<RichLinkLabel>("modeSwitch"); }
    // Searched from the window, so the overlay is found wherever in it the dialog is parented.
    // Null means that no dialog is up, which the reset test relies on.
    DialogOverlay *dialog() const { return window.findChild<DialogOverlay *>(); }

    // Keys go to the inner line edit, so each character is an edit like a person's. An empty text
    // sends no key at all and leaves the field untouched.
    void type(OutlinedTextField *field, const QString &text) { QTest::keyClicks(field->lineEdit(), text); }
    // Aims at the middle of the link's own rectangle, since a click on the text before it does not
    // switch the mode.
    void clickLink() { QTest::mouseClick(modeSwitch(), Qt::LeftButton, {}, modeSwitch()->linkRect().center()); }
};

// The underscore keeps it apart from QObject::tr, which would hide a function of the same name
// inside the test class.
QString tr_(const char *key) { return t(QString::fromUtf8(key)); }

// Counts since the last reset, so a test that sends several kinds of request can check one kind
// alone.
int countOf(const QString &method) { return FakeSignInStack::instance().service->count(method); }

} // namespace

class LoginScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
        FakeSignInStack::instance();
        // Installed for the whole run; init() only empties the list.
        g_previousHandler = qInstallMessageHandler(recordLog);
    }

    void init()
    {
        // Runs before each data row as well, so exact request counts start from zero every time.
        FakeSignInStack::instance().reset();
        g_authLog.clear();
    }

    void splitsOnlyOver600Pixels_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("panel");
        QTest::newRow("narrow phone-like") << 360 << false;
        // The line itself belongs to the narrow layout: 600 shows no panel, 601 does.
        QTest::newRow("exactly 600") << 600 << false;
        QTest::newRow("601") << 601 << true;
        QTest::newRow("wide desktop") << 1400 << true;
    }
    void splitsOnlyOver600Pixels()
    {
        QFETCH(int, width);
        QFETCH(bool, panel);
        Screen screen({width, 700});
        QWidget *logoPanel = screen.find<QWidget>("logoPanel");
        QCOMPARE(logoPanel->isVisible(), panel);
        auto *scroll = screen.find<QScrollArea>("formScroll");
        // A width of 601 cannot be halved evenly: it gives 300 and 301, hence the tolerance of one
        // pixel.
        if (panel) {
            // Half each: the panel on the left, the form on the right.
            QVERIFY(qAbs(logoPanel->width() - scroll->width()) <= 1);
            QCOMPARE(logoPanel->x(), 0);
        } else {
            QCOMPARE(scroll->width(), width);
        }
        // The form column never grows past 400 px and sits in the middle of its half.
        const QRect form(screen.submit()->mapTo(scroll, QPoint(0, 0)), screen.submit()->size());
        QVERIFY(form.width() <= metrics::formMaxWidth);
        // Compares the gaps on both sides. QRect::right() is left + width - 1, so one more is
        // taken off: a 400 px button at x = 150 in a 700 px half has right() = 549, and 700 - 549
        // - 1 = 150 matches the left gap.
        QVERIFY(qAbs((form.left() - 0) - (scroll->width() - form.right() - 1)) <= 2);
        QCOMPARE(screen.submit()->height(), 50);
        // Resizing across the line switches the panel at once.
        screen.window.resize(panel ? 500 : 900, 700);
        // Polled because the new size takes effect through events. Each row crosses 600 from its
        // own side, so both directions are covered.
        QTRY_COMPARE(logoPanel->isVisible(), !panel);
    }

    void emptyFieldsSayRequiredAndSendNothing_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("emailRequired");
        QTest::addColumn<bool>("passwordRequired");
        // Each row leaves at least one field empty, so none of them may send anything; the flags
        // say which fields must complain.
        QTest::newRow("both empty") << QString() << QString() << true << true;
        QTest::newRow("password empty") << QStringLiteral("a@b.c") << QString() << false << true;
        QTest::newRow("email empty") << QString() << QStringLiteral("pw") << true << false;
    }
    void emptyFieldsSayRequiredAndSendNothing()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, emailRequired);
        QFETCH(bool, passwordRequired);
        Screen screen;
        // For an empty value this types nothing, so the field has not been edited when the button
        // is pressed and still has to be marked.
        screen.type(screen.email(), email);
        screen.type(screen.password(), password);
        QTest::mouseClick(screen.submit(), Qt::LeftButton);
        QCOMPARE(screen.email()->errorText(), emailRequired ? tr_("required") : QString());
        QCOMPARE(screen.password()->errorText(), passwordRequired ? tr_("required") : QString());
        // Read straight after the click: validation has to stop the attempt before loading begins,
        // not end it afterwards.
        QVERIFY(!screen.login->isLoading());
        // Gives a request queued by mistake time to reach the service, because its absence cannot
        // be polled for.
        QTest::qWait(20);
        QVERIFY(FakeSignInStack::instance().service->requests.empty());
    }

    void aFieldChecksItselfOnceTouched()
    {
        Screen screen;
        // An untouched field is empty as well but must not complain yet; the error needs an edit,
        // or a submit as in the test above.
        QVERIFY(!screen.email()->hasError());
        screen.type(screen.email(), QStringLiteral("x"));
        QVERIFY(!screen.email()->hasError());
        // Takes the single character back, leaving the field empty and edited. The error has to
        // appear now, without a submit.
        QTest::keyClick(screen.email()->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(screen.email()->errorText(), tr_("required"));
        // The other field was not touched and says nothing yet.
        QVERIFY(!screen.password()->hasError());
    }

    void tabWalksTheFormAndEnterInThePasswordSubmitsAsTyped()
    {
        // The address begins with a blank and the password is nothing but blanks, so a form that
        // trimmed either would send something else.
        FakeSignInStack::instance().addAccount(QStringLiteral(" tab@b.c"), QStringLiteral("  "), false);
        Screen screen;
        // The screen puts the focus in the e-mail field by itself, and the walk below starts from
        // there.
        QTRY_VERIFY(screen.email()->lineEdit()->hasFocus());
        const QList<QWidget *> order = {screen.password()->lineEdit(), screen.submit(),
                                        screen.find<QWidget>("forgotPassword"), screen.modeSwitch()};
        for (QWidget *next : order) {
            // Sent to whichever widget has the focus, so each step starts where the last one
            // landed; a wrong stop shows at the next comparison.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // The walk ended on the mode switch, so the focus is taken back before typing.
        screen.email()->lineEdit()->setFocus();
        QTest::keyClicks(screen.email()->lineEdit(), QStringLiteral(" tab@b.c"));
        // Enter in the e-mail field moves on rather than sending half a form.
        QTest::keyClick(screen.email()->lineEdit(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), screen.password()->lineEdit());
        QTest::keyClicks(screen.password()->lineEdit(), QStringLiteral("  "));
        QTest::keyClick(screen.password()->lineEdit(), Qt::Key_Return);
        // Loading has to begin within the key press itself. The next Enter therefore arrives while
        // the first request is still unanswered.
        QVERIFY(screen.login->isLoading());
        // A second Enter while the first request runs sends nothing more.
        QTest::keyClick(screen.password()->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(!screen.login->isLoading());
        // Two presses of Enter in the password field, one request: the second is dropped, not kept
        // for later.
        QCOMPARE(countOf(QStringLiteral("signInWithPassword")), 1);
        // The first request is the sign-in; others may follow it, so the last one would be the
        // wrong one to read.
        const auto body = FakeSignInStack::instance().service->requests.front().json();
        QCOMPARE(QString::fromStdString(body["email"].get<std::string>()), QStringLiteral(" tab@b.c"));
        QCOMPARE(QString::fromStdString(body["password"].get<std::string>()), QStringLiteral("  "));
    }

    void whileLoadingOnlyTheSubmitButtonIsDisabled()
    {
        FakeSignInStack::instance().addAccount(QStringLiteral("load@b.c"), QStringLiteral("secret1"), false);
        Screen screen;
        screen.type(screen.email(), QStringLiteral("load@b.c"));
        screen.type(screen.password(), QStringLiteral("secret1"));
        QTest::mouseClick(screen.submit(), Qt::LeftButton);
        // The event loop has not run since the click, so no answer can have arrived and the
        // loading state is certain to be seen.
        QVERIFY(screen.submit()->isLoading());
        QVERIFY(!screen.submit()->isEnabled());
        QVERIFY(screen.submit()->spinner()->isVisible());
        // A person may go on typing or switch the mode during the request; the button alone is
        // blocked.
        QVERIFY(screen.email()->isEnabled());
        QVERIFY(screen.password()->isEnabled());
        QVERIFY(screen.modeSwitch()->isEnabled());
        QTRY_VERIFY(!screen.submit()->isLoading());
        // The button has to come back after the attempt, or no further one could be made.
        QVERIFY(screen.submit()->isEnabled());
    }

    void aRefusalShowsItsRussianLineUntilDismissed()
    {
        FakeSignInStack::instance().addAccount(QStringLiteral("wrong@b.c"), QStringLiteral("right1"), false);
        Screen screen;
        QVERIFY(!screen.banner()->isVisible());
        screen.type(screen.email(), QStringLiteral("wrong@b.c"));
        // The account exists with the password right1, so the service refuses the password and not
        // the address.
        screen.type(screen.password(), QStringLiteral("wrong1"));
        QTest::mouseClick(screen.submit(), Qt::LeftButton);
        QTRY_VERIFY(screen.banner()->isVisible());
        // By the service's code (INVALID_PASSWORD), not its English words.
        const QString message = t(QStringLiteral("signInError.wrongPassword"));
        QCOMPARE(screen.bannerText()->text(), message);
        QVERIFY(screen.bannerText()->wordWrap());
        // Selectable text lets a person copy the message.
        QVERIFY(screen.bannerText()->textInteractionFlags() & Qt::TextSelectableByMouse);

        // Neither a new mode nor a new attempt clears it.
        screen.clickLink();
        QCOMPARE(screen.login->mode(), AuthMode::register_);
        QVERIFY(screen.banner()->isVisible());
        QCOMPARE(screen.bannerText()->text(), message);

        // The dismiss button is the one way in this test by which the message goes.
        QTest::mouseClick(screen.find<QAbstractButton>("dismiss"), Qt::LeftButton);
        QVERIFY(!screen.banner()->isVisible());
        // The stored error must go as well, or the message could return when the screen is next
        // brought up to date.
        QCOMPARE(screen.login->error(), QString());
    }

    void aFailureThatIsNotARefusalIsOnlyLogged()
    {
        auto &stack = FakeSignInStack::instance();
        // Answers the next sign-in request in place of the account check, so no account is needed.
        // The body is valid JSON and the status is 200, but an array holds neither a sign-in nor a
        // refusal code.
        stack.service->scripted[QStringLiteral("signInWithPassword")].push_back({200, QByteArrayLiteral("[]")});
        Screen screen;
        screen.type(screen.email(), QStringLiteral("odd@b.c"));
        screen.type(screen.password(), QStringLiteral("pw-9x7!"));
        QTest::mouseClick(screen.submit(), Qt::LeftButton);
        QTRY_VERIFY(!screen.login->isLoading());
        // With no refusal to explain, the person sees no banner; the log is the only trace.
        QVERIFY(!screen.banner()->isVisible());
        const QStringList lines = g_authLog.filter(QStringLiteral("_VeskLoginAppState login error"));
        // Exactly one line: the failure is neither lost nor reported twice.
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith(QStringLiteral("_VeskLoginAppState login error FormatError")));
        // Looks through all the lines recorded from the sign-in category, not just the error line,
        // since the typed password must appear in none of them.
        for (const QString &line : g_authLog)
            QVERIFY2(!line.contains(QStringLiteral("pw-9x7!")), qPrintable(line));
    }

    void theModeSwitchChangesTextsButKeepsWhatWasTyped()
    {
        Screen screen;
        screen.type(screen.email(), QStringLiteral("keep@b.c"));
        screen.type(screen.password(), QStringLiteral("kept"));
        // Gathers what depends on the mode, so that both directions of the switch go through the
        // same checks.
        struct Expect {
            AuthMode mode;
            QString title, submit, passwordHint, lead, link;
            bool forgot;
        };
        // One click per entry, in this order: the screen starts in login, the first click leads to
        // registration and the second leads back. A third entry would have to expect registration
        // again.
        const QList<Expect> expected = {
            {AuthMode::register_, tr_("registration"), tr_("register"), tr_("createPassword"), tr_("haveAccount"),
             tr_("clickToLogin"), false},
            {AuthMode::login, QStringLiteral("vesk.test"), tr_("signin"), tr_("password"), tr_("dontHaveAccount"),
             tr_("registerNow"), true},
        };
        for (const Expect &e : expected) {
            screen.clickLink();
            QCOMPARE(screen.login->mode(), e.mode);
            QCOMPARE(screen.find<QLabel>("title")->text(), e.title);
            QCOMPARE(screen.submit()->label(), e.submit);
            QCOMPARE(screen.password()->label(), e.passwordHint);
            QCOMPARE(screen.modeSwitch()->lead(), e.lead);
            QCOMPARE(screen.modeSwitch()->link(), e.link);
            QCOMPARE(screen.find<QWidget>("forgotPassword")->isVisible(), e.forgot);
            // Checked after each switch, so text lost on the way to registration is not masked by
            // the way back.
            QCOMPARE(screen.email()->text(), QStringLiteral("keep@b.c"));
            QCOMPARE(screen.password()->text(), QStringLiteral("kept"));
        }
        // A click on the lead text is not a click on the link.
        QTest::mouseClick(screen.modeSwitch(), Qt::LeftButton, {}, QPoint(2, screen.modeSwitch()->height() / 2));
        // The loop ended in login, so a click wrongly taken for the link would show here as
        // registration.
        QCOMPARE(screen.login->mode(), AuthMode::login);
    }

    void aFailedVerificationSendingShowsWhyAndCanBeRepeated()
    {
        // init() does not clear this record. A sending in an earlier test would make the button
        // start as "continue", and nothing would be sent.
        VeskAppAuth::instance().resetVerificationSent();
        auto &stack = FakeSignInStack::instance();
        stack.addAccount(QStringLiteral("verify@b.c"), QStringLiteral("secret1"), false);
        // Signed in before the screen is built, so the verification form is there from the start.
        stack.signIn(QStringLiteral("verify@b.c"), QStringLiteral("secret1"));
        Screen screen;
        QVERIFY(screen.verificationForm()->isVisible());
        QCOMPARE(screen.verificationAction()->label(), tr_("sendEmailVerification"));

        // Holds for one request: the first press gets this refusal, the second the service's
        // ordinary answer.
        stack.service->scripted[QStringLiteral("sendOobCode")].push_back(
            FakeIdentityService::serviceError(QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER")));
        QTest::mouseClick(screen.verificationAction(), Qt::LeftButton);
        QTRY_VERIFY(screen.banner()->isVisible());
        // The service's code, told in Russian.
        QCOMPARE(screen.bannerText()->text(), tr_("signInError.tooManyAttempts"));
        QCOMPARE(screen.verificationAction()->label(), tr_("sendEmailVerification"));
        // A refused sending must not count as sent, because that record is what turns the button
        // to "continue".
        QVERIFY(!VeskAppAuth::instance().verificationSent());

        QTest::mouseClick(screen.verificationAction(), Qt::LeftButton);
        QTRY_COMPARE(screen.verificationAction()->label(), t(QStringLiteral("continue")));
        // One refused and one accepted: the repeat really went to the service.
        QCOMPARE(countOf(QStringLiteral("sendOobCode")), 2);
    }

    void registeringLeadsThroughTheVerificationForm()
    {
        // Needed for the first label below, which depends on whether an e-mail has gone out during
        // this run.
        VeskAppAuth::instance().resetVerificationSent();
        auto &stack = FakeSignInStack::instance();
        Screen screen;
        // Switches to registration; the address typed next belongs to no account, so submitting
        // has to create it.
        screen.clickLink();
        screen.type(screen.email(), QStringLiteral("new@b.c"));
        screen.type(screen.password(), QStringLiteral("secret1"));
        QTest::mouseClick(screen.submit(), Qt::LeftButton);
        QTRY_VERIFY(screen.verificationForm()->isVisible());
        // The two forms take each other's place and are not shown together.
        QVERIFY(!screen.emailForm()->isVisible());
        QCOMPARE(screen.find<FadingLabel>("verificationText")->text(), tr_("emailVerificationActions"));

        // First press sends the e-mail and turns the label to "continue" for good.
        QCOMPARE(screen.verificationAction()->label(), tr_("sendEmailVerification"));
        QTest::mouseClick(screen.verificationAction(), Qt::LeftButton);
        QTRY_COMPARE(screen.verificationAction()->label(), t(QStringLiteral("continue")));
        // Read right after the label has changed, while the sending is still the last request.
        QCOMPARE(stack.service->requests.back().json()["requestType"], "VERIFY_EMAIL");
        // "continue" before confirming: a reload, and nothing else changes.
        const int sends = countOf(QStringLiteral("sendOobCode"));
        QTest::mouseClick(screen.verificationAction(), Qt::LeftButton);
        QTRY_VERIFY(!screen.login->isLoading());
        // Lookups are counted from the start of the test, so the registration's own may be among
        // them and the bound is a minimum. The sendings, by contrast, must not change at all.
        QCOMPARE(countOf(QStringLiteral("lookup")) >= 2, true);
        QCOMPARE(countOf(QStringLiteral("sendOobCode")), sends);
        QVERIFY(screen.verificationForm()->isVisible());
        // An address that is still unconfirmed is no error, so the reload leaves no message.
        QVERIFY(!screen.banner()->isVisible());

        // Signing out from here brings the e-mail form back at once.
        QTest::mouseClick(screen.find<QAbstractButton>("logout"), Qt::LeftButton);
        QTRY_VERIFY(screen.emailForm()->isVisible());
        QVERIFY(!VeskAppAuth::instance().isAuthorized());
    }

    // The e-mail goes out once per run, whoever is signed in: the next
    // unverified person of the same run is offered "continue" straight away.
    void anotherUnverifiedPersonLaterInTheRunIsOfferedContinueAndSendsNothing()
    {
        VeskAppAuth::instance().resetVerificationSent();
        auto &stack = FakeSignInStack::instance();
        stack.addAccount(QStringLiteral("first@b.c"), QStringLiteral("secret1"), false);
        // Both people are unverified, so the second one's different label can only come from the
        // sending already done in this run.
        stack.addAccount(QStringLiteral("second@b.c"), QStringLiteral("secret2"), false);
        stack.signIn(QStringLiteral("first@b.c"), QStringLiteral("secret1"));
        Screen screen;
        QTest::mouseClick(screen.verificationAction(), Qt::LeftButton);
        QTRY_COMPARE(screen.verificationAction()->label(), t(QStringLiteral("continue")));
        QTest::mouseClick(screen.find<QAbstractButton>("logout"), Qt::LeftButton);
        QTRY_VERIFY(screen.emailForm()->isVisible());

        screen.type(screen.email(), QStringLiteral("second@b.c"));
        screen.type(screen.password(), QStringLiteral("secret2"));
        QTest::mouseClick(screen.submit(), Qt::LeftButton);
        QTRY_VERIFY(screen.verificationForm()->isVisible());
        // Confirms who is signed in; otherwise the label below could be left over from the first
        // person.
        QCOMPARE(VeskAppAuth::instance().userNotifier().value()->email, QStringLiteral("second@b.c"));
        QCOMPARE(screen.verificationAction()->label(), t(QStringLiteral("continue")));

        // Both counts are taken just before the press, because the two sign-ins have already made
        // requests of their own.
        const int sends = countOf(QStringLiteral("sendOobCode"));
        const int lookups = countOf(QStringLiteral("lookup"));
        QTest::mouseClick(screen.verificationAction(), Qt::LeftButton);
        // Waits for the new lookup itself: isLoading() would also be false if the press had done
        // nothing.
        QTRY_VERIFY(countOf(QStringLiteral("lookup")) > lookups);
        QTRY_VERIFY(!screen.login->isLoading());
        QCOMPARE(countOf(QStringLiteral("sendOobCode")), sends);
        // The reload finds the second person still unverified, so the form stays.
        QVERIFY(screen.verificationForm()->isVisible());
    }

    // The texts can be looked up while the rows are built, because initTestCase() has loaded the
    // catalogue by then.
    void resetSendsToWhatWasTypedHoweverTheDialogCloses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("viaSend");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("notice");
        QTest::newRow("typed, clicked outside") << QStringLiteral("reset@b.c") << false << true << tr_("paswordResetSent");
        QTest::newRow("typed, Send") << QStringLiteral("reset@b.c") << true << true << tr_("paswordResetSent");
        // Send is pressed on a field nobody touched: no request goes out and no notice follows,
        // which is why its text is empty.
        QTest::newRow("never typed") << QString() << true << false << QString();
        // The backspace is a marker for the test, not a text to type. An edited field counts as
        // typed even when it ends up empty, so the empty address is sent and the notice tells of
        // the failure.
        QTest::newRow("typed then deleted") << QStringLiteral("\b") << true << true << tr_("Error resetting");
    }
    void resetSendsToWhatWasTypedHoweverTheDialogCloses()
    {
        QFETCH(QString, typed);
        QFETCH(bool, viaSend);
        QFETCH(bool, sent);
        QFETCH(QString, notice);
        FakeSignInStack::instance().addAccount(QStringLiteral("reset@b.c"), QStringLiteral("secret1"), true);
        Screen screen;
        // A different address in the form behind the dialog, so that the request shows which of
        // the two fields it was taken from.
        screen.type(screen.email(), QStringLiteral("not-this@b.c"));
        QTest::mouseClick(screen.find<QWidget>("forgotPassword"), Qt::LeftButton);
        QTRY_VERIFY(screen.dialog());
        // Kept to tell this dialog from the notice that may follow it.
        DialogOverlay *dialog = screen.dialog();
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("resetEmail"));
        QVERIFY(field);
        // Types a character and removes it, which leaves the field as empty as an untouched one
        // but edited.
        if (typed == QStringLiteral("\b")) {
            QTest::keyClicks(field, QStringLiteral("x"));
            QTest::keyClick(field, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(field, typed);
        }
        // Either the Send button or a click at (3, 3), the corner of the overlay away from its
        // card; both have to end the same way.
        if (viaSend)
            QTest::mouseClick(dialog->findChild<QAbstractButton *>(QStringLiteral("resetSend")), Qt::LeftButton);
        else
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
        // The notice may come up before the next poll, so a different dialog counts as this one
        // closed just as much as none.
        QTRY_VERIFY(!screen.dialog() || screen.dialog() != dialog);

        if (!sent) {
            // Leaves 30 ms for a request or notice that should not come. The row ends here, since
            // the checks below are for rows that send.
            QTest::qWait(30);
            QCOMPARE(countOf(QStringLiteral("sendOobCode")), 0);
            QVERIFY(!screen.dialog());
            return;
        }
        QTRY_COMPARE(countOf(QStringLiteral("sendOobCode")), 1);
        const auto body = FakeSignInStack::instance().service->requests.back().json();
        QCOMPARE(body["requestType"], "PASSWORD_RESET");
        // The row with the deleted text expects an empty address in the request, not a missing
        // one.
        QCOMPARE(QString::fromStdString(body["email"].get<std::string>()), typed == QStringLiteral("\b") ? QString() : typed);
        // The outcome comes in a second dialog, once the service has answered.
        QTRY_VERIFY(screen.dialog());
        QCOMPARE(screen.dialog()->findChild<FadingLabel *>()->text(), notice);
        // The reset leaves the form alone.
        QCOMPARE(screen.email()->text(), QStringLiteral("not-this@b.c"));
        // The request runs apart from the form: no loading state and no banner, even in the row
        // where the reset fails.
        QVERIFY(!screen.login->isLoading());
        QVERIFY(!screen.banner()->isVisible());
    }
};

QTEST_MAIN(LoginScreenTest)
#include "login_screen_test.moc"
