// Accounts end to end: the real start-up sequence, the real sign-in client
// against the Firebase Auth emulator, the service-account exchange at the
// devserver's token endpoint, the OS secret store (a private GNOME keyring)
// and the real widgets, driven with QTest.
//
// The program re-runs itself inside a private D-Bus session with an unlocked
// keyring, so a kept sign-in really goes through the Secret Service; one test
// starts it once more as "the next run" of the application.

#include "accounts_emulator.h"
#include "platform/core/errors.h"
#include "platform/firebase_auth/auth_errors.h"
#include "platform/firebase_auth/firebase_auth.h"
#include "platform/host/host.h"
#include "platform/localization/catalogue.h"
#include "platform/localization/catalogue_root_view.h"
#include "platform/plugins/plugins.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/loading_button.h"
#include "platform/widgets/outlined_text_field.h"
#include "platform/widgets/rich_link_label.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "platform/widgets/side_menu.h"
#include "vesk_gpt_desktop/desktop_app.h"
#include "vesk_gpt_desktop/firebase/vesk_firebase_app.h"
#include "vesk_gpt_desktop/login_app.h"
#include "vesk_gpt_desktop/root_app.h"
#include "vesk_gpt_desktop/services/app_auth.h"
#include "vesk_gpt_desktop/startup.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

using namespace vesk;
namespace emu = vesk::testing::emulator;

namespace {

QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;
void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(QString::fromLatin1(context.category) + QStringLiteral(": ") + message);
    g_previousHandler(type, context, message);
}

QString tr_(const char *key) { return t(QString::fromUtf8(key)); }

const QString kPassword = QStringLiteral("e2e-Pass-1");

// The application as the launcher runs it: a window, the native plug-ins in
// their registry, and the start-up sequence filling the window's view.
struct App {
    QWidget window;
    host::PluginRegistry registry;
    StartupSequence *sequence;

    App() : sequence(nullptr)
    {
        registerNativePlugins(registry);
        window.resize(1000, 720);
        window.show();
        sequence = new StartupSequence(&window, &registry);
    }

    ChatApp *root() const { return window.findChild<ChatApp *>(); }
    VeskLoginApp *login() const { return root() ? qobject_cast<VeskLoginApp *>(root()->currentScreen()) : nullptr; }
    VeskDesktopApp *desktop() const
    {
        return root() ? qobject_cast<VeskDesktopApp *>(root()->currentScreen()) : nullptr;
    }
    // The side menu's sign-out, once the devserver has handed out the person's record.
    QWidget *signOut() const
    {
        VeskDesktopApp *shell = desktop();
        return shell && shell->shown() == VeskDesktopApp::Shown::shell
            ? shell->findChild<SideMenuItemButton *>(QStringLiteral("signOut"))
            : nullptr;
    }
    DialogOverlay *dialog() const { return window.findChild<DialogOverlay *>(); }
};

template <typename T>
T *in(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}

// The "next run": the whole start-up in a fresh process, reporting what the
// first frame showed. Exit status 0 when it matched VESK_E2E_EXPECT_EMAIL.
int nextRun(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    App app;
    QObject::connect(app.sequence, &StartupSequence::failed, &qapp, [](auto, const QString &error) {
        std::fprintf(stderr, "next run: start-up failed: %s\n", qPrintable(error));
        QCoreApplication::exit(2);
    });
    QObject::connect(app.sequence, &StartupSequence::finished, &qapp, [&app] {
        ChatApp *root = app.root();
        const bool loginEverMade = root && !root->findChildren<VeskLoginApp *>().isEmpty();
        QString shown = root && root->currentScreen() ? QString::fromLatin1(root->currentScreen()->metaObject()->className())
                                                      : QStringLiteral("nothing");
        QString email;
        if (app.desktop() && VeskAppAuth::instance().userNotifier().value())
            email = VeskAppAuth::instance().userNotifier().value()->email;
        std::printf("first frame: %s %s%s\n", qPrintable(shown), qPrintable(email),
                    loginEverMade ? " (a login screen was made)" : "");
        const bool ok = app.desktop() && !loginEverMade && email == qEnvironmentVariable("VESK_E2E_EXPECT_EMAIL");
        QCoreApplication::exit(ok ? 0 : 1);
    });
    app.sequence->run();
    return qapp.exec();
}

} // namespace

