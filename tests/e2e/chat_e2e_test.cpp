// The chat page end to end: a verified account of the Auth emulator, its user
// id as the service key, and the real chat page talking to the devserver over
// HTTP. What the devserver received is read back through its test hooks.

#include "accounts_emulator.h"
#include "platform/localization/catalogue.h"
#include "tests/e2e/stack_helpers.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/screens/chat_settings/chat_settings_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/promt_field.h"

#include <QCryptographicHash>
#include <QInputMethodEvent>
#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace vesk;
namespace emu = vesk::testing::emulator;
using Json = nlohmann::ordered_json;

namespace {

QString g_devserver;
QString g_uid;
QString g_key; // the chat's service key, from the person's record

Json hook(QByteArray method, QString path, Json body = nullptr)
{
    return vesk::testing::await(test::stack::hook(g_devserver, method, path, body));
}
void arm(const char *fault, std::optional<double> param = std::nullopt)
{
    Json body = {{"fault", fault}};
    if (param)
        body["param"] = *param;
    hook("POST", QStringLiteral("/__test/fault"), body);
}
// What the devserver got with the latest wire request.
Json lastRequest() { return hook("GET", QStringLiteral("/__test/requests/last")); }
Json lastBody() { return Json::parse(lastRequest()["body"].get<std::string>()); }

struct Page {
    QWidget window;
    VeskGptApp *app;

    Page() : app(new VeskGptApp(VeskService{g_key, g_devserver}, &window))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(app);
        window.resize(1000, 720);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(chat() && chat()->isLoaded());
    }
    VeskChatScreen *chat() const { return app->state()->gate()->chatScreen(); }
    const QList<VeskChatMessage> &messages() const { return chat()->chat().messages(); }
    VeskChatSettings *settings() const { return window.findChild<VeskChatSettings *>(); }

    void send(const QString &text) const
    {
        QVERIFY(chat()->promptField());
        // Key clicks only know ASCII; Cyrillic arrives the way a keyboard
        // layout's input method commits it.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(chat()->promptField()->edit(), &commit);
        QTest::mouseClick(chat()->promptField()->sendButton(), Qt::LeftButton);
    }
    // Sends and waits for the reply (or its failure) to be over.
    void exchange(const QString &text) const
    {
        send(text);
        QTRY_VERIFY_WITH_TIMEOUT(chat()->isPromptEnabled(), 30000);
    }
};

} // namespace

