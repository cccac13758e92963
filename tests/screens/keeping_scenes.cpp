// Scenes of kept conversations: replies that did not end on their own
// (stopped, cut by the end of a run, broken) and the banners that tell the
// person when the database could not serve as usual.

#include "scene_registry.h"
#include "tests/widgets/chat_stream_stub.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/store/conversation_store.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/conversation_split.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>

#include <sqlite3.h>

using namespace vesk;
using vesk::testing::ChatStreamStub;

namespace {

// Opens the whole chat page for one account and holds the photograph until it has loaded and
// `then` has run. Scenes about the database prepare the account's file first and call this
// afterwards, because the page opens what it finds. Each scene uses an account name of its own, so
// a file damaged for one is not met by another. An empty `then` means that the loaded page is
// itself the picture.
QWidget *chatPage(const QString &account, std::function<void(VeskChatScreen *)> then)
{
    auto *window = new QWidget;
    auto *stub = new ChatStreamStub;
    stub->setParent(window);
    auto *app = new VeskGptApp(VeskService{account, stub->url()}, window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    window->setProperty("sceneReady", false);
    auto *poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [=] {
        VeskChatScreen *chat = app->state()->gate()->chatScreen();
        // The screen is asked for again on each tick and may still be null. The timer simply tries
        // again 30 ms later.
        if (!chat || !chat->isLoaded())
            return;
        // Stopped before the action, so `then` runs only once.
        poll->stop();
        if (then)
            then(chat);
        // Leaves 300 ms for the action's changes, or a banner, to be laid out and painted.
        QTimer::singleShot(300, window, [window] { window->setProperty("sceneReady", true); });
    });
    poll->start(30);
    return window;
}

// A database of `account` that the page will find damaged.
void damage(const QString &account, bool newer)
{
    const QString folder = store::ConversationStore::defaultFolder();
    // Opening creates the database. The returned store is not kept, so it is closed again at the
    // end of this statement, before the file is changed below.
    store::ConversationStore::open(folder, account);
    const QString path = store::ConversationStore::databasePath(folder, account);
    if (newer) {
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        // user_version is a number that SQLite keeps in the file for the application's use.
        // Raising it to 999 leaves the database readable but marks its schema as newer than the
        // one the app knows.
        sqlite3_exec(db, "PRAGMA user_version = 999", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return;
    }
    // The write-ahead log and its shared-memory file go too, so nothing of the old database is
    // left beside the overwritten one.
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    QFile file(path);
    // Truncating first leaves exactly 8192 bytes of the letter x. An SQLite database begins with a
    // fixed header, so this cannot be read as one.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray(8192, 'x'));
}

VeskChatMessage reply(const QString &text, VeskMessageState state, bool inContext = true)
{
    return VeskChatMessage{VeskChatRole::bot, text, inContext, state};
}

} // namespace

VESK_SCENE("chat_reply_states", 1000, 760, [] {
    // Nothing is kept in this scene: the messages and their end states are put straight into the
    // session.
    VeskChatPreferences::keepConversations().set(false);
    return chatPage(QStringLiteral("scene-states"), [](VeskChatScreen *chat) {
        // Each reply breaks off in mid-sentence, as its state implies. Only the failed one is also
        // taken out of the context; the other two keep the default of reply().
        chat->session()->add({
            {VeskChatRole::user, QStringLiteral("Напиши план статьи о хранении данных."), true},
            reply(QStringLiteral("1. Зачем хранить разговоры. 2. Где они лежат. 3. Что будет при сбое"),
                  VeskMessageState::stopped),
            {VeskChatRole::user, QStringLiteral("Продолжи с третьего пункта."), true},
            reply(QStringLiteral("3. Что будет при сбое: каждый ответ записывается по мере прихода, так что"),
                  VeskMessageState::interrupted),
            {VeskChatRole::user, QStringLiteral("А если пропадёт сеть?"), true},
            reply(QStringLiteral("Полученный текст останется"), VeskMessageState::failed, false),
        });
    });
});

VESK_SCENE("chat_keeping_moved_aside", 1000, 700, [] {
    VeskChatPreferences::keepConversations().set(true);
    // The same account name must be given here and to chatPage(), since the database path is
    // derived from it.
    damage(QStringLiteral("scene-moved"), false);
    return chatPage(QStringLiteral("scene-moved"), {});
});

VESK_SCENE("chat_keeping_newer_schema", 1000, 700, [] {
    VeskChatPreferences::keepConversations().set(true);
    // Here the file stays a valid database and only its version is raised, so the page meets a
    // different problem from the one in the scene above.
    damage(QStringLiteral("scene-newer"), true);
    return chatPage(QStringLiteral("scene-newer"), {});
});

// Another window of the same account writes the conversations: this page reads them.
VESK_SCENE("chat_keeping_read_only", 1000, 700, [] {
    VeskChatPreferences::keepConversations().set(true);
    const QString account = QStringLiteral("scene-read-only");
    // The holder opens the database before the page does, so the page comes second. release()
    // takes the store out of the result; otherwise it would be closed at the end of this line and
    // the page would find the database free.
    auto *holder = store::ConversationStore::open(store::ConversationStore::defaultFolder(), account).store.release();
    QWidget *page = chatPage(account, {});
    // After release() nobody else deletes the store, so it is tied to the page and stays open as
    // long as the page exists.
    QObject::connect(page, &QObject::destroyed, [holder] { delete holder; });
    return page;
});

// A database file left writable by everyone is not used.
VESK_SCENE("chat_keeping_open_to_others", 1000, 700, [] {
    VeskChatPreferences::keepConversations().set(true);
    const QString account = QStringLiteral("scene-open");
    const QString folder = store::ConversationStore::defaultFolder();
    // Opened once only to create the file, because permissions can be set only on a file that
    // exists.
    store::ConversationStore::open(folder, account);
    // This replaces the whole set of permissions: read and write for the owner and for others,
    // nothing for the group. The owner can still use the file, so a refusal comes from the check
    // of permissions and not from a failed open.
    QFile::setPermissions(store::ConversationStore::databasePath(folder, account),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
    return chatPage(account, {});
});

VESK_SCENE("chat_conversations_narrow", 560, 700, [] {
    VeskChatPreferences::keepConversations().set(false);
    return chatPage(QStringLiteral("scene-narrow"), [](VeskChatScreen *chat) {
        chat->session()->add({{VeskChatRole::user, QStringLiteral("Первый разговор"), true},
                              reply(QStringLiteral("Ответ"), VeskMessageState::complete)});
        // Ends the first conversation, so the messages added next belong to a second one.
        // session() is asked for again after this call instead of being kept from before.
        chat->library()->startNew();
        chat->session()->add({{VeskChatRole::user, QStringLiteral("Второй разговор о погоде"), true},
                              reply(QStringLiteral("Ответ"), VeskMessageState::complete)});
        // In a narrow window the list of conversations is in the drawer, so it is opened to show
        // both.
        chat->conversationSplit()->openDrawer();
    });
});
