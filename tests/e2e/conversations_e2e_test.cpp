// Kept conversations end to end: real chat pages against the devserver, each
// page standing for one run of the app (the page goes, a new one opens on the
// same account and folder), two verified accounts of the Auth emulator.

#include "accounts_emulator.h"
#include "platform/localization/catalogue.h"
#include "tests/e2e/stack_helpers.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/models/conversation_library.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/store/conversation_store.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/promt_field.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace vesk;
namespace emu = vesk::testing::emulator;
using Json = nlohmann::ordered_json;

namespace {

// Drives the real chat widget through its own controls and then inspects the session, the library
// and the message list behind it. Each test makes new accounts and opens pages with their service
// keys, and an inner scope ends where a page has to be gone before the next one opens. Devserver
// hooks reset the server around each test and hold replies back where a test must act in the
// middle of one. This address is used by the hooks, the key look-up and the pages, so initTestCase
// has to fill it before any of them runs.
QString g_devserver;

// Blocks until the hook has answered, so a fault or a reset is in place before the test takes its
// next step.
Json hook(QByteArray method, QString path, Json body = nullptr)
{
    return vesk::testing::await(test::stack::hook(g_devserver, method, path, body));
}
// The param member is left out unless one is given: arm("stall", 400) sends both fault and param,
// arm("stall") would send the fault alone.
void arm(const char *fault, std::optional<double> param = std::nullopt)
{
    Json body = {{"fault", fault}};
    if (param)
        body["param"] = *param;
    hook("POST", QStringLiteral("/__test/fault"), body);
}

// A new verified person of the emulator; answers the service key of their
// record, which the app files their conversations under.
QString newPerson(const char *what)
{
    // The tests do not empty the folder of kept conversations. A new address gives a new account
    // with its own key, and so a library that starts empty.
    const QString email = emu::uniqueEmail(what);
    emu::createAccount(email, QStringLiteral("keep-Pass-1"), true);
    // The key look-up needs an ID token, which is taken from this sign-in rather than from the
    // creation of the account.
    const emu::Reply signedIn = emu::call("POST", emu::clientPath("signInWithPassword"),
                                          {{QStringLiteral("email"), email},
                                           {QStringLiteral("password"), QStringLiteral("keep-Pass-1")},
                                           {QStringLiteral("returnSecureToken"), true}});
    return vesk::testing::await(
        test::stack::serviceKey(g_devserver, signedIn.json.value(QStringLiteral("idToken")).toString()));
}

// One run of the chat page for one person.
struct Run {
    QWidget window;
    // Owned by the window through Qt's parent link, so it is destroyed with it. The window is
    // declared first because the initializer list already passes its address on.
    VeskGptApp *app;

    explicit Run(const QString &uid) : app(new VeskGptApp(VeskService{uid, g_devserver}, &window))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(app);
        window.resize(1100, 720);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // chat() may be null until the gate has put up the chat screen. The helpers below use it
        // without a check, so the constructor waits here for it.
        QTRY_VERIFY(chat() && chat()->isLoaded());
    }
    VeskChatScreen *chat() const { return app->state()->gate()->chatScreen(); }
    ConversationLibrary *library() const { return chat()->library(); }
    // Reads the session on screen. After library()->open() or startNew() the same call answers
    // with the messages of another conversation.
    const QList<VeskChatMessage> &messages() const { return chat()->session()->messages(); }

    void send(const QString &text) const
    {
        QTRY_VERIFY(chat()->promptField());
        // Commits the text in one input method event, which also works for Cyrillic without a
        // matching keyboard layout. The button then sends what the edit holds.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(chat()->promptField()->edit(), &commit);
        QTest::mouseClick(chat()->promptField()->sendButton(), Qt::LeftButton);
    }
    // Adds two messages to the conversation, the question and the finished reply. The prompt being
    // enabled again marks the end of the reply, and the state check rules out one that ended in
    // another way.
    void exchange(const QString &text) const
    {
        send(text);
        QTRY_VERIFY_WITH_TIMEOUT(chat()->isPromptEnabled(), 30000);
        QCOMPARE(messages().last().state, VeskMessageState::complete);
    }
};