class ChatE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        const auto places = test::stack::places(&why);
        if (!places)
            QFAIL(qPrintable(why));
        g_devserver = places->devserverUrl;
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
        // Each page here is a first run: the conversation lives in memory.
        VeskChatPreferences::keepConversations().set(false);

        // A verified person, signed in; the shell hands the chat page the
        // service key of this person's record.
        const QString email = emu::uniqueEmail("chat");
        emu::createAccount(email, QStringLiteral("chat-Pass-1"), true);
        const emu::Reply signedIn = emu::call("POST", emu::clientPath("signInWithPassword"),
                                              {{QStringLiteral("email"), email},
                                               {QStringLiteral("password"), QStringLiteral("chat-Pass-1")},
                                               {QStringLiteral("returnSecureToken"), true}});
        g_uid = signedIn.json.value(QStringLiteral("localId")).toString();
        QVERIFY(!g_uid.isEmpty());
        g_key = vesk::testing::await(
            test::stack::serviceKey(g_devserver, signedIn.json.value(QStringLiteral("idToken")).toString()));
        QVERIFY(!g_key.isEmpty());
        const emu::Reply account = emu::call("POST", emu::clientPath("lookup"),
                                             {{QStringLiteral("idToken"), signedIn.json.value(QStringLiteral("idToken"))}});
        QVERIFY(account.json.value(QStringLiteral("users")).toArray().first().toObject().value(
            QStringLiteral("emailVerified")).toBool());
    }
    void init() { hook("POST", QStringLiteral("/__test/reset"), Json::object()); }
    void cleanup() { hook("POST", QStringLiteral("/__test/reset"), Json::object()); }

    void aPromptStreamsItsReplyIntoTheConversation()
    {
        Page page;
        // Slow enough to see the reply grow.
        arm("stall", 600);
        page.send(QStringLiteral("Привет"));
        QVERIFY(page.chat()->busyBox()->isVisible());
        QVERIFY(!page.chat()->promptField());
        QTRY_VERIFY_WITH_TIMEOUT(!page.chat()->streamedText().isEmpty(), 20000);
        QVERIFY(page.chat()->messageList()->isStreaming());
        // The reply is the conversation's last message while it streams.
        QCOMPARE(page.messages().size(), 2);
        QCOMPARE(page.messages().last().state, VeskMessageState::streaming);
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->isPromptEnabled(), 30000);

        QCOMPARE(page.messages().size(), 2);
        const VeskChatMessage reply = page.messages().last();
        QCOMPARE(reply.role, VeskChatRole::bot);
        QVERIFY(reply.inContext);
        QVERIFY(!reply.text.isEmpty());
        QCOMPARE(page.chat()->messageList()->count(), 2);
        QVERIFY(!page.chat()->busyBox()->isVisible());
        QTRY_VERIFY(page.chat()->promptField() && page.chat()->promptField()->edit()->hasFocus());

        const Json sent = lastRequest();
        QCOMPARE(sent["path"], "/gpts/vesk_gpt_api/chat");
        // The devserver records a credential only as its digest.
        QCOMPARE(sent["headers"]["api_key"].get<std::string>(),
                 "sha256:" + QCryptographicHash::hash(g_key.toUtf8(), QCryptographicHash::Sha256).toHex().toStdString());
        const Json body = Json::parse(sent["body"].get<std::string>());
        QCOMPARE(body["data"]["messages"], Json::parse(R"([{"role":"user","content":"Привет"}])"));
        QCOMPARE(body["data"]["max_tokens"], 400);
    }

    void failuresAreToldAndKeptOutOfTheNextRequestWhenBroken()
    {
        Page page;
        arm("status_500");
        page.exchange(QStringLiteral("first"));
        QCOMPARE(page.messages().size(), 3);
        QCOMPARE(page.messages().at(1).text, t(QStringLiteral("sorryErrorOccur")));
        QVERIFY(page.messages().at(2).text.startsWith(QLatin1String("ERROR: ")));
        // A failure is told, never sent to the model as one of its turns.
        QVERIFY(!page.messages().at(1).inContext && !page.messages().at(2).inContext);

        arm("cut_mid_object");
        page.exchange(QStringLiteral("second"));
        QCOMPARE(page.messages().size(), 7);
        for (int i = 4; i < 7; ++i)
            QVERIFY2(!page.messages().at(i).inContext, qPrintable(page.messages().at(i).text));
        QVERIFY(page.messages().at(5).text.startsWith(QLatin1String("ERROR: ")));
        QVERIFY(page.messages().at(6).text.startsWith(QLatin1String("Trace: ")));
        QVERIFY(page.messages().at(6).text.size() > 10);

        // The person takes their first prompt out and puts the apology in by
        // hand: only what is in context goes with the next request.
        Q_EMIT page.chat()->messageList()->toggleContextRequested(0);
        Q_EMIT page.chat()->messageList()->toggleContextRequested(1);
        page.exchange(QStringLiteral("third"));
        const auto wire = [](const char *role, const QString &text) {
            return Json{{"role", role}, {"content", text.toStdString()}};
        };
        const Json expected = Json::array({wire("assistant", t(QStringLiteral("sorryErrorOccur"))),
                                           wire("user", QStringLiteral("second")), wire("user", QStringLiteral("third"))});
        QCOMPARE(lastBody()["data"]["messages"], expected);
    }

    void savedSettingsChangeTheNextRequestAndBackDoesNot()
    {
        Page page;
        QTest::mouseClick(page.chat()->settingsButton(), Qt::LeftButton);
        QTRY_VERIFY(page.settings());
        page.settings()->lengthSlider()->setValue(59);
        QTest::mouseClick(page.settings()->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!page.settings());
        page.exchange(QStringLiteral("one"));
        QCOMPARE(lastBody()["data"]["max_tokens"], 600);

        QTest::mouseClick(page.chat()->settingsButton(), Qt::LeftButton);
        QTRY_VERIFY(page.settings());
        page.settings()->lengthSlider()->setValue(2);
        QTest::mouseClick(page.settings()->backButton(), Qt::LeftButton);
        QTRY_VERIFY(!page.settings());
        page.exchange(QStringLiteral("two"));
        QCOMPARE(lastBody()["data"]["max_tokens"], 600);
    }

    void thePageGoingMidReplyDoesNotCrash()
    {
        auto page = std::make_unique<Page>();
        arm("stall", 3000);
        page->send(QStringLiteral("long"));
        QTRY_VERIFY_WITH_TIMEOUT(!page->chat()->streamedText().isEmpty(), 20000);
        page.reset();
        // The stalled reply would go on now; nothing of it may reach the gone page.
        QTest::qWait(3500);
        // The devserver is still well and answers the next page.
        Page next;
        next.exchange(QStringLiteral("again"));
        QCOMPARE(next.messages().size(), 2);
        QVERIFY(next.messages().last().inContext);
    }
};

QTEST_MAIN(ChatE2eTest)
#include "chat_e2e_test.moc"
