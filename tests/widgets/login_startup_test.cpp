// The start-up sequence in a real window: the steps in their order, each
// finished before the next; a failed step ends the run there, is logged and
// shown with Retry, and Retry carries on from that step.

#include "login_test_support.h"
#include "platform/core/errors.h"
#include "platform/http/proxy_rules.h"
#include "platform/localization/catalogue.h"
#include "platform/localization/catalogue_root_view.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_desktop/login_app.h"
#include "vesk_gpt_desktop/root_app.h"
#include "vesk_gpt_desktop/startup.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QCoro/QCoroTimer>
#include <QMetaEnum>
#include <QtTest>

using namespace vesk;
using Step = StartupSequence::Step;
// QTest carries each data value in a QVariant, so the "fail" column needs this type registered.
// The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// Messages of the vesk.app category since the last init(), which lets a test count the log lines
// of its own run.
QStringList g_appLog;
// Filled when initTestCase() installs recordLog, which passes every message on to it so that
// normal test output is kept.
QtMessageHandler g_previousHandler = nullptr;
// Wrapping the category in a QByteArray makes the comparison one of content, not of pointers, and
// copes with a null category.
void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (QByteArray(context.category) == "vesk.app")
        g_appLog.append(message);
    g_previousHandler(type, context, message);
}

// Gives the enumerator's own name, so Step::cloud becomes "cloud"; the expected event lists below
// are spelled that way.
QString nameOf(Step step) { return QString::fromLatin1(QMetaEnum::fromType<Step>().valueToKey(int(step))); }

// A window whose start-up records, in order, when each step starts and when
// the replaced steps finish their (deliberately slow) work.
struct Startup {
    // Declared before sequence because the constructor's initialiser hands its address to the
    // StartupSequence, which must get a window that is already constructed.
    QWidget window;
    StartupSequence *sequence;
    // Holds "start X" for each step the sequence announces and "done X" only for the three
    // replaced steps. The others leave just their start.
    QStringList events;
    // Counts attempts, not runs of the whole sequence: with 2, the first run and the first retry
    // fail and the second retry gets through.
    int cloudFailuresLeft = 0;
    // What the cloud step fails with while cloudFailuresLeft lasts.
    std::function<void()> cloudFailure = [] {
        throw NetworkError(QStringLiteral("The token endpoint could not be reached"));
    };

    Startup() : sequence(new StartupSequence(&window, vesk::host::PluginRegistry::current()))
    {
        window.resize(900, 650);
        window.show();
        // Connected before any test calls run(), so the first step is recorded too.
        QObject::connect(sequence, &StartupSequence::stepStarted, sequence,
                         [this](Step step) { events << QStringLiteral("start ") + nameOf(step); });
        for (Step step : {Step::catalogue, Step::cloud, Step::signInService}) {
            // The lambda is a coroutine whose captures live in the closure, not in the coroutine
            // frame, so the closure and this Startup must both outlive the wait below.
            sequence->overrideStep(step, [this, step]() -> QCoro::Task<> {
                // The pause returns to the event loop. A sequence that failed to await the step
                // would start the next one here, and its "start" would land before this step's
                // "done".
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                if (step == Step::cloud && cloudFailuresLeft > 0) {
                    // Counted down before the call because cloudFailure leaves by throwing;
                    // afterwards the count would never drop and no retry could succeed.
                    --cloudFailuresLeft;
                    cloudFailure();
                }
                // Not reached when the cloud step throws, so a failed attempt shows as "start
                // cloud" with no "done cloud" after it.
                events << QStringLiteral("done ") + nameOf(step);
            });
        }
    }
};

} // namespace