class AccountsE2ETest : public QObject {
    Q_OBJECT

    std::unique_ptr<App> app_;
    std::unique_ptr<emu::TcpRelay> relay_;
    QTemporaryDir scratch_;

    VeskLoginApp *login() const { return app_->login(); }
    void type(const char *field, const QString &text)
    {
        auto *f = in<OutlinedTextField>(login(), field);
        f->lineEdit()->clear();
        QTest::keyClicks(f->lineEdit(), text);
    }
    void submit() { QTest::mouseClick(in<LoadingButton>(login(), "submit"), Qt::LeftButton); }

    bool relayOn_ = false;

    // Every test but the first starts here, so that each runs alone as well
    // as after the others: an App at its login screen, in login mode, with
    // nobody signed in. The App is made the first time one is needed, with
    // the token endpoint reachable.
    [[nodiscard]] bool atLoginScreen()
    {
        if (!app_) {
            if (!relayOn_)
                relayOn_ = relay_->listen();
            app_ = std::make_unique<App>();
            app_->sequence->run();
        } else if (VeskAppAuth::instance().isAuthorized()) {
            testing::await(VeskAppAuth::instance().logout());
        }
        if (!QTest::qWaitFor([&] { return login() != nullptr; }, 30000))
            return false;
        while (DialogOverlay *dialog = app_->dialog()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            if (!QTest::qWaitFor([&] { return app_->dialog() != dialog; }, 5000))
                return false;
        }
        if (login()->mode() != AuthMode::login)
            QTest::mouseClick(in<RichLinkLabel>(login(), "modeSwitch"), Qt::LeftButton, {},
                              in<RichLinkLabel>(login(), "modeSwitch")->linkRect().center());
        return login()->mode() == AuthMode::login && login()->isVisible();
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QStringList missing = [] {
            QStringList out;
            for (const char *name : {"FIREBASE_AUTH_EMULATOR_HOST", "VESK_DEVSERVER_URL", "VESK_CONFIG"})
                if (qEnvironmentVariableIsEmpty(name))
                    out << QString::fromLatin1(name);
            return out;
        }();
        if (!missing.isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 not set: run the e2e tests through the local stack "
                                            "(scripts/stack with -- ctest -L e2e)")
                                 .arg(missing.join(QStringLiteral(", ")))));
        if (qEnvironmentVariable("VESK_IN_KEYRING_SESSION") != QLatin1String("1"))
            QFAIL("not inside the private keyring session (tests/unit/accounts_keyring_session.sh)");
        g_previousHandler = qInstallMessageHandler(recordLog);
        emu::clearAccounts();

        // The token endpoint behind a relay that is off at first: the
        // service-account document names the relay's port.
        const QString document = AppConfig::instance().serviceAccountFile;
        QFile file(document);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(document));
        QJsonObject creds = QJsonDocument::fromJson(file.readAll()).object();
        const QUrl tokenUri(creds.value(QStringLiteral("token_uri")).toString());
        relay_ = std::make_unique<emu::TcpRelay>(quint16(tokenUri.port()));
        QUrl relayed = tokenUri;
        relayed.setPort(relay_->port());
        creds.insert(QStringLiteral("token_uri"), relayed.toString());
        QFile copy(scratch_.filePath(QStringLiteral("service-account.json")));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        copy.write(QJsonDocument(creds).toJson());
        copy.close();
        AppConfig config = AppConfig::instance();
        config.serviceAccountFile = copy.fileName();
        AppConfig::setInstance(config);
    }

    void startUpFailsWhileTheTokenEndpointIsDownAndRetryCarriesOnOnceItIsBack()
    {
        // The relay cannot go off again once on, and the start-up runs once per process.
        if (app_ || relayOn_)
            QSKIP("needs the first start-up of the process: run it first or alone");
        app_ = std::make_unique<App>();
        QSignalSpy started(app_->sequence, &StartupSequence::stepStarted);
        QSignalSpy failed(app_->sequence, &StartupSequence::failed);
        app_->sequence->run();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
        const auto startedSteps = [&] {
            QList<StartupSequence::Step> out;
            for (const auto &args : started)
                out << args[0].value<StartupSequence::Step>();
            started.clear();
            return out;
        };
        using S = StartupSequence::Step;
        QCOMPARE(startedSteps(), (QList<S>{S::toolkit, S::catalogue, S::cloud}));
        StartupFailureView *failure = app_->sequence->failureView();
        QVERIFY(failure->isVisible());
        QVERIFY(failure->retryButton()->isVisible());
        QVERIFY(!failure->explanation().isEmpty());
        QVERIFY(!app_->root());
        QCOMPARE(g_log.filter(QStringLiteral("main start-up step cloud failed:")).size(), 1);

        // Retry while still down: the same step, and only it, fails again.
        QTest::mouseClick(failure->retryButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 30000);
        QCOMPARE(startedSteps(), QList<S>{S::cloud});

        // The endpoint is back: the sequence goes on to the login screen.
        relayOn_ = relay_->listen();
        QVERIFY(relayOn_);
        QTest::mouseClick(failure->retryButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(login(), 30000);
        QCOMPARE(startedSteps(), (QList<S>{S::cloud, S::signInService, S::authService, S::mount}));
        QCOMPARE(app_->window.windowTitle(), AppConfig::instance().appTitle);
        QVERIFY(login()->isVisible());
    }

    void emptyFieldsSayRequiredAndNothingIsSent()
    {
        QVERIFY(atLoginScreen());
        type("email", QString());
        type("password", QString());
        submit();
        QCOMPARE(in<OutlinedTextField>(login(), "email")->errorText(), tr_("required"));
        QCOMPARE(in<OutlinedTextField>(login(), "password")->errorText(), tr_("required"));
        QVERIFY(!login()->isLoading());
        QVERIFY(!VeskAppAuth::instance().isAuthorized());
    }

    // Each refusal the sign-in service really sends, provoked from the
    // emulator through the login screen, reads as its Russian line; the
    // service's own English text never shows.
    void signInRefusalsReadInRussian_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("account"); // "none", "existing": the address typed
        QTest::addColumn<QString>("email");   // typed as is when not empty
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("offline"); // the service unreachable
        QTest::addColumn<QStringList>("lines"); // the catalogue keys that may answer
        const QStringList wrongPassword{QStringLiteral("signInError.wrongPassword"),
                                        QStringLiteral("signInError.wrongCredentials")};
        QTest::newRow("bad e-mail") << false << "none" << "not-an-address" << kPassword << false
                                    << QStringList{QStringLiteral("signInError.invalidEmail")};
        QTest::newRow("unknown user") << false << "none" << "" << kPassword << false
                                      << QStringList{QStringLiteral("signInError.userNotFound"),
                                                     QStringLiteral("signInError.wrongCredentials")};
        QTest::newRow("wrong password") << false << "existing" << "" << "not-the-password" << false << wrongPassword;
        QTest::newRow("weak password") << true << "none" << "" << "123" << false
                                       << QStringList{QStringLiteral("signInError.weakPassword")};
        QTest::newRow("already registered") << true << "existing" << "" << kPassword << false
                                            << QStringList{QStringLiteral("signInError.emailExists")};
        QTest::newRow("no network") << false << "existing" << "" << kPassword << true
                                    << QStringList{QStringLiteral("signInError.network")};
    }
    void signInRefusalsReadInRussian()
    {
        QFETCH(bool, registering);
        QFETCH(QString, account);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, offline);
        QFETCH(QStringList, lines);
        QVERIFY(atLoginScreen());
        if (email.isEmpty())
            email = emu::uniqueEmail("refused");
        if (account == QLatin1String("existing"))
            emu::createAccount(email, kPassword, true);
        if (registering)
            QTest::mouseClick(in<RichLinkLabel>(login(), "modeSwitch"), Qt::LeftButton, {},
                              in<RichLinkLabel>(login(), "modeSwitch")->linkRect().center());
        QCOMPARE(login()->mode(), registering ? AuthMode::register_ : AuthMode::login);

        firebase::FirebaseAuth *auth = firebase::FirebaseAuth::instance();
        const QString emulatorHost = emu::host();
        std::unique_ptr<QTcpServer> closed;
        if (offline) {
            // A port that was just free and is closed again: the connection is refused.
            closed = std::make_unique<QTcpServer>();
            QVERIFY(closed->listen(QHostAddress::LocalHost));
            const quint16 port = closed->serverPort();
            closed->close();
            auth->useAuthEmulator(QStringLiteral("127.0.0.1:%1").arg(port));
        }
        const auto restore = qScopeGuard([&] {
            if (offline)
                auth->useAuthEmulator(emulatorHost);
        });
        type("email", email);
        type("password", password);
        submit();
        QTRY_VERIFY_WITH_TIMEOUT(!login()->error().isEmpty(), 20000);
        QTRY_VERIFY(!login()->isLoading());
        QVERIFY(!VeskAppAuth::instance().isAuthorized());

        auto *banner = in<QWidget>(login(), "errorBanner");
        auto *text = in<QLabel>(login(), "errorText");
        QVERIFY(banner->isVisible());
        QCOMPARE(text->text(), login()->error());
        QStringList expected;
        for (const QString &key : lines)
            expected << tr_(key.toUtf8().constData());
        QVERIFY2(expected.contains(text->text()), qPrintable(text->text()));
        // Long lines wrap inside the form rather than run past it.
        QVERIFY(text->wordWrap());
        QVERIFY2(text->width() <= banner->width(), qPrintable(QString::number(text->width())));
        QTest::mouseClick(in<QAbstractButton>(login(), "dismiss"), Qt::LeftButton);
        QVERIFY(!banner->isVisible());
        for (const QString &line : g_log)
            QVERIFY2(!line.contains(QStringLiteral("not-the-password")), qPrintable(line));
    }

    // The codes the emulator cannot be made to send, and one the app does not
    // know: the line follows the code; an unknown code shows the service's text.
    void everyKnownCodeHasItsLineAndAnUnknownOneTheServicesText_data()
    {
        QTest::addColumn<QString>("serviceText");
        QTest::addColumn<QString>("line"); // catalogue key; empty: the service's own text
        QTest::newRow("too many attempts") << "TOO_MANY_ATTEMPTS_TRY_LATER" << "signInError.tooManyAttempts";
        QTest::newRow("reset limit") << "RESET_PASSWORD_EXCEED_LIMIT" << "signInError.tooManyAttempts";
        QTest::newRow("user not found") << "USER_NOT_FOUND" << "signInError.userNotFound";
        QTest::newRow("weak, with detail") << "WEAK_PASSWORD : Password should be at least 6 characters"
                                           << "signInError.weakPassword";
        QTest::newRow("disabled") << "USER_DISABLED" << "signInError.userDisabled";
        QTest::newRow("expired") << "TOKEN_EXPIRED" << "signInError.signInAgain";
        QTest::newRow("network") << "NETWORK_REQUEST_FAILED : Connection refused" << "signInError.network";
        QTest::newRow("unknown") << "SOMETHING_NEW : with a detail" << "";
    }
    void everyKnownCodeHasItsLineAndAnUnknownOneTheServicesText()
    {
        QFETCH(QString, serviceText);
        QFETCH(QString, line);
        const AuthError error = firebase::authErrorFromServiceText(serviceText);
        const QString shown = signInErrorText(error);
        if (line.isEmpty()) {
            QCOMPARE(shown, error.message());
            QVERIFY(shown.contains(QStringLiteral("with a detail")));
        } else {
            QCOMPARE(shown, tr_(line.toUtf8().constData()));
            QVERIFY(shown != line);
        }
    }

    // The sign-in screens' own words come from the catalogue.
    void theSignInScreensLiteralsAreRussian()
    {
        for (const char *key : {"continue", "Enter your email", "Send", "no session"}) {
            const QString text = tr_(key);
            QVERIFY2(text != QString::fromUtf8(key), key);
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]"))), qPrintable(text));
        }
        QVERIFY(atLoginScreen());
        QTest::mouseClick(in<QWidget>(login(), "forgotPassword"), Qt::LeftButton);
        QTRY_VERIFY(app_->dialog());
        DialogOverlay *dialog = app_->dialog();
        QCOMPARE(dialog->findChild<QAbstractButton *>(QStringLiteral("resetSend"))->text(), tr_("Send"));
        QStringList labels;
        for (auto *label : dialog->findChildren<QLabel *>())
            labels << label->text();
        QVERIFY2(labels.contains(tr_("Enter your email")), qPrintable(labels.join(QStringLiteral(" | "))));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!app_->dialog());
    }

    void resetWithAnAddressTypedThenClickedAwayReachesTheService()
    {
        QVERIFY(atLoginScreen());
        const QString email = emu::uniqueEmail("reset");
        emu::createAccount(email, kPassword, true);
        QTest::mouseClick(in<QWidget>(login(), "forgotPassword"), Qt::LeftButton);
        QTRY_VERIFY(app_->dialog());
        DialogOverlay *dialog = app_->dialog();
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("resetEmail")), email);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_VERIFY_WITH_TIMEOUT(app_->dialog() && app_->dialog() != dialog, 20000);
        QCOMPARE(app_->dialog()->findChild<FadingLabel *>()->text(), tr_("paswordResetSent"));
        const QList<emu::OobCode> codes = emu::oobCodes(email);
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes.first().requestType, QStringLiteral("PASSWORD_RESET"));
        QTest::keyClick(app_->dialog(), Qt::Key_Escape);
        QTRY_VERIFY(!app_->dialog());
    }

    void registerVerifyContinueAndSignOut()
    {
        QVERIFY(atLoginScreen());
        const QString email = emu::uniqueEmail("register");
        QVERIFY(!VeskAppAuth::instance().verificationSent());
        QTest::mouseClick(in<RichLinkLabel>(login(), "modeSwitch"), Qt::LeftButton, {},
                          in<RichLinkLabel>(login(), "modeSwitch")->linkRect().center());
        QCOMPARE(login()->mode(), AuthMode::register_);
        type("email", email);
        type("password", kPassword);
        QTest::keyClick(in<OutlinedTextField>(login(), "password")->lineEdit(), Qt::Key_Return);

        // The new account is unverified: the same screen, now the verification form.
        QPointer<VeskLoginApp> screen = login();
        QTRY_VERIFY_WITH_TIMEOUT(in<QWidget>(screen, "verificationForm")->isVisible(), 20000);
        QCOMPARE(login(), screen.data());
        auto *action = in<LoadingButton>(screen, "verificationAction");
        QCOMPARE(action->label(), tr_("sendEmailVerification"));

        QTest::mouseClick(action, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(action->label(), tr_("continue"), 20000);
        QTRY_VERIFY(!screen->isLoading());
        QList<emu::OobCode> codes = emu::oobCodes(email);
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes.first().requestType, QStringLiteral("VERIFY_EMAIL"));

        // "continue" before the link was followed: reloaded, nothing changes.
        QTest::mouseClick(action, Qt::LeftButton);
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(login(), screen.data());
        QVERIFY(!in<QWidget>(screen, "errorBanner")->isVisible());

        // The person follows the link; "continue" now brings the main window.
        QCOMPARE(emu::applyOob(codes.first().oobCode), 200);
        QTest::mouseClick(action, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(app_->desktop(), 20000);
        QCOMPARE(VeskAppAuth::instance().userNotifier().value()->email, email);
        // The devserver hands out the new person's record: the menu and the chat page.
        QTRY_VERIFY_WITH_TIMEOUT(app_->signOut(), 20000);
        QCOMPARE(app_->desktop()->currentPage(), 0);
        QTRY_VERIFY(!screen);

        // Signing out from the main window: a login screen in login mode, empty.
        QTest::mouseClick(app_->signOut(), Qt::LeftButton);
        QTRY_VERIFY(app_->dialog());
        QTest::mouseClick(app_->dialog()->card()->findChildren<QPushButton *>().last(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(login(), 20000);
        QCOMPARE(login()->mode(), AuthMode::login);
        QCOMPARE(in<OutlinedTextField>(login(), "email")->text(), QString());
        QCOMPARE(in<OutlinedTextField>(login(), "password")->text(), QString());
        QVERIFY(!VeskAppAuth::instance().isAuthorized());
    }

    void aKeptSignInRoutesTheFirstFrameOfTheNextRun()
    {
        QVERIFY(atLoginScreen());
        const QString email = emu::uniqueEmail("kept");
        emu::createAccount(email, kPassword, true);
        type("email", email);
        type("password", kPassword);
        submit();
        QTRY_VERIFY_WITH_TIMEOUT(app_->desktop(), 20000);
        // The back-end token comes from the sign-in just made.
        QVERIFY(testing::await(VeskAppAuth::instance().authToken()).has_value());
        for (const QString &line : g_log)
            QVERIFY2(!line.contains(kPassword), qPrintable(line));

        // The sign-in is written to the keyring behind the person's back; the
        // next run reads it only once that is done.
        QTRY_VERIFY(!VeskFirebaseApp::instance().auth()->isKeepingSignIn());
        QProcess next;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESK_E2E_EXPECT_EMAIL"), email);
        next.setProcessEnvironment(env);
        next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        next.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--next-run")});
        QVERIFY(next.waitForFinished(60000));
        const QString said = QString::fromUtf8(next.readAllStandardOutput()).trimmed();
        QVERIFY2(next.exitStatus() == QProcess::NormalExit && next.exitCode() == 0, qPrintable(said));
        QCOMPARE(said, QStringLiteral("first frame: vesk::VeskDesktopApp %1").arg(email));

        // Signed out, the next run starts at the login screen again.
        QTRY_VERIFY_WITH_TIMEOUT(app_->signOut(), 20000);
        QTest::mouseClick(app_->signOut(), Qt::LeftButton);
        QTRY_VERIFY(app_->dialog());
        QTest::mouseClick(app_->dialog()->card()->findChildren<QPushButton *>().last(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(login(), 20000);
        QTRY_VERIFY(!VeskFirebaseApp::instance().auth()->isKeepingSignIn());
        next.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--next-run")});
        QVERIFY(next.waitForFinished(60000));
        QCOMPARE(next.exitCode(), 1);
        QVERIFY(QString::fromUtf8(next.readAllStandardOutput()).startsWith(QStringLiteral("first frame: vesk::VeskLoginApp")));
    }

    void cleanupTestCase()
    {
        app_.reset();
        relay_.reset();
    }
};

int main(int argc, char **argv)
{
    // The kept sign-in needs a Secret Service: run again inside a private one.
    if (qEnvironmentVariable("VESK_IN_KEYRING_SESSION") != QLatin1String("1")) {
        const QByteArray wrapper =
            qEnvironmentVariable("VESK_SOURCE_DIR").toLocal8Bit() + "/tests/unit/accounts_keyring_session.sh";
        if (qEnvironmentVariableIsSet("VESK_SOURCE_DIR") && ::access(wrapper.constData(), X_OK) == 0) {
            std::vector<char *> args{const_cast<char *>(wrapper.constData())};
            for (int i = 0; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            ::execv(wrapper.constData(), args.data());
            std::perror("accounts_e2e_test: cannot start the keyring session");
            return 2;
        }
    }
    if (argc > 1 && qstrcmp(argv[argc - 1], "--next-run") == 0)
        return nextRun(argc - 1, argv);
    QApplication app(argc, argv);
    AccountsE2ETest test;
    return QTest::qExec(&test, argc, argv);
}

#include "accounts_e2e_test.moc"
