// The chat page driven through its real widgets and its real chat client,
// against a chat endpoint on loopback that answers piece by piece when the
// test says so: the gate, the send cycle, failures, context and deletion
// while a reply streams, the settings page, and the page going mid-reply.

#include "chat_stream_stub.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/outlined_text_field.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_welcome_message.h"
#include "vesk_gpt_app/screens/chat_settings/chat_settings_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/promt_field.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace vesk;
using vesk::testing::ChatStreamStub;
using Json = nlohmann::ordered_json;

namespace {

// Compares role, text and context flag only. The message's state is left out, so a caller that
// cares whether a reply is streaming, stopped, failed or complete has to check it separately.
bool sameMessage(const vesk::VeskChatMessage &m, vesk::VeskChatRole role, const QString &text, bool inContext)
{
    return m.role == role && m.text == text && m.inContext == inContext;
}


// Filled by recordLog and emptied in init(), so it holds only what the running test function or
// data row has logged.
QStringList g_chatLog;
// recordLog calls this without a null check, so it must hold the handler that
// qInstallMessageHandler returned before any chat message is logged.
QtMessageHandler g_previousHandler = nullptr;
// Keeps the bare message text without its category, which is what lets logHas match from the first
// character. Messages of other categories are passed on but not kept.
void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The texts of a turn are in vesk.chat.content, which the tests' rules turn on.
    const QByteArray category(context.category);
    if (category == "vesk.chat" || category == "vesk.chat.content")
        g_chatLog.append(message);
    // Passing everything on keeps the test framework's own message handling working while the
    // recorder is installed.
    g_previousHandler(type, context, message);
}

// Matches by prefix because many log lines end in details that vary. The search covers the whole
// log since init(), so a hit says that a line was logged, not when or how often.
bool logHas(const QString &start)
{
    for (const QString &line : g_chatLog)
        if (line.startsWith(start))
            return true;
    return false;
}

QString tr_(const char *key) { return t(QString::fromUtf8(key)); }

// One chat page in a window, against the stub endpoint.
struct Page {
    // Declared first on purpose: the constructor's initialiser asks it for its URL while building
    // the app. Members are destroyed in reverse order, so the window and the app inside it go
    // before the endpoint they talk to.
    ChatStreamStub stub;
    QWidget window;
    // Owned by the window through the Qt parent link. A test may still delete it early, as a
    // destroyed child takes itself off its parent's list.
    VeskGptApp *app;

    // A missing key leaves the gate showing its form instead of a chat; a missing host means the
    // stub's own URL. The defaults give a page that goes straight to the chat.
    explicit Page(std::optional<QString> key = QStringLiteral("key-1"), std::optional<QString> host = std::nullopt)
        : app(new VeskGptApp(VeskService{key, host.value_or(stub.url())}, &window))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(app);
        window.resize(900, 700);
        window.show();
        QApplication::setActiveWindow(&window);
        // Focus checks need this wait: a widget's hasFocus() is true only while its window is the
        // active one.
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    VeskApiGateScreen *gate() const { return app->state()->gate(); }
    // Null while the gate shows its form, so messages() and list() may be used only once a key has
    // been accepted.
    VeskChatScreen *chat() const { return gate()->chatScreen(); }
    const QList<VeskChatMessage> &messages() const { return chat()->chat().messages(); }
    VeskChatMessageList *list() const { return chat()->messageList(); }
    VeskChatSettings *settings() const { return window.findChild<VeskChatSettings *>(); }

    // Tests chat() before using it, as it stays null until the gate has a key. The condition is
    // polled with events running, so loading can finish in the meantime.
    void loaded() const { QTRY_VERIFY(chat() && chat()->isLoaded()); }
    // Needs the prompt to be on screen: promptField() is null while a reply is awaited or
    // streaming. The text goes in as single key events, and is added to whatever the field already
    // holds.
    void type(const QString &text) const
    {
        QVERIFY(chat()->promptField());
        chat()->promptField()->edit()->setFocus();
        QTest::keyClicks(chat()->promptField()->edit(), text);
    }
    // Clicks the real control, so whatever check guards an empty prompt is exercised too. It does
    // not wait for a request to go out.
    void send() const { QTest::mouseClick(chat()->promptField()->sendButton(), Qt::LeftButton); }
    // Sends a prompt and waits until the endpoint has the request.
    void sendPrompt(const QString &text) const
    {
        // Counted before the click, so the wait below also works for later turns: with one request
        // already recorded it waits for two. On return the endpoint has not answered, and the test
        // decides how it will.
        const qsizetype before = stub.requests().size();
        type(text);
        send();
        QTRY_COMPARE(stub.requests().size(), before + 1);
    }
    // Reads the most recent request, so at least one must have arrived; sendPrompt guarantees
    // that.
    Json lastMessages() const { return stub.requests().last().json()["data"]["messages"]; }
    // A whole reply of one append update.
    void reply(const QString &text)
    {
        // A request must already be waiting, normally from sendPrompt. The wait at the end lets
        // the page store the reply and bring the prompt back before the test goes on.
        stub.head();
        stub.update("append", text);
        stub.end();
        QTRY_VERIFY(chat()->isPromptEnabled());
    }
};