// Qt Test runs the slots in the order declared, in one process. The log, the AppConfig and the
// catalogue are shared between them, so a test that changes one must leave it fit for the next.
class LoginStartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VeskTheme::instance().apply(*qApp);
        // Called for its side effect: building the stack sets the configuration and the current
        // plug-in registry, which every StartupSequence below is constructed with.
        vesk::testing::FakeSignInStack::instance();
        g_previousHandler = qInstallMessageHandler(recordLog);
    }

    // Qt Test calls this before each test function and each data row, so the checks for exactly
    // one failure line hold row by row.
    void init() { g_appLog.clear(); }

    void stepsRunInOrderEachAwaitedBeforeTheNext()
    {
        Startup startup;
        QSignalSpy finished(startup.sequence, &StartupSequence::finished);
        // Returns at the first suspended step, with the rest running from the event loop. That is
        // why the next check can still find no ChatApp.
        startup.sequence->run();
        // Nothing of the interface exists before the last step.
        QVERIFY(!startup.window.findChild<ChatApp *>());
        QTRY_COMPARE(finished.count(), 1);
        const QStringList expected = {
            QStringLiteral("start toolkit"),       QStringLiteral("start catalogue"), QStringLiteral("done catalogue"),
            QStringLiteral("start cloud"),         QStringLiteral("done cloud"),      QStringLiteral("start signInService"),
            QStringLiteral("done signInService"),  QStringLiteral("start authService"), QStringLiteral("start mount"),
        };
        // Compares the whole list, so a step that is missing, repeated or started too early fails
        // the test.
        QCOMPARE(startup.events, expected);
        auto *root = startup.window.findChild<CatalogueRootView *>();
        QVERIFY(root && root->isVisible());
        QVERIFY(qobject_cast<ChatApp *>(root->child()));
        // The static_cast relies on the check above, since a failing QVERIFY leaves the function
        // at once.
        QVERIFY(qobject_cast<VeskLoginApp *>(static_cast<ChatApp *>(root->child())->currentScreen()));
        QVERIFY(g_appLog.filter(QStringLiteral("failed")).isEmpty());
    }

    // The view says what failed and offers Retry only where trying again can help.
    void aFailureSaysWhatFailedAndOffersRetryOnlyWhereItHelps_data()
    {
        QTest::addColumn<std::function<void()>>("fail");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("retry");
        using Throw = std::function<void()>;
        QTest::newRow("no network") << Throw([] { throw NetworkError(QStringLiteral("refused")); })
                                    << QStringLiteral("Проверьте подключение к интернету") << true;
        QTest::newRow("time-out") << Throw([] { throw TimeoutError(TimeoutKind::Connect, 30, QStringLiteral("https://t")); })
                                  << QStringLiteral("Проверьте подключение к интернету") << true;
        // Pairs with the next row: the same exception type is told apart by its status, 503
        // offering Retry and 400 not.
        QTest::newRow("service down") << Throw([] { throw HttpStatusError(503, {}, QStringLiteral("https://t"), {}); })
                                      << QStringLiteral("Попробуйте ещё раз чуть позже") << true;
        QTest::newRow("key refused") << Throw([] { throw HttpStatusError(400, {}, QStringLiteral("https://t"), {}); })
                                     << QStringLiteral("не приняла служебную учётную запись") << false;
        QTest::newRow("settings file")
            << Throw([] { throw ConfigError(QStringLiteral("x"), QStringLiteral("VESK_CONFIG"), QStringLiteral("/etc/v.json")); })
            << QStringLiteral("Файл настроек /etc/v.json") << false;
        QTest::newRow("key file")
            << Throw([] { throw ConfigError(QStringLiteral("x"), QStringLiteral("serviceAccountFile"), QStringLiteral("/k.json")); })
            << QStringLiteral("Файл служебной учётной записи /k.json (настройка serviceAccountFile)") << false;
        // Without the third argument there is no path to show, so the message says that no file
        // was named.
        QTest::newRow("no key file named")
            << Throw([] { throw ConfigError(QStringLiteral("x"), QStringLiteral("serviceAccountFile")); })
            << QStringLiteral("не указан файл служебной учётной записи") << false;
        QTest::newRow("proxy setting")
            << Throw([] { throw ConfigError(QStringLiteral("x"), QStringLiteral("proxy"), QStringLiteral("/etc/v.json")); })
            << QStringLiteral("Параметр proxy в файле настроек /etc/v.json") << false;
        QTest::newRow("proxy refused")
            << Throw([] { throw ProxyError(QStringLiteral("The proxy http://p:3128 refused the connection")); })
            << QStringLiteral("Прокси-сервер не пропустил соединение с облачной службой") << true;
    }
    void aFailureSaysWhatFailedAndOffersRetryOnlyWhereItHelps()
    {
        // The type here must match the column's type exactly, or Qt Test aborts the fetch.
        QFETCH(std::function<void()>, fail);
        QFETCH(QString, says);
        QFETCH(bool, retry);
        Startup startup;
        startup.cloudFailuresLeft = 1;
        startup.cloudFailure = fail;
        QSignalSpy failed(startup.sequence, &StartupSequence::failed);
        startup.sequence->run();
        QTRY_COMPARE(failed.count(), 1);
        StartupFailureView *failure = startup.sequence->failureView();
        QVERIFY2(failure->explanation().contains(says), qPrintable(failure->explanation()));
        // isVisible() is true only if every parent is shown as well, so this depends on Startup
        // having shown its window.
        QCOMPARE(failure->retryButton()->isVisible(), retry);
        // Where trying again cannot help, the text must not send the user off to check the
        // connection either.
        if (!retry)
            QVERIFY(!failure->explanation().contains(QStringLiteral("интернет")));
        QCOMPARE(g_appLog.filter(QStringLiteral("main start-up step cloud failed:")).size(), 1);
    }

    // The real cloud step over settings naming a file that is not there; with
    // no catalogue read yet, its own step reads it, so the failure is told in
    // its words and never by its keys.
    void aMissingServiceAccountFileIsNamed()
    {
        Catalogue::instance().reset();
        const AppConfig before = AppConfig::instance();
        AppConfig config = before;
        config.serviceAccountFile = QStringLiteral("/nonexistent/vesk/service-account.json");
        AppConfig::setInstance(config);
        QWidget window;
        // No step is overridden here, so the real catalogue and cloud steps run.
        auto *sequence = new StartupSequence(&window, vesk::host::PluginRegistry::current());
        window.show();
        QSignalSpy failed(sequence, &StartupSequence::failed);
        sequence->run();
        QTRY_COMPARE(failed.count(), 1);
        // Put back ahead of the checks below, because a failing one returns at once and would
        // leave the bad path to later tests.
        AppConfig::setInstance(before);
        QCOMPARE(sequence->nextStep(), Step::cloud);
        QVERIFY2(sequence->failureView()->explanation().contains(config.serviceAccountFile),
                 qPrintable(sequence->failureView()->explanation()));
        QVERIFY2(sequence->failureView()->explanation().startsWith(QStringLiteral("Файл служебной учётной записи")),
                 qPrintable(sequence->failureView()->explanation()));
        QVERIFY(!sequence->failureView()->retryButton()->isVisible());
    }

    // A text field's context menu and the standard buttons speak the
    // interface's language too.
    void theToolkitsOwnTextsAreRussian()
    {
        Startup startup;
        QSignalSpy finished(startup.sequence, &StartupSequence::finished);
        startup.sequence->run();
        QTRY_COMPARE(finished.count(), 1);

        QLineEdit field;
        field.setText(QStringLiteral("x"));
        // The caller owns the menu that createStandardContextMenu() returns.
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        // Action texts can carry a mnemonic and a shortcut: "&Copy\tCtrl+C" is cut at the tab and
        // stripped of "&" to give "Copy", which can then be compared whole.
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        for (const char *english : {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"})
            QVERIFY2(!texts.contains(QString::fromLatin1(english)), qPrintable(texts.join(u", ")));
        QVERIFY2(texts.contains(QStringLiteral("Копировать")), qPrintable(texts.join(u", ")));

        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Отмена"));
    }

    void aFailedStepStopsTheRunAndRetryGoesOnFromIt()
    {
        Startup startup;
        // One failure for the first run and one for the first Retry, so the second Retry succeeds.
        startup.cloudFailuresLeft = 2;
        QSignalSpy failed(startup.sequence, &StartupSequence::failed);
        startup.sequence->run();
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(startup.events, (QStringList{QStringLiteral("start toolkit"), QStringLiteral("start catalogue"),
                                              QStringLiteral("done catalogue"), QStringLiteral("start cloud")}));
        QCOMPARE(startup.sequence->nextStep(), Step::cloud);
        StartupFailureView *failure = startup.sequence->failureView();
        QVERIFY(failure->isVisible());
        QVERIFY(failure->explanation().contains(QStringLiteral("облачной службой")));
        QCOMPARE(failure->detail(), QStringLiteral("The token endpoint could not be reached"));
        QVERIFY(!startup.window.findChild<ChatApp *>());
        const QStringList logged = g_appLog.filter(QStringLiteral("main start-up step cloud failed:"));
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged.first().contains(QStringLiteral("NetworkError")));

        // Still down: the same step fails again, nothing before it runs again.
        startup.events.clear();
        // The same failure pointer is used for both clicks, so the test relies on the view
        // outliving a retry.
        QTest::mouseClick(failure->retryButton(), Qt::LeftButton);
        // The spy counts over the whole test, so the second failure brings it to 2.
        QTRY_COMPARE(failed.count(), 2);
        QCOMPARE(startup.events, QStringList{QStringLiteral("start cloud")});

        // Back: the run carries on to the interface.
        startup.events.clear();
        QTest::mouseClick(failure->retryButton(), Qt::LeftButton);
        QTRY_VERIFY(startup.sequence->interface());
        QCOMPARE(startup.events.first(), QStringLiteral("start cloud"));
        QCOMPARE(startup.events.last(), QStringLiteral("start mount"));
        // With the events cleared before the click, this shows that the finished catalogue step
        // was not run again.
        QVERIFY(!startup.events.contains(QStringLiteral("start catalogue")));
        QTRY_VERIFY(startup.window.findChild<ChatApp *>());
    }
};

// Supplies a main() with the QApplication that the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(LoginStartupTest)
#include "login_startup_test.moc"
