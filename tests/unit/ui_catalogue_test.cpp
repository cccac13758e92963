// The text catalogue: how keys resolve, what a missing key gives and logs,
// how a broken file is reported, and that the shipped ru.json covers every
// key the screens use.

#include "platform/core/errors.h"
#include "platform/localization/catalogue.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using vesk::Catalogue;

namespace {

// Collects the l10n warnings written while it lives.
class L10nLog {
public:
    // Starting empties the shared list, so lines from an earlier log are gone. The handler in
    // place is kept for the destructor to restore, which means that logs have to end in the
    // reverse order of their creation.
    L10nLog()
    {
        lines().clear();
        previous_ = qInstallMessageHandler(&L10nLog::handle);
    }
    ~L10nLog() { qInstallMessageHandler(previous_); }
    // The list is static because Qt's handler is a plain function that receives no object to store
    // the lines in.
    static QStringList &lines()
    {
        static QStringList collected;
        return collected;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Takes warnings of this one category. Other messages are dropped while the log lives, as
        // they are not passed on to previous_.
        if (type == QtWarningMsg && QByteArray(context.category) == "vesk.l10n")
            lines().append(message);
    }
    QtMessageHandler previous_;
};

// Each member serves a rule: "billing.title" exists both as a flat name and as a nested path,
// "obj" is a path that ends on an object, and "number" is a value that is not text.
const QByteArray kFixture = R"({
  "plain": "Простой",
  "billing.title": "Верхний уровень",
  "billing": {"title": "Вложенный", "deep": {"er": "Глубже"}, "obj": {"x": "y"}},
  "a": {"b": "Эй-би"},
  "Error resetting": "Сброс не удался",
  "Сумма": "Сумма платежа",
  "number": 5
})";

// Every key the screens look up, and the transaction types the back-end sends.
const char *const kShippedKeys[] = {
    "keeping.stop",
    "keeping.stopHint",
    "keeping.replyStopped",
    "keeping.replyInterrupted",
    "keeping.replyFailed",
    "keeping.movedAside",
    "keeping.newerSchema",
    "keeping.unavailable",
    "keeping.unavailableForeignOwner",
    "keeping.unavailableOpenToOthers",
    "keeping.unavailableSymlink",
    "keeping.readOnly",
    "keeping.notSaved",
    "keeping.notSavedNoSpace",
    "keeping.notSavedNoAccess",
    "keeping.notSavedDamaged",
    "keeping.menu",
    "keeping.keepOnThisComputer",
    "keeping.deleteAll",
    "keeping.confirmDeleteAll",
    "keeping.deleteAllConfirm",
    "keeping.exportTitle",
    "keeping.exported",
    "keeping.exportFailed",
    "navigation.chat",
    "navigation.billing",
    "navigation.guide",
    "navigation.logout",
    "confirmLogout",
    "cancel",
    "registration",
    "dismiss",
    "email",
    "password",
    "createPassword",
    "signin",
    "register",
    "forgotPassword",
    "dontHaveAccount",
    "registerNow",
    "haveAccount",
    "clickToLogin",
    "required",
    "emailVerificationActions",
    "sendEmailVerification",
    "logout",
    "paswordResetSent",
    "Error resetting",
    "app.hostHint",
    "app.apiKeyHint",
    "app.save",
    "app.required",
    "chatScreenTitle",
    "chatWelcome",
    "app.promptMessageEmpty",
    "sorryErrorOccur",
    "msg.inContext",
    "msg.notInContext",
    "you",
    "assitant",
    "copyComplete",
    "promtHint",
    "chatSettingsScreenTitle",
    "save",
    "answerLength",
    "answerLengthEditHint",
    "temperatureEdit",
    "temperatureEditHint",
    "advanced",
    "presencePenalty",
    "presencePenaltyEditHint",
    "frequencyPenalty",
    "frequencyPenaltyEditHint",
    "modelChoice.title",
    "modelChoice.hint",
    "modelChoice.withPrices",
    "modelChoice.pickerHint",
    "modelChoice.pickerName",
    "modelChoice.fellBack",
    "estimate.line",
    "estimate.lineNoPrice",
    "estimate.tokensOne",
    "estimate.tokensFew",
    "estimate.tokensMany",
    "estimate.how",
    "estimate.priceHow",
    "estimate.newConversation",
    "estimate.leaveOlderOut",
    "paid.failure.modelNotInPlan",
    "billing.title",
    "billing.balance",
    "billing.details",
    "billing.ratesInfo",
    "billing.subscription",
    "billing.generationPricing",
    "billing.ratePlan",
    "billing.ratePrice",
    "billing.expireAt",
    "billing.subscribe",
    "billing.rub",
    "pay.topUp",
    "billing.subscribeRate",
    "billing.billingRules",
    "model",
    "gpt.inPrice",
    "gpt.outPrice",
    "gpt.maxTokens",
    "gpt.comment",
    "pay.enterTopUpAmount",
    "Сумма",
    "pay.createBill",
    "pay.onpayPaymentDescription",
    "pay.goToPayment",
    "back",
    "next",
    "intro.chatContext",
    "intro.userPrompt",
    "intro.wrose",
    "intro.better",
    "subscription",
    "top_up",
    "chat_usage",
    "refund",
    "bonus",
    "proxy.badSetting",
    "proxy.failed",
    "startup.settingsFileUnreadable",
    "startup.noServiceAccountFile",
    "startup.serviceAccountFileUnreadable",
    "startup.settingMissing",
    "startup.signInService",
    "startup.cloudService",
    "startup.unreachable",
    "startup.notAnswering",
    "startup.serviceAccountRefused",
    "startup.signInRefused",
    "startup.cloudFailed",
    "startup.signInFailed",
    "startup.windowFailed",
    "a11y.replyComing",
    "a11y.messages",
    "a11y.copy",
    "a11y.delete",
    "a11y.send",
    "a11y.loading",
    "a11y.menu",
    "textMenu.copy",
    "textMenu.selectAll",
};

} // namespace

class CatalogueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row. The catalogue is a single
    // shared instance, so it is the reset here that keeps remembered paths from leaking between
    // rows.
    void init()
    {
        Catalogue::instance().reset();
        Catalogue::instance().loadFromJson(kFixture);
    }

    // In the rows marked missing, expected repeats the key, because a key that cannot be resolved
    // is returned as its own text.
    void resolves_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("missing");

        QTest::newRow("top-level text") << "plain" << "Простой" << false;
        // Both spellings exist in the fixture; the flat member must win, so the nested "Вложенный"
        // must not come back.
        QTest::newRow("top-level dotted member beats the nested path") << "billing.title" << "Верхний уровень" << false;
        QTest::newRow("nested path, three levels") << "billing.deep.er" << "Глубже" << false;
        QTest::newRow("nested path, two levels") << "a.b" << "Эй-би" << false;
        QTest::newRow("key with a blank") << "Error resetting" << "Сброс не удался" << false;
        QTest::newRow("Russian key") << "Сумма" << "Сумма платежа" << false;
        QTest::newRow("absent top-level key") << "absent" << "absent" << true;
        QTest::newRow("keys are case-sensitive") << "Plain" << "Plain" << true;
        QTest::newRow("path into a missing member") << "a.c" << "a.c" << true;
        // Here a.b is found but is a string, so there is nothing to descend into for c.
        QTest::newRow("path through a text") << "a.b.c" << "a.b.c" << true;
        QTest::newRow("path from a missing object") << "nothing.here" << "nothing.here" << true;
        QTest::newRow("path that ends on an object") << "billing.obj" << "billing.obj" << true;
        QTest::newRow("top-level object is not a text") << "billing" << "billing" << true;
        QTest::newRow("a number is not a text") << "number" << "number" << true;
        // The trailing dot asks for a member with an empty name inside billing.deep, and the
        // fixture has none.
        QTest::newRow("trailing dot") << "billing.deep." << "billing.deep." << true;
    }

    void resolves()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(bool, missing);

        L10nLog log;
        // Twice: the second lookup takes any remembered path and must agree.
        QCOMPARE(vesk::t(key), expected);
        QCOMPARE(vesk::t(key), expected);

        if (missing) {
            // Two lookups must give two warnings: a miss is reported each time, not just the
            // first. Every line has to name the key, or the log would not tell which text is
            // absent.
            QCOMPARE(L10nLog::lines().size(), 2);
            for (const QString &line : L10nLog::lines())
                QVERIFY2(line.contains(key), qPrintable(line));
        } else {
            QVERIFY2(L10nLog::lines().isEmpty(), qPrintable(L10nLog::lines().join(QLatin1Char('\n'))));
        }
    }

    void remembersResolvedNestedKeysOnly()
    {
        Catalogue &catalogue = Catalogue::instance();
        // Holds at the start because init() has just loaded the catalogue anew.
        QVERIFY(!catalogue.isMemoised(QStringLiteral("billing.deep.er")));
        QCOMPARE(catalogue.text(QStringLiteral("billing.deep.er")), QStringLiteral("Глубже"));
        QVERIFY(catalogue.isMemoised(QStringLiteral("billing.deep.er")));

        QCOMPARE(catalogue.text(QStringLiteral("plain")), QStringLiteral("Простой"));
        QVERIFY(!catalogue.isMemoised(QStringLiteral("plain")));
        QCOMPARE(catalogue.text(QStringLiteral("billing.title")), QStringLiteral("Верхний уровень"));
        // A dot in the key is not what counts. "billing.title" was found directly at the top
        // level, so there was no path to remember.
        QVERIFY(!catalogue.isMemoised(QStringLiteral("billing.title")));
        {
            // The lookup below warns by design; this log keeps the line out of the test output,
            // and the braces restore the handler straight after it.
            L10nLog quiet;
            catalogue.text(QStringLiteral("a.c"));
        }
        // A remembered miss could skip the warning that resolves() expects on the second lookup.
        QVERIFY(!catalogue.isMemoised(QStringLiteral("a.c")));

        // A new catalogue forgets what the old one resolved.
        catalogue.loadFromJson(R"({"billing": {"deep": {"er": "Новый"}}})");
        QVERIFY(!catalogue.isMemoised(QStringLiteral("billing.deep.er")));
        // A stale entry would still give "Глубже" here, so this checks the text and not just the
        // flag.
        QCOMPARE(catalogue.text(QStringLiteral("billing.deep.er")), QStringLiteral("Новый"));
    }

    void reportsBrokenFiles_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty name: no file at all
        QTest::addColumn<QString>("errorPart");

        QTest::newRow("missing file") << QByteArray() << "cannot be read";
        // The object is cut off after a comma and never closed, as in a half-written file.
        QTest::newRow("not JSON") << QByteArray("{\"cancel\": \"Отмена\",") << "not valid JSON";
        QTest::newRow("empty file") << QByteArray("") << "not valid JSON";
        QTest::newRow("array") << QByteArray("[\"cancel\"]") << "not a JSON object";
        // Qt reads a bare value as no document at all.
        QTest::newRow("bare text") << QByteArray("\"cancel\"") << "not valid JSON";
    }

    void reportsBrokenFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, errorPart);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ru.json"));
        // The row's name decides whether a file is written, since QByteArray() and QByteArray("")
        // compare equal and content alone could not tell a missing file from an empty one.
        if (QString::fromUtf8(QTest::currentDataTag()) != QStringLiteral("missing file")) {
            // The file object lives in this block, so it is flushed and closed before the
            // catalogue reads the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        Catalogue &catalogue = Catalogue::instance();
        // Drops the fixture that init() loaded, so that isLoaded() and loadError() below describe
        // this attempt alone.
        catalogue.reset();
        try {
            catalogue.load(path);
            QFAIL("a broken catalogue loaded");
        } catch (const vesk::FormatError &e) {
            const QString text = e.text();
            // The message has to say both what is wrong and which file it concerns.
            QVERIFY2(text.contains(errorPart) && text.contains(path), qPrintable(text));
        }
        // The failure must also leave its mark on the catalogue: still not loaded, with the reason
        // kept for a caller who asks after the exception is gone.
        QVERIFY(!catalogue.isLoaded());
        QVERIFY(catalogue.loadError().contains(errorPart));
    }

    void loadsOnceOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ru.json"));
        // Each call replaces the whole content, and the file is closed when the lambda returns, so
        // the load that follows sees all of it. A failed QVERIFY in here leaves the lambda, not
        // the test function.
        const auto write = [&](const QByteArray &json) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(json);
        };
        Catalogue &catalogue = Catalogue::instance();
        catalogue.reset();
        write(R"({"cancel": "Первый"})");
        catalogue.load(path);
        write(R"({"cancel": "Второй"})");
        // The file now says "Второй", but a second load without a reset must keep the texts
        // already held, so "Первый" is expected.
        catalogue.load(path);
        QCOMPARE(catalogue.text(QStringLiteral("cancel")), QStringLiteral("Первый"));
    }

    // Another locale in the process changes nothing: the texts are the
    // Russian ones, and loading them leaves the process's formats alone.
    void shippedCatalogueCoversEveryKey()
    {
        // A default-constructed QLocale copies the current default, which is put back at the end
        // because the setting is process-wide.
        const QLocale before;
        const QLocale german(QLocale::German, QLocale::Germany);
        QLocale::setDefault(german);

        Catalogue &catalogue = Catalogue::instance();
        catalogue.reset();
        // With no path given, load() picks the shipped catalogue. The check after it shows that
        // the German default is still in force.
        catalogue.load();
        QCOMPARE(QLocale(), german);

        // Created after the load, so the lines it gathers come from the lookups in the loop.
        L10nLog log;
        static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
        for (const char *shipped : kShippedKeys) {
            // The source text is UTF-8, and the key "Сумма" would be garbled by a Latin-1
            // conversion.
            const QString key = QString::fromUtf8(shipped);
            const QString text = catalogue.text(key);
            QVERIFY2(!text.trimmed().isEmpty(), qPrintable(key));
            // A text equal to its key usually means that the key was not found. "Сумма" is exempt
            // because its Russian text may be the same word; if that key were missing, the check
            // on the log after the loop would still catch it.
            QVERIFY2(text != key || key == QStringLiteral("Сумма"), qPrintable(key));
            // Catches entries that exist but were left untranslated, such as an English word under
            // "cancel". One Cyrillic letter is enough, so texts may mix in Latin names.
            QVERIFY2(text.contains(cyrillic), qPrintable(key + QStringLiteral(": ") + text));
        }
        QVERIFY2(L10nLog::lines().isEmpty(), qPrintable(L10nLog::lines().join(QLatin1Char('\n'))));

        QLocale::setDefault(before);
    }
};

// The guiless main creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "ui_catalogue_test.moc"