// Builds the message array expected in a request body. The ordered JSON type compares object keys
// in order, so role has to come before content here just as in the request.
Json wire(std::initializer_list<std::pair<const char *, const char *>> messages)
{
    // Starting from an explicit array makes an empty list compare as [] and not as null.
    Json out = Json::array();
    for (const auto &[role, content] : messages)
        out.push_back({{"role", role}, {"content", content}});
    return out;
}

} // namespace

// Most tests follow one path: build a Page, wait for loaded(), send a prompt, script the stub's
// answer step by step, then check the conversation, the list and the next request body. Each test
// builds its own widgets, so conversations do not leak between them. The log, the message handler,
// the theme, the catalogue and the preference are shared by the whole run.
class ChatScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests. The theme and catalogue must be ready before the first widget is
    // built, since the tests compare visible texts with catalogue entries.
    void initTestCase()
    {
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
        // Each page here is a first run: the conversation lives in memory.
        VeskChatPreferences::keepConversations().set(false);
        // Installed once for the run; the return value is kept so that recordLog can hand each
        // message on.
        g_previousHandler = qInstallMessageHandler(recordLog);
    }
    // Runs before every test function and every data row, which is what gives the checks for
    // absent log lines their meaning.
    void init() { g_chatLog.clear(); }

    void gateAsksForTheKeyAndTakesWhiteSpace()
    {
        // With no key the chat is not created at all, yet the host that was given still appears in
        // the form.
        Page page(std::nullopt, QStringLiteral("http://127.0.0.1:9"));
        VeskApiGateScreen *gate = page.gate();
        QVERIFY(gate->form()->isVisible());
        QVERIFY(!gate->chatScreen());
        QCOMPARE(gate->hostField()->text(), QStringLiteral("http://127.0.0.1:9"));
        QCOMPARE(gate->apiKeyField()->text(), QString());

        // Nothing is judged while typing, only on save.
        gate->hostField()->setText(QString());
        QTest::keyClicks(gate->apiKeyField()->lineEdit(), QStringLiteral(" SECRET "));
        QVERIFY(!gate->hostField()->hasError());
        QTest::mouseClick(gate->findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
        // Only the empty host is refused. The key has spaces around it and counts as filled in.
        QCOMPARE(gate->hostField()->errorText(), tr_("app.required"));
        QVERIFY(!gate->apiKeyField()->hasError());
        QVERIFY(gate->form()->isVisible());
        // The refused save must not have reached the app state, and the log is where that shows.
        QVERIFY(!logHas(QStringLiteral("VeskRootAppState setAppService")));

        gate->hostField()->setText(page.stub.url());
        QTest::mouseClick(gate->findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
        page.loaded();
        QVERIFY(page.chat()->isVisible());
        QVERIFY(logHas(QStringLiteral("VeskRootAppState setAppService")));
        QVERIFY(logHas(QStringLiteral("DEBUG. VeskServiceData updateShouldNotify")));
        // The key goes out exactly as typed, spaces included.
        QCOMPARE(page.chat()->chatClient()->apiKey(), QStringLiteral(" SECRET "));
        page.sendPrompt(QStringLiteral("x"));
        // There are two spaces after the colon: one separates the header's name from its value,
        // the other is the first character of the key. The key's last space stands just before the
        // line end.
        QVERIFY(page.stub.requests().last().head.contains("api_key:  SECRET \r\n"));

        // The same key again: the gate's dependents are not rebuilt and the
        // chat keeps its conversation.
        const int builds = gate->buildCount();
        VeskChatScreen *chat = page.chat();
        // Only the host differs here. The checks below show that this alone neither rebuilds the
        // gate nor replaces the chat.
        page.app->state()->setAppService(QStringLiteral(" SECRET "), QStringLiteral("http://elsewhere.test"));
        QCOMPARE(gate->buildCount(), builds);
        QCOMPARE(page.chat(), chat);
        // The one message is the prompt "x", whose reply is still outstanding.
        QCOMPARE(page.messages().size(), 1);

        // Looks through all recorded chat lines, message contents included, for the key typed
        // above.
        for (const QString &line : g_chatLog)
            QVERIFY2(!line.contains(QStringLiteral("SECRET")), qPrintable(line));
    }

    void emptyPromptAsksAndChangesNothing()
    {
        Page page;
        page.loaded();
        page.send();
        // The overlay lives in the window's widget tree, so it can be found there without the page
        // exposing it.
        auto *dialog = page.window.findChild<DialogOverlay *>();
        QVERIFY(dialog);
        auto *text = qobject_cast<FadingLabel *>(dialog->content());
        QVERIFY(text);
        QCOMPARE(text->text(), tr_("app.promptMessageEmpty"));
        QVERIFY(page.messages().isEmpty());
        QVERIFY(page.chat()->isPromptEnabled());
        QVERIFY(page.chat()->promptField());
        // A request that should not exist cannot be waited for, so the event loop runs briefly to
        // let a wrongly sent one arrive before the check.
        QTest::qWait(50);
        QVERIFY(page.stub.requests().isEmpty());
        dialog->finish(std::nullopt);

        // Only white space is still a prompt.
        page.sendPrompt(QStringLiteral("  "));
        QCOMPARE(page.lastMessages(), wire({{"user", "  "}}));
    }

    void sendCycleStreamsTheReplyAndStoresIt()
    {
        Page page;
        page.loaded();
        VeskChatScreen *chat = page.chat();
        QVERIFY(logHas(QStringLiteral("_VeskChatScreenState _loadChatData")));
        QVERIFY(chat->welcome()->isVisible());
        // Focus may come only after events have run, so it is polled and not checked at once.
        QTRY_VERIFY(chat->promptField()->edit()->hasFocus());

        // Enter is a new line; nothing is sent until the send control.
        page.type(QStringLiteral("Hi"));
        QTest::keyClick(chat->promptField()->edit(), Qt::Key_Return);
        QTest::keyClicks(chat->promptField()->edit(), QStringLiteral("there"));
        QTest::qWait(50);
        QVERIFY(page.stub.requests().isEmpty());
        // The click is followed by checks with no wait in between: the switch to the busy state
        // and the listing of the prompt happen within the click itself.
        page.send();

        // Waiting: the busy box in the prompt's place, the person's message listed.
        QVERIFY(!chat->isPromptEnabled());
        // The prompt field is gone during the reply, so it has to be fetched again afterwards; a
        // pointer kept from before the click must not be used.
        QVERIFY(!chat->promptField());
        QWidget *busy = chat->busyBox();
        QVERIFY(busy->isVisible());
        // The height is polled because it may settle only after events have run. The figures fit
        // together: 10 above, 55 for the box and 10 below make the parent's 75, and 5 on either
        // side make the width 10 less than the parent's.
        QTRY_COMPARE(busy->height(), 55);
        QCOMPARE(busy->geometry().topLeft(), QPoint(5, 10));
        QCOMPARE(busy->parentWidget()->height(), 75);
        QCOMPARE(busy->width(), busy->parentWidget()->width() - 10);
        QCOMPARE(page.messages().size(), 1);
        QVERIFY(sameMessage(page.messages().first(), VeskChatRole::user, QStringLiteral("Hi\nthere"), true));
        QCOMPARE(page.list()->count(), 1);
        QVERIFY(page.list()->isVisible());
        // The typed text has moved into the conversation, so the prompt starts empty when it
        // returns.
        QVERIFY(chat->controller()->isEmpty());

        QTRY_COMPARE(page.stub.requests().size(), 1);
        const Json body = page.stub.requests().last().json();
        // The line break typed with Enter travels inside one user message; it does not split the
        // prompt in two.
        QCOMPARE(body["data"]["messages"], wire({{"user", "Hi\nthere"}}));
        QCOMPARE(body["data"]["max_tokens"], 400);
        QVERIFY(page.stub.requests().last().head.contains("api_key: key-1\r\n"));

        // Streaming: each update reaches the streaming view only.
        page.stub.head();
        // The answer's head alone starts the streaming state, before any text has come.
        QTRY_VERIFY(chat->isStreaming());
        // Append adds to the text so far and replace discards it: "Hel" and "lo" give "Hello",
        // then "Bye" stands alone. Each step is waited for before the next is sent, so every stage
        // is seen.
        page.stub.update("append", QStringLiteral("Hel"));
        QTRY_COMPARE(chat->streamedText(), QStringLiteral("Hel"));
        QCOMPARE(page.list()->streamedText(), QStringLiteral("Hel"));
        QVERIFY(page.list()->isStreaming());
        page.stub.update("append", QStringLiteral("lo"));
        QTRY_COMPARE(page.list()->streamedText(), QStringLiteral("Hello"));
        page.stub.update("replace", QStringLiteral("Bye"));
        QTRY_COMPARE(page.list()->streamedText(), QStringLiteral("Bye"));
        // The reply is the conversation's last message while it streams.
        QCOMPARE(page.messages().size(), 2);
        QCOMPARE(page.messages().last().state, VeskMessageState::streaming);
        // The list's count leaves out the reply in progress: two messages in the conversation, one
        // counted row. It becomes 2 once the reply is complete.
        QCOMPARE(page.list()->count(), 1);
        QVERIFY(busy->isVisible());

        // The end of the answer turns the streaming message into a complete one in place, so the
        // conversation still has two messages afterwards.
        page.stub.end();
        QTRY_VERIFY(!chat->isStreaming());
        QCOMPARE(page.messages().size(), 2);
        // Only the text as it stood at the end is stored; nothing of the replaced "Hello" remains.
        QVERIFY(sameMessage(page.messages().last(), VeskChatRole::bot, QStringLiteral("Bye"), true));
        QCOMPARE(page.messages().last().state, VeskMessageState::complete);
        QCOMPARE(page.list()->count(), 2);
        QVERIFY(!page.list()->isStreaming());
        QVERIFY(!chat->isStreaming());
        QVERIFY(chat->promptField());
        QVERIFY(!busy->isVisible());
        QTRY_VERIFY(chat->promptField()->edit()->hasFocus());
        QVERIFY(logHas(QStringLiteral("_VeskChatScreenState Data Arrived VeskSdkChatUpdate(mode: append")));
        QVERIFY(logHas(QStringLiteral("_VeskChatScreenState onDone Bye")));

        // The next request carries the whole conversation, oldest first.
        page.sendPrompt(QStringLiteral("Next"));
        // A bot message goes out under the role "assistant".
        QCOMPARE(page.lastMessages(), wire({{"user", "Hi\nthere"}, {"assistant", "Bye"}, {"user", "Next"}}));
    }

    void failuresBecomeModelMessages_data()
    {
        // The script picks what the stub does. The number of texts also fixes how many messages
        // must be added, and inContext applies to all of them, the partial reply included.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("texts"); // each added message's text starts so
        QTest::addColumn<bool>("inContext");

        // Nothing had streamed, so there is no partial reply: an apology and the error make two
        // added messages, three with the prompt.
        QTest::newRow("status 500 before streaming")
            << "500" << QStringList{tr_("sorryErrorOccur"), QStringLiteral("ERROR: ")} << false;
        // Three messages are added: the partial reply, the error and a trace. The trace's counts
        // come from the single update "Hel", one update of three characters.
        QTest::newRow("cut inside an object")
            << "cut" << QStringList{QStringLiteral("Hel"), QStringLiteral("ERROR: "),
                                    QStringLiteral("Trace: FormatError while decoding the reply, after 1 update(s) "
                                                   "and 3 character(s)")}
            << false;
        QTest::newRow("connection dropped mid-reply")
            << "drop" << QStringList{QStringLiteral("Hel"), QStringLiteral("ERROR: "),
                                     QStringLiteral("Trace: NetworkError while streaming the reply, after 1 update(s)")}
            << false;
        // A regular end with no update is not a failure: it leaves one empty reply, and that reply
        // stays in context.
        QTest::newRow("ends without any update") << "empty" << QStringList{QString()} << true;
    }
    void failuresBecomeModelMessages()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, texts);
        QFETCH(bool, inContext);
        Page page;
        page.loaded();
        page.sendPrompt(QStringLiteral("Q"));
        if (script == QLatin1String("500")) {
            page.stub.status(500, "{\"error\":\"internal\"}");
        } else {
            page.stub.head();
            if (script != QLatin1String("empty")) {
                page.stub.update("append", QStringLiteral("Hel"));
                // The update must have reached the page before the failure is sent, otherwise the
                // trace could not report one update.
                QTRY_COMPARE(page.chat()->streamedText(), QStringLiteral("Hel"));
            }
            if (script == QLatin1String("cut")) {
                // moc reads no raw strings: an unbalanced brace in one hides the class.
                page.stub.piece("{\"message\":{\"role\":\"assis");
                // The answer ends in the regular way here, so the error arises from decoding the
                // unfinished object and not from the connection.
                page.stub.end();
            } else if (script == QLatin1String("drop")) {
                // An object is left open in this case too, but the lost connection is what gets
                // reported: NetworkError, not FormatError.
                page.stub.piece("{");
                page.stub.drop();
            } else {
                page.stub.end();
            }
        }
        QTRY_VERIFY(page.chat()->isPromptEnabled());
        const QList<VeskChatMessage> &messages = page.messages();
        // The prompt plus one message for each expected text, so an extra or missing message fails
        // as well.
        QCOMPARE(messages.size(), 1 + texts.size());
        QCOMPARE(messages.first().role, VeskChatRole::user);
        QCOMPARE(messages.first().text, QStringLiteral("Q"));
        QVERIFY(messages.first().inContext);
        // Expected text i belongs to message 1 + i, because the prompt comes first. "ERROR: " is 7
        // characters long, so the length check at the end of the loop demands at least one
        // character after it.
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const VeskChatMessage &m = messages.at(1 + i);
            QCOMPARE(m.role, VeskChatRole::bot);
            QCOMPARE(m.inContext, inContext);
            // Every string starts with an empty one, so an empty expectation needs an exact
            // comparison.
            if (texts[i].isEmpty())
                QCOMPARE(m.text, QString());
            else
                QVERIFY2(m.text.startsWith(texts[i]), qPrintable(m.text));
            // An error's text and its trace are never empty.
            QVERIFY(!texts[i].startsWith(QLatin1String("ERROR: ")) || m.text.size() > 7);
        }
        QVERIFY(page.chat()->promptField());
        QVERIFY(!page.list()->isStreaming());
        // A reply cut by a failure keeps what arrived, marked so.
        if (texts.first() == QLatin1String("Hel")) {
            QCOMPARE(messages.at(1).state, VeskMessageState::failed);
            QVERIFY(logHas(QStringLiteral("_VeskChatScreenState onError Hel")));
        }
    }

    // Stop by the control, by Escape, or before the answer's head came: what
    // arrived stays as a stopped reply in context and the prompt comes back.
    void stopKeepsWhatArrived_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("streaming");
        QTest::newRow("control mid-reply") << "click" << true;
        QTest::newRow("Escape mid-reply") << "escape" << true;
        QTest::newRow("control before the head") << "click" << false;
    }
    // sendPrompt returns once the request has arrived, so without the streaming branch the stop
    // happens while the page still waits for the answer's head.
    void stopKeepsWhatArrived()
    {
        QFETCH(QString, how);
        QFETCH(bool, streaming);
        Page page;
        page.loaded();
        page.sendPrompt(QStringLiteral("A"));
        if (streaming) {
            page.stub.head();
            page.stub.update("append", QStringLiteral("Hel"));
            QTRY_COMPARE(page.chat()->streamedText(), QStringLiteral("Hel"));
        }
        QVERIFY(!page.chat()->promptField());
        QVERIFY(page.chat()->stopButton()->isVisible());
        if (how == QLatin1String("escape")) {
            // Escape is sent to the stop control, which has to hold the focus first, as it would
            // for a person pressing the key.
            QTRY_VERIFY(page.chat()->stopButton()->hasFocus());
            QTest::keyClick(page.chat()->stopButton(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(page.chat()->stopButton(), Qt::LeftButton);
        }
        // Checked without waiting: stopping frees the prompt at once. The field itself may take
        // some event processing to reappear, hence the polling on the next line.
        QVERIFY(page.chat()->isPromptEnabled());
        QTRY_VERIFY(page.chat()->promptField());
        QVERIFY(!page.chat()->isStreaming());
        // A stop before the head adds no bot message, not even an empty one. That differs from an
        // answer that ends by itself without updates.
        QCOMPARE(page.messages().size(), streaming ? 2 : 1);
        if (streaming) {
            QVERIFY(sameMessage(page.messages().at(1), VeskChatRole::bot, QStringLiteral("Hel"), true));
            QCOMPARE(page.messages().at(1).state, VeskMessageState::stopped);
            QCOMPARE(page.list()->count(), 2);
        } else {
            // An answer that comes after the stop is dropped.
            page.stub.head();
            page.stub.update("append", QStringLiteral("late"));
            // Gives the late answer time to arrive, so that finding no second message means
            // something.
            QTest::qWait(50);
            QCOMPARE(page.messages().size(), 1);
        }
        // The stopped text goes with the next request like any reply.
        page.sendPrompt(QStringLiteral("B"));
        // Either way "A" stays in context after the stop. Only the streamed case has an assistant
        // message between the two prompts.
        if (streaming)
            QCOMPARE(page.lastMessages(), wire({{"user", "A"}, {"assistant", "Hel"}, {"user", "B"}}));
        else
            QCOMPARE(page.lastMessages(), wire({{"user", "A"}, {"user", "B"}}));
    }

    void contextAndDeletionWorkWhileAReplyStreams()
    {
        Page page;
        page.loaded();
        page.sendPrompt(QStringLiteral("A"));
        // After this turn "A" is at index 0 and "B" at index 1. The indices in the signals below
        // count positions in the conversation.
        page.reply(QStringLiteral("B"));

        // Out of context: still listed, no longer sent.
        Q_EMIT page.list()->toggleContextRequested(0);
        // The signal is emitted in the place of a click on the row's control, and the change has
        // been made by the time it returns.
        QCOMPARE(page.messages().at(0).inContext, false);
        page.sendPrompt(QStringLiteral("C"));
        QCOMPARE(page.lastMessages(), wire({{"assistant", "B"}, {"user", "C"}}));
        // A, B and C are all still there, although the request carried only B and C.
        QCOMPARE(page.messages().size(), 3);

        page.stub.head();
        page.stub.update("append", QStringLiteral("D"));
        QTRY_COMPARE(page.list()->streamedText(), QStringLiteral("D"));
        // Both controls work mid-reply, without asking.
        Q_EMIT page.list()->toggleContextRequested(0);
        QCOMPARE(page.messages().at(0).inContext, true);
        // Deleting index 0 three times removes A, B and C in turn, because the rest move down
        // after each deletion.
        for (int i = 0; i < 3; ++i)
            Q_EMIT page.list()->deleteRequested(0);
        // The reply on its way is the one message left, and stays in view;
        // it cannot be deleted while it streams.
        QCOMPARE(page.messages().size(), 1);
        // No finished rows are left, yet the list must stay on screen since it also shows the
        // reply in progress.
        QCOMPARE(page.list()->count(), 0);
        QVERIFY(page.list()->isVisible());
        QVERIFY(page.chat()->isStreaming());
        // Index 0 is now the streaming reply itself, and the request to delete it changes nothing.
        Q_EMIT page.list()->deleteRequested(0);
        QCOMPARE(page.messages().size(), 1);

        page.stub.end();
        QTRY_VERIFY(!page.chat()->isStreaming());
        QCOMPARE(page.messages().size(), 1);
        // The reply is completed correctly although the messages before it were removed while it
        // streamed, which moved it from index 3 to index 0.
        QVERIFY(sameMessage(page.messages().first(), VeskChatRole::bot, QStringLiteral("D"), true));
        QCOMPARE(page.list()->count(), 1);
        QVERIFY(page.list()->isVisible());
    }

    void savedSettingsReachTheNextRequestAndBackChangesNothing()
    {
        Page page;
        page.loaded();
        QTest::mouseClick(page.chat()->settingsButton(), Qt::LeftButton);
        QTRY_VERIFY(page.settings());
        VeskChatSettings *settings = page.settings();
        QCOMPARE(settings->lengthSlider()->value(), 39); // 400
        // The length is (position + 1) * 10, so 39 stands for 400 and 59 for 600.
        settings->lengthSlider()->setValue(59);
        QCOMPARE(settings->maxTokens(), 600);
        // Created before the click so that the signal cannot be missed. It goes on counting: 1
        // after saving, 2 after going back.
        QSignalSpy closed(page.chat(), &VeskChatScreen::chatOptionsClosed);
        QTest::mouseClick(settings->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(page.chat()->chat().options.maxTokens, 600);
        // The conversation and the chat client each report their options, and a save has to reach
        // both.
        QCOMPARE(page.chat()->chatClient()->options().maxTokens, 600);

        // Opened again it starts from the saved options; back drops the moves.
        QTest::mouseClick(page.chat()->settingsButton(), Qt::LeftButton);
        // Visibility is asked for as well because findChild also returns hidden widgets.
        QTRY_VERIFY(page.settings() && page.settings()->isVisible());
        QCOMPARE(page.settings()->lengthSlider()->value(), 59);
        page.settings()->lengthSlider()->setValue(0);
        // Position 3 would mean a temperature of 0.6. After going back, the value must still be
        // 1.0.
        page.settings()->temperatureSlider()->setValue(3);
        QTest::mouseClick(page.settings()->backButton(), Qt::LeftButton);
        QTRY_COMPARE(closed.size(), 2);
        const VeskOpenAiChatOptions options = page.chat()->chat().options;
        QCOMPARE(options.maxTokens, 600);
        QCOMPARE(options.temperature, 1.0);
        QCOMPARE(page.chat()->chatClient()->options(), options);

        page.sendPrompt(QStringLiteral("Q"));
        // Follows the saved value all the way into the request body, past the in-memory options
        // checked above.
        QCOMPARE(page.stub.requests().last().json()["data"]["max_tokens"], 600);
    }

    void sliderPositionsStoreTheirValues_data()
    {
        // The slider column holds the object name by which the test finds the control.
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("label");

        // Length is (position + 1) * 10, so position 23 gives 240 and the range runs from 10 to
        // 810. Temperature is position * 0.2. The penalties are position * 0.2 - 2, so position 8
        // gives -0.4 and position 10 gives 0.
        QTest::newRow("length at its start") << "answerLength" << 0 << 10.0 << "10";
        QTest::newRow("length default") << "answerLength" << 39 << 400.0 << "400";
        QTest::newRow("length at the position for 240") << "answerLength" << 23 << 240.0 << "240";
        QTest::newRow("length at its end") << "answerLength" << 80 << 810.0 << "810";
        QTest::newRow("temperature fourth position") << "temperature" << 3 << 0.6 << "0.6";
        QTest::newRow("temperature middle") << "temperature" << 5 << 1.0 << "1.0";
        QTest::newRow("temperature at its end") << "temperature" << 10 << 2.0 << "2.0";
        QTest::newRow("presence at its start") << "presencePenalty" << 0 << -2.0 << "-2.0";
        QTest::newRow("presence negative") << "presencePenalty" << 8 << -0.4 << "-0.4";
        QTest::newRow("presence zero, not -0.0") << "presencePenalty" << 10 << 0.0 << "0.0";
        QTest::newRow("frequency at its end") << "frequencyPenalty" << 20 << 2.0 << "2.0";
        QTest::newRow("frequency seventh position") << "frequencyPenalty" << 7 << -0.6 << "-0.6";
    }
    void sliderPositionsStoreTheirValues()
    {
        QFETCH(QString, slider);
        QFETCH(int, position);
        QFETCH(double, stored);
        QFETCH(QString, label);
        // The settings page is tested by itself, with default options and neither a chat nor an
        // endpoint.
        QWidget window;
        auto *page = new VeskChatSettings(VeskOpenAiChatOptions{}, &window);
        window.resize(600, 900);
        page->resize(600, 900);
        window.show();
        auto *control = page->findChild<QSlider *>(slider);
        QVERIFY(control);
        // The opposite end first, so the position below is a real move.
        control->setValue(position == 0 ? control->maximum() : 0);
        // A QSlider reports a change only when its value differs from the one before, so a row
        // that starts at the default position would otherwise test nothing.
        control->setValue(position);
        const VeskOpenAiChatOptions options = page->settingsArgs().options;
        // The length is an integer, so it is converted to let all four sliders share one column of
        // expected values.
        const double value = slider == QLatin1String("answerLength") ? double(options.maxTokens)
                             : slider == QLatin1String("temperature") ? options.temperature
                             : slider == QLatin1String("presencePenalty") ? options.presencePenalty
                                                                          : options.frequencyPenalty;
        QCOMPARE(value, stored); // exact: 0.6, never 0.6000000000000001
        // Negative zero equals zero in a comparison, so only the sign bit can tell them apart.
        QVERIFY(!std::signbit(value) || stored < 0);
        QCOMPARE(page->valueLabel(control)->text(), label);
        // The label shows while the handle is held.
        QVERIFY(!page->valueLabel(control)->isVisible());
        // Emitted directly in place of a mouse press on the handle; the label must appear and
        // vanish within the signal call.
        Q_EMIT control->sliderPressed();
        QVERIFY(page->valueLabel(control)->isVisible());
        Q_EMIT control->sliderReleased();
        QVERIFY(!page->valueLabel(control)->isVisible());
    }

    void roundingAndTruncationRules()
    {
        // The slider arithmetic of other toolkits can land just below a whole
        // number; the answer length is truncated, the others rounded.
        QCOMPARE(answerLengthOf(239.99999999999997), 239);
        QCOMPARE(answerLengthOf(600.0), 600);
        QCOMPARE(toPrecision(0.6000000000000001), 0.6);
        QCOMPARE(toPrecision(0.25), 0.3); // halves away from zero
        QCOMPARE(toPrecision(-0.25), -0.3);
        QCOMPARE(toPrecision(1.04), 1.0);
        // -0.04 rounds to zero, and the result must not keep the minus sign, which would otherwise
        // show up in a label as "-0.0".
        QVERIFY(!std::signbit(toPrecision(-0.04)));
        // The inverse of (position + 1) * 10: 400 / 10 - 1 = 39.
        QCOMPARE(kLengthSlider.positionOf(400), 39);
        QCOMPARE(kPenaltySlider.positionOf(-7), 0); // outside the range: its end

        // Saving untouched sliders gives the options back, with n 1 and streaming on.
        VeskOpenAiChatOptions given{0.4, 3, false, 250, -1.2, 0.8};
        // Each given value lies exactly on a slider step, so nothing is lost on the way: 0.4 is
        // position 2, 250 is position 24, -1.2 is position 4 and 0.8 is position 14.
        VeskChatSettings page(given);
        const VeskChatSettingsArgs args = page.settingsArgs();
        QCOMPARE(args.options, (VeskOpenAiChatOptions{0.4, 1, true, 250, -1.2, 0.8}));
        QCOMPARE(args.chatContext, QString());
    }

    void thePageGoingMidReplyCancelsIt()
    {
        // Gone while the answer's head is awaited, then while the reply streams.
        for (bool streaming : {false, true}) {
            // A new page for each case, so the second does not inherit the closed connection of
            // the first.
            auto page = std::make_unique<Page>();
            page->loaded();
            page->sendPrompt(QStringLiteral("Q"));
            if (streaming) {
                page->stub.head();
                page->stub.update("append", QStringLiteral("Hel"));
                QTRY_COMPARE(page->chat()->streamedText(), QStringLiteral("Hel"));
            }
            // A QPointer turns null when its object is destroyed, so it can prove that the chat
            // went with the app.
            QPointer<VeskChatScreen> chat = page->chat();
            // Only the app is deleted. The window and the stub live on, so the stub can still
            // answer and watch its connection.
            delete page->app;
            QVERIFY(!chat);
            if (!streaming) {
                page->stub.head();
                page->stub.update("append", QStringLiteral("late"));
            }
            // The transfer stops: the endpoint sees its connection closed.
            QTRY_VERIFY(!page->stub.isOpen());
            // Leaves time for the late update to be handled, if anything were still listening,
            // before the log is searched for it.
            QTest::qWait(50);
            QVERIFY(!logHas(QStringLiteral("_VeskChatScreenState Data Arrived VeskSdkChatUpdate(mode: append, "
                                           "content: \"late")));
        }
    }

    void promptFieldGrowsThenScrollsAndOnlyTheControlSends()
    {
        QTextDocument document; // outlives the field that edits it
        QWidget window;
        int sends = 0;
        // The callback only counts, so the test can tell typing from sending.
        auto *field = new VeskPromtField(&document, [&] { ++sends; }, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addStretch();
        window.resize(500, 800);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(field->edit()->hasFocus());
        QCOMPARE(field->edit()->placeholderText(), tr_("promtHint"));

        // The height of the empty field is the baseline for the growth checked below.
        const int oneLine = field->box()->height();
        QVERIFY(oneLine < VeskPromtField::kMaxBoxHeight);
        // Three lines, each ended with Enter, leave the cursor on a fourth: enough to make the box
        // grow but not to reach its limit.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClicks(field->edit(), QStringLiteral("line"));
            QTest::keyClick(field->edit(), Qt::Key_Return);
        }
        QTRY_VERIFY(field->box()->height() > oneLine);
        QVERIFY(field->box()->height() < VeskPromtField::kMaxBoxHeight);
        QCOMPARE(document.toPlainText(), QStringLiteral("line\nline\nline\n"));
        QCOMPARE(sends, 0);

        // Far more lines than fit. The box stops at its maximum height and the editor's scroll bar
        // gains a range for the rest.
        for (int i = 0; i < 40; ++i)
            QTest::keyClick(field->edit(), Qt::Key_Return);
        QTRY_COMPARE(field->box()->height(), VeskPromtField::kMaxBoxHeight);
        QVERIFY(field->edit()->verticalScrollBar()->maximum() > 0);
        QCOMPARE(sends, 0);

        QTest::mouseClick(field->sendButton(), Qt::LeftButton);
        // Checked without waiting: the callback runs within the click, and exactly once.
        QCOMPARE(sends, 1);
    }
};

// The test class is declared in a source file, so its meta-object has to be brought in by the
// include that follows; without it the program would not link.
QTEST_MAIN(ChatScreenTest)
#include "chat_screen_test.moc"