QStringList textsOf(const QList<VeskChatMessage> &messages)
{
    QStringList out;
    for (const VeskChatMessage &m : messages)
        out.append(m.text);
    return out;
}

} // namespace

class ConversationsE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        const auto places = test::stack::places(&why);
        if (!places)
            QFAIL(qPrintable(why));
        // If the stack was not found, the QFAIL above leaves first and Qt Test skips the test
        // functions, so none of them runs with an empty address.
        g_devserver = places->devserverUrl;
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
    }
    void init()
    {
        hook("POST", QStringLiteral("/__test/reset"), Json::object());
        // The preference outlives a test. withKeepingOffNothingIsKept leaves it off, so it is
        // switched on again before each one.
        VeskChatPreferences::keepConversations().set(true);
    }
    void cleanup() { hook("POST", QStringLiteral("/__test/reset"), Json::object()); }

    void aConversationIsThereAfterTheAppStartsAgain()
    {
        const QString uid = newPerson("kept");
        QStringList texts;
        {
            Run run(uid);
            run.exchange(QStringLiteral("Сохрани этот разговор"));
            run.exchange(QStringLiteral("И этот вопрос"));
            texts = textsOf(run.messages());
            // Two exchanges make four messages. The count also keeps the comparison after the
            // restart from passing on two empty lists.
            QCOMPARE(texts.size(), 4);
        }
        Run again(uid);
        QCOMPARE(textsOf(again.messages()), texts);
        // The session holding the messages is not enough: the list on screen must have been filled
        // from it too.
        QCOMPARE(again.chat()->messageList()->count(), 4);
        QCOMPARE(again.library()->conversations().size(), 1);
        // The title comes from the first question, not from the latest one.
        QCOMPARE(again.library()->conversations().first().title, QStringLiteral("Сохрани этот разговор"));
        // The kept conversation goes on: its messages go with the next request.
        again.exchange(QStringLiteral("Продолжим"));
        // Four kept messages and the two of this exchange.
        QCOMPARE(again.messages().size(), 6);
    }

    void aStoppedReplyStaysStoppedAcrossRuns()
    {
        const QString uid = newPerson("stop");
        QString kept;
        {
            Run run(uid);
            // Armed before the prompt is sent, so that the reply is held back and there is still
            // something to stop.
            arm("stall", 400);
            run.send(QStringLiteral("Расскажи длинную историю"));
            // Some text must have arrived before the stop, or there would be no partial reply to
            // compare after the restart.
            QTRY_VERIFY_WITH_TIMEOUT(!run.chat()->streamedText().isEmpty(), 20000);
            QTest::mouseClick(run.chat()->stopButton(), Qt::LeftButton);
            // The prompt field coming back shows that the page has dealt with the stop, and the
            // messages are read after that.
            QTRY_VERIFY(run.chat()->promptField());
            QCOMPARE(run.messages().size(), 2);
            QCOMPARE(run.messages().at(1).state, VeskMessageState::stopped);
            kept = run.messages().at(1).text;
            QVERIFY(!kept.isEmpty());
        }
        Run again(uid);
        QCOMPARE(again.messages().size(), 2);
        QCOMPARE(again.messages().at(1).state, VeskMessageState::stopped);
        QCOMPARE(again.messages().at(1).text, kept);
        // A stopped reply still counts as part of the conversation that goes with later requests.
        QVERIFY(again.messages().at(1).inContext);
    }

    void aReplyKeepsStreamingWhileAnotherConversationIsRead()
    {
        const QString uid = newPerson("two");
        Run run(uid);
        run.exchange(QStringLiteral("Первый разговор"));
        const qint64 first = run.library()->currentKey();

        run.library()->startNew();
        QVERIFY(run.library()->currentKey() != first);
        arm("stall", 150);
        run.send(QStringLiteral("Второй разговор, ответ идёт"));
        QTRY_VERIFY_WITH_TIMEOUT(!run.chat()->streamedText().isEmpty(), 20000);
        // Taken while the second conversation is on screen, because chat()->session() follows the
        // library and gives another session after open().
        ChatSession *streaming = run.chat()->session();
        const qint64 second = run.library()->currentKey();

        // The person reads the first conversation while the reply arrives.
        run.library()->open(first);
        QCOMPARE(run.messages().size(), 2);
        // The prompt is usable although the other session is still replying, so being busy belongs
        // to the conversation and not to the page.
        QVERIFY(run.chat()->isPromptEnabled());
        QVERIFY(streaming->isReplying());
        // No events are processed between the isReplying() check and this line, so the completion
        // signal cannot slip past before the spy listens.
        QSignalSpy completed(streaming, &ChatSession::replyCompleted);
        QVERIFY(completed.wait(30000));

        run.library()->open(second);
        QCOMPARE(run.messages().size(), 2);
        // The reply finished while its conversation was off screen, and it has to be found
        // complete when that conversation is opened again.
        QCOMPARE(run.messages().at(1).state, VeskMessageState::complete);
        QVERIFY(run.messages().at(1).text.size() > 10);
        QCOMPARE(run.chat()->messageList()->count(), 2);
        // Both are listed, the one written in last on top.
        const QList<ConversationLibrary::Entry> entries = run.library()->conversations();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.first().key, second);
    }

    void searchFindsAMessageAndOpensItsConversation()
    {
        const QString uid = newPerson("search");
        {
            Run run(uid);
            run.exchange(QStringLiteral("Рецепт борща с ЧЕСНОКОМ"));
            run.library()->startNew();
            run.exchange(QStringLiteral("Something else entirely"));
        }
        Run again(uid);
        // The search word is in lower case while the message has it in capitals and with a longer
        // ending, so the match must ignore case and accept part of a word.
        const QList<ConversationLibrary::Found> found = again.library()->search(QStringLiteral("чеснок"));
        QVERIFY(!found.isEmpty());
        const ConversationLibrary::Found &hit = found.first();
        QCOMPARE(again.library()->conversations().size(), 2);
        // A highlight is a start and a length within the fragment. Of the capitalised word it must
        // cut out exactly the six letters searched for, without the ending.
        QVERIFY(hit.fragment.mid(hit.highlights.first().first, hit.highlights.first().second)
                    .compare(QStringLiteral("чеснок"), Qt::CaseInsensitive) == 0);
        // The newest conversation is on screen; the result opens the other one.
        QCOMPARE(again.messages().first().text, QStringLiteral("Something else entirely"));
        // Uses the hit's key to choose the conversation. Its position is then an index into that
        // conversation's messages.
        again.chat()->openFound(hit);
        QCOMPARE(again.library()->currentKey(), hit.key);
        // The local responder repeats the prompt: either message may be the hit.
        QVERIFY(again.messages().at(hit.position).text.contains(QStringLiteral("чеснок"), Qt::CaseInsensitive));
        QCOMPARE(again.messages().first().text, QStringLiteral("Рецепт борща с ЧЕСНОКОМ"));
    }

    void anotherPersonSeesNoneOfTheFirstPersonsConversations()
    {
        const QString first = newPerson("first");
        const QString second = newPerson("second");
        {
            Run run(first);
            run.exchange(QStringLiteral("Тайна первого человека"));
        }
        {
            Run run(second);
            QVERIFY(run.messages().isEmpty());
            QCOMPARE(run.library()->conversations().size(), 1); // the new, empty one
            QVERIFY(run.library()->search(QStringLiteral("Тайна")).isEmpty());
            run.exchange(QStringLiteral("Вопрос второго"));
        }
        Run back(first);
        QCOMPARE(back.messages().first().text, QStringLiteral("Тайна первого человека"));
        // The check in the other direction: what the second person wrote must not turn up for the
        // first one either.
        QVERIFY(back.library()->search(QStringLiteral("второго")).isEmpty());
    }

    void withKeepingOffNothingIsKept()
    {
        const QString uid = newPerson("off");
        VeskChatPreferences::keepConversations().set(false);
        {
            Run run(uid);
            QVERIFY(!run.library()->isKeeping());
            run.exchange(QStringLiteral("Не сохраняй"));
        }
        Run again(uid);
        // The exchange worked while the page was open, yet a new page with the same key starts
        // empty.
        QVERIFY(again.messages().isEmpty());
        // Nothing was written for this person at all.
        QVERIFY(!QFile::exists(store::ConversationStore::databasePath(store::ConversationStore::defaultFolder(), uid)));
    }
};

QTEST_MAIN(ConversationsE2eTest)
#include "conversations_e2e_test.moc"
