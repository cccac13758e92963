// The person's conversations through the library: what is kept in the
// account's database outlives the library (a run of the app), a reply cut by
// the end of a run comes back interrupted, another account sees nothing, and
// bad storage is told while the chat goes on. The chat endpoint is a stub on
// loopback that the test drives piece by piece.

#include "chat_stream_stub.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/top_banner.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/models/conversation_library.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/store/conversation_store.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/conversation_panel.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

using namespace vesk;
using vesk::testing::ChatStreamStub;

namespace {

// One stub endpoint and one temporary folder shared by all the libraries a test opens. A test
// declares the fixture before its libraries, so they are destroyed first and close their database
// before the folder is deleted.
struct Fixture {
    ChatStreamStub stub;
    QTemporaryDir folder;

    // Opening again with the same account and folder stands for the next run of the app. The
    // previous library has to be destroyed by then, since it holds the account's database.
    std::unique_ptr<ConversationLibrary> open(const QString &account = QStringLiteral("account-1"), bool keep = true)
    {
        return std::make_unique<ConversationLibrary>(VeskService{account, stub.url()}, keep, folder.path());
    }
    // Sends and answers with `reply` whole.
    void exchange(ConversationLibrary &library, const QString &prompt, const QString &reply)
    {
        // The stub keeps the requests of the whole test, so the wait is for one more than there
        // were, not for a fixed number.
        const qsizetype before = stub.requests().size();
        library.current()->send(prompt);
        // The stub writes to the connection of the latest complete request and drops what it is
        // given when there is none. Answering before the request has arrived would lose the reply.
        QTRY_COMPARE(stub.requests().size(), before + 1);
        stub.head();
        stub.update("append", reply);
        stub.end();
        // Returns only when the session has finished the reply, so a caller can start another
        // conversation or close the library without cutting it off.
        QTRY_VERIFY(!library.current()->isReplying());
    }
};

// Only the texts, in order, so that a whole conversation can be compared in one line. Role, state
// and context flag are checked separately where they matter.
QStringList texts(const ChatSession *session)
{
    QStringList out;
    for (const VeskChatMessage &m : session->messages())
        out.append(m.text);
    return out;
}

// Writes the version number SQLite keeps in the database header, leaving the tables as they are.
// The library that made the file must be closed first.
void setUserVersion(const QString &path, int version)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray sql = "PRAGMA user_version = " + QByteArray::number(version);
    QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

// Tests either use a folder of their own or, when they go through the page, the default folder
// with an account name of their own. The keeping preference belongs to the whole application, so
// the page tests set it before they build the page.
class ConversationsLibraryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
    }

    void keptConversationsOutliveTheRunInOrderNewestFirst()
    {
        Fixture f;
        {
            auto library = f.open();
            // The prompt has two lines to show that the title is taken from the first one only,
            // while the message keeps both.
            f.exchange(*library, QStringLiteral("Первый вопрос\nвторая строка"), QStringLiteral("Ответ один"));
            // Takes the first prompt out of the context. That is a change to a stored message, and
            // it has to come back in the next run as well.
            library->current()->toggleContext(0);
            library->startNew();
            f.exchange(*library, QStringLiteral("Second topic"), QStringLiteral("Answer two"));
            // Leaving this block destroys the library, which is how the tests end a run.
            QCOMPARE(library->conversations().size(), 2);
        }
        auto library = f.open();
        // A list of its own, not a view of the library's: its keys are used further down, after
        // another conversation has been opened.
        const QList<ConversationLibrary::Entry> entries = library->conversations();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).title, QStringLiteral("Second topic"));
        QCOMPARE(entries.at(1).title, QStringLiteral("Первый вопрос"));
        // The newest opens first.
        QCOMPARE(texts(library->current()), (QStringList{QStringLiteral("Second topic"), QStringLiteral("Answer two")}));
        library->open(entries.at(1).key);
        // Bound after open(), because the current session is a different one from then on.
        const QList<VeskChatMessage> &first = library->current()->messages();
        QCOMPARE(texts(library->current()),
                 (QStringList{QStringLiteral("Первый вопрос\nвторая строка"), QStringLiteral("Ответ один")}));
        QVERIFY(!first.at(0).inContext);
        QCOMPARE(first.at(1).state, VeskMessageState::complete);
        QCOMPARE(first.at(1).role, VeskChatRole::bot);

        // Renamed and deleted, kept so as well.
        library->rename(entries.at(1).key, QStringLiteral("  Мой   разговор "));
        // The conversation removed is the newest one, not the one that is open, so exactly one is
        // left for the next run.
        library->remove(entries.at(0).key);
        // Needed before the next line: a plain assignment would open the new library while the old
        // one still held the database.
        library.reset();
        library = f.open();
        QCOMPARE(library->conversations().size(), 1);
        // Spaces at the ends are dropped and runs of them become one, so "  Мой   разговор " is
        // kept as "Мой разговор".
        QCOMPARE(library->conversations().first().title, QStringLiteral("Мой разговор"));
    }

    void aReplyCutByTheEndOfTheRunComesBackInterrupted()
    {
        Fixture f;
        {
            auto library = f.open();
            library->current()->send(QStringLiteral("Q"));
            QTRY_COMPARE(f.stub.requests().size(), 1);
            f.stub.head();
            f.stub.update("append", QStringLiteral("part one, "));
            f.stub.update("append", QStringLiteral("part two"));
            // Both pieces have to arrive before the block ends. The stub never ends the body, so
            // the library is destroyed in the middle of a reply.
            QTRY_COMPARE(library->current()->messages().last().text, QStringLiteral("part one, part two"));
        }
        auto library = f.open();
        const QList<VeskChatMessage> &messages = library->current()->messages();
        // The prompt and the partial reply: what was received is kept as a message, not thrown
        // away with the unfinished request.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(1).text, QStringLiteral("part one, part two"));
        QCOMPARE(messages.at(1).state, VeskMessageState::interrupted);
    }

    // A long kept conversation shows its end at once and the rest right after;
    // a search result's opening reads it whole at once.
    void aLongConversationOpensAtItsEndFirst()
    {
        Fixture f;
        // More than twice the first portion, so the opening cannot show everything and the
        // remainder is larger than one portion.
        const int count = 2 * ConversationLibrary::kFirstMessages + 50;
        {
            auto library = f.open();
            QList<VeskChatMessage> messages;
            // The text is the message's own number, so the first and last texts tell which part of
            // the conversation is loaded.
            for (int i = 0; i < count; ++i)
                messages.append({i % 2 ? VeskChatRole::bot : VeskChatRole::user, QString::number(i), true});
            library->current()->add(messages);
        }
        auto library = f.open();
        ChatSession *session = library->current();
        // Checked before the event loop has run, so this is what the person sees first: the last
        // messages, ending with number count - 1.
        QCOMPARE(session->messages().size(), qsizetype(ConversationLibrary::kFirstMessages));
        QCOMPARE(session->messages().last().text, QString::number(count - 1));
        // Attached before control returns to the event loop, so the load of the rest cannot slip
        // past it.
        QSignalSpy reset(session, &ChatSession::reset);
        QTRY_COMPARE(session->messages().size(), qsizetype(count));
        // The rest comes in a single reset, so a view rebuilds once and not for each portion.
        QCOMPARE(reset.size(), 1);
        QCOMPARE(session->messages().first().text, QStringLiteral("0"));

        // A fresh run is needed, because this library has already read the conversation whole.
        library.reset();
        library = f.open();
        // The key is taken while the long conversation is still the current one; startNew()
        // changes that.
        const qint64 key = library->currentKey();
        library->startNew();
        library->open(key, true);
        // With true as the second argument nothing is awaited: all messages must be there when
        // open() returns.
        QCOMPARE(library->current()->messages().size(), qsizetype(count));
    }

    void anotherAccountSeesNothingAndKeepingOffWritesNothing()
    {
        Fixture f;
        {
            auto library = f.open(QStringLiteral("alice"));
            f.exchange(*library, QStringLiteral("secret of alice"), QStringLiteral("ok"));
        }
        {
            auto library = f.open(QStringLiteral("bob"));
            QVERIFY(library->current()->messages().isEmpty());
            QVERIFY(library->search(QStringLiteral("alice")).isEmpty());
            // The one entry is the empty conversation a new library starts with, so a count of 1
            // does not mean that something was found.
            QCOMPARE(library->conversations().size(), 1);
        }
        {
            // With keeping off the library works from memory. The exchange and the search behave
            // as usual, and only the file must be absent.
            auto library = f.open(QStringLiteral("carol"), false);
            QVERIFY(!library->isKeeping());
            f.exchange(*library, QStringLiteral("not kept"), QStringLiteral("ok"));
            // In memory, search still finds it.
            QCOMPARE(library->search(QStringLiteral("KEPT")).size(), 1);
        }
        // The path is worked out from folder and account, so it can be asked for even though no
        // such file was made.
        QVERIFY(!QFile::exists(store::ConversationStore::databasePath(f.folder.path(), QStringLiteral("carol"))));
        // No file name tells whose it is.
        for (const QString &name : QDir(f.folder.path()).entryList(QDir::Files))
            QVERIFY2(!name.contains(QStringLiteral("alice")) && !name.contains(QStringLiteral("bob")), qPrintable(name));
    }

    void searchFindsKeptAndOpenMessagesWithTheirPosition()
    {
        Fixture f;
        auto library = f.open();
        // The word is in capitals here and searched in small letters below, so matching has to
        // ignore case for Cyrillic too, not just for ASCII.
        f.exchange(*library, QStringLiteral("Как сварить БОРЩ?"), QStringLiteral("Возьмите свёклу"));
        library->startNew();
        f.exchange(*library, QStringLiteral("And soup?"), QStringLiteral("Borscht is a soup"));
        const QList<ConversationLibrary::Found> found = library->search(QStringLiteral("борщ"));
        QCOMPARE(found.size(), 1);
        // Positions count from 0 within the conversation, so the prompt is 0 and its reply 1.
        QCOMPARE(found.first().position, 0);
        // A highlight is a start and a length within the fragment, not within the whole message.
        const auto [start, length] = found.first().highlights.first();
        QCOMPARE(found.first().fragment.mid(start, length), QStringLiteral("БОРЩ"));
        // One hit in the prompt "And soup?" and one in its reply: each matching message counts,
        // even within the same conversation.
        QCOMPARE(library->search(QStringLiteral("soup")).size(), 2);

        // Typing: the worker answers the last keystroke only, with the same hits.
        QSignalSpy answers(library.get(), &ConversationLibrary::found);
        // The three calls follow each other without a return to the event loop, as fast typing
        // would, and the first two must be dropped.
        library->searchLater(QStringLiteral("so"));
        library->searchLater(QStringLiteral("sou"));
        library->searchLater(QStringLiteral("soup"));
        QTRY_COMPARE(answers.size(), 1);
        // Gives an answer to "so" or "sou" time to turn up, since the wait above ends at the first
        // signal.
        QTest::qWait(100);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.at(0).at(0).toString(), QStringLiteral("soup"));
        using FoundList = QList<ConversationLibrary::Found>;
        const auto later = answers.at(0).at(1).value<FoundList>();
        // The direct search serves as the reference: same number of hits, same conversations, same
        // positions, in the same order.
        const auto now = library->search(QStringLiteral("soup"));
        QCOMPARE(later.size(), now.size());
        for (qsizetype i = 0; i < later.size(); ++i) {
            QCOMPARE(later.at(i).key, now.at(i).key);
            QCOMPARE(later.at(i).position, now.at(i).position);
        }
        // An emptied field answers at once with nothing.
        library->searchLater(QString());
        // Compared without waiting, so the signal for an empty query has to be emitted within the
        // call itself.
        QCOMPARE(answers.size(), 2);
        QVERIFY(answers.at(1).at(1).value<FoundList>().isEmpty());
    }

    void exportGivesTheConversationAsMarkdownAndJson()
    {
        Fixture f;
        auto library = f.open();
        f.exchange(*library, QStringLiteral("Hello"), QStringLiteral("**Hi** there"));
        const QString markdown = library->exportMarkdown(library->currentKey());
        QVERIFY2(markdown.contains(QStringLiteral("Hello")) && markdown.contains(QStringLiteral("**Hi** there")),
                 qPrintable(markdown));
        // Headed in the interface's words, as the person reads them on screen.
        QVERIFY2(markdown.contains(QStringLiteral("\n## Вы · ")) &&
                     markdown.contains(QStringLiteral("\n## Ассистент · ")),
                 qPrintable(markdown));
        const QJsonDocument json = QJsonDocument::fromJson(library->exportJson(library->currentKey()));
        // A missing key or unreadable JSON gives an empty array here, so the size check below
        // fails cleanly.
        const QJsonArray messages = json.object().value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.size(), 2);
        // The asterisks stay: the export carries the text as written, not as formatted on screen.
        QCOMPARE(messages.at(1).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("**Hi** there"));
        QCOMPARE(messages.at(1).toObject().value(QStringLiteral("state")).toString(), QStringLiteral("complete"));
        QCOMPARE(messages.at(1).toObject().value(QStringLiteral("inContext")).toBool(), true);
    }

    // The page's own paths: export through the save dialog, the keeping
    // switch, and deleting every conversation after the person confirms.
    void thePageExportsSwitchesKeepingAndDeletesAll()
    {
        // Set before the page is built, because an earlier test or run may have left the
        // preference off.
        VeskChatPreferences::keepConversations().set(true);
        ChatStreamStub stub;
        // The page works in the default folder, not in a temporary one, so an account name of its
        // own keeps this test's database apart.
        const QString account = QStringLiteral("page-paths");
        QWidget window;
        auto *app = new VeskGptApp(VeskService{account, stub.url()}, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(app);
        window.resize(1100, 700);
        window.show();
        // The chat screen appears only after the gate has done its work, so the pointer is tested
        // before it is asked whether it has loaded.
        QTRY_VERIFY(app->state()->gate()->chatScreen() && app->state()->gate()->chatScreen()->isLoaded());
        VeskChatScreen *chat = app->state()->gate()->chatScreen();
        chat->session()->send(QStringLiteral("Keep me"));
        QTRY_COMPARE(stub.requests().size(), 1);
        stub.head();
        stub.update("append", QStringLiteral("kept"));
        stub.end();
        QTRY_VERIFY(chat->isPromptEnabled());

        // Export: the save dialog, then the file holds the conversation.
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("talk.json"));
        // Emits the panel's own signal, so the test goes through the same handler as a choice in
        // the panel.
        Q_EMIT chat->conversationPanel()->exportRequested(chat->library()->currentKey(), ExportFormat::json, false);
        QFileDialog *dialog = nullptr;
        // The dialog does not block: it is found as a child of the window by its object name once
        // it exists.
        QTRY_VERIFY((dialog = window.findChild<QFileDialog *>(QStringLiteral("exportDialog"))));
        dialog->selectFile(target);
        // accept() is protected in QFileDialog, but as a slot it can be called by name through the
        // meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_VERIFY(QFile::exists(target));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("messages")).toArray().size(), 2);
        // A place that cannot be written is told, and nothing is claimed.
        QVERIFY(!chat->exportConversationTo(chat->library()->currentKey(), true, out.filePath(QStringLiteral("no/such/dir/x.md"))));

        // Keeping off: what follows is not written; the kept part stays.
        QAction *keep = chat->window()->findChild<QAction *>(QStringLiteral("keepConversationsAction"));
        QVERIFY(keep && keep->isChecked());
        // Triggering the checkable action unchecks it. Both the stored preference and the library
        // already in use have to follow.
        keep->trigger();
        QVERIFY(!VeskChatPreferences::keepConversations().value());
        QVERIFY(!chat->library()->isKeeping());
        // A new conversation, so that what is said now cannot be taken for a continuation of the
        // kept one.
        chat->library()->startNew();
        chat->session()->send(QStringLiteral("Forget me"));
        QTRY_COMPARE(stub.requests().size(), 2);
        stub.head();
        stub.update("append", QStringLiteral("gone"));
        stub.end();
        QTRY_VERIFY(chat->isPromptEnabled());
        {
            // A second library reads the file itself, since the page's own one still has the
            // unkept conversation in memory.
            ConversationLibrary reread(VeskService{account, stub.url()}, true, store::ConversationStore::defaultFolder());
            QCOMPARE(reread.conversations().size(), 1);
            QCOMPARE(reread.conversations().first().title, QStringLiteral("Keep me"));
        }
        keep->trigger();
        QVERIFY(chat->library()->isKeeping());

        // Delete all: asks first; cancel keeps everything, confirm removes the files.
        QAction *removeAll = chat->window()->findChild<QAction *>(QStringLiteral("deleteAllConversationsAction"));
        QVERIFY(removeAll);
        // Cancel goes first, while there is still something to lose; the second round then deletes
        // it.
        for (const bool confirm : {false, true}) {
            removeAll->trigger();
            QPushButton *button = nullptr;
            const QString wanted = confirm ? t(QStringLiteral("keeping.deleteAllConfirm")) : t(QStringLiteral("cancel"));
            // Dialog buttons are found by their visible text in the interface's language. Hidden
            // ones are skipped, so a closed dialog from the previous round does not match.
            QTRY_VERIFY([&] {
                for (QPushButton *b : window.findChildren<QPushButton *>())
                    if (b->isVisible() && b->text() == wanted)
                        button = b;
                return button != nullptr;
            }());
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::qWait(50);
            // After cancel there are two, "Keep me" and "Forget me". After confirm there is one,
            // the empty conversation the library starts over with.
            QCOMPARE(chat->library()->conversations().size(), confirm ? 1 : 2);
        }
        QVERIFY(chat->session()->messages().isEmpty());
        // Reads the folder anew, to show that the deletion reached the disk and not just the page.
        ConversationLibrary reread(VeskService{account, stub.url()}, true, store::ConversationStore::defaultFolder());
        QVERIFY(reread.current()->messages().isEmpty());
        QCOMPARE(reread.conversations().size(), 1);
    }

    // What the person is told when the database cannot serve as usual; the
    // chat page stays usable in every case.
    void badStorageIsToldOnThePage_data()
    {
        // `damage` picks the branch that spoils the storage and becomes part of the account name;
        // `told` is the catalogue key of the message the banner must show.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("told");
        QTest::newRow("corrupt file") << "corrupt" << "keeping.movedAside";
        QTest::newRow("newer schema") << "newer" << "keeping.newerSchema";
        QTest::newRow("writable by others") << "open" << "keeping.unavailableOpenToOthers";
        QTest::newRow("another process writes it") << "held" << "keeping.readOnly";
    }
    void badStorageIsToldOnThePage()
    {
        QFETCH(QString, damage);
        QFETCH(QString, told);
        VeskChatPreferences::keepConversations().set(true);
        ChatStreamStub stub;
        // Each row has its own account, so a file spoiled by one row is not what the next one
        // opens.
        const QString account = QStringLiteral("damaged-") + damage;
        const QString folder = store::ConversationStore::defaultFolder();
        {
            // A normal first run creates the database. It closes at the end of the block, so the
            // damage is done to a file nobody has open.
            ConversationLibrary first(VeskService{account, stub.url()}, true, folder);
            QVERIFY(first.isKeeping());
        }
        const QString path = store::ConversationStore::databasePath(folder, account);
        QVERIFY(QFile::exists(path));
        // Another process's store of the same account, as far as the lock can tell.
        std::unique_ptr<store::ConversationStore> holder;
        // The side files go first, since SQLite could otherwise take pages from a leftover
        // write-ahead log. Then 8192 letters replace the content, which has no SQLite header and
        // cannot be read as a database.
        if (damage == QLatin1String("corrupt")) {
            for (const QString &side : {QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(path + side);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(8192, 'x'));
        } else if (damage == QLatin1String("open")) {
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                                    QFile::WriteOther));
        } else if (damage == QLatin1String("held")) {
            // The holder is declared before the window, so it outlives the page and keeps the lock
            // throughout. The check after this makes sure it really is the writer.
            holder = store::ConversationStore::open(folder, account).store;
            QVERIFY(holder && !holder->isReadOnly());
        } else {
            // 999 stands for a schema later than this program knows.
            setUserVersion(path, 999);
        }

        QWidget window;
        auto *app = new VeskGptApp(VeskService{account, stub.url()}, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(app);
        window.resize(900, 700);
        window.show();
        QTRY_VERIFY(app->state()->gate()->chatScreen() && app->state()->gate()->chatScreen()->isLoaded());
        VeskChatScreen *chat = app->state()->gate()->chatScreen();
        QVERIFY(chat->keepingBanner()->isVisible());
        const QString text = chat->keepingBanner()->contentLabel()->text();
        // Only the first 20 characters are compared, because the shown text can have a file path
        // filled in further on.
        QVERIFY2(text.startsWith(t(told).left(20)), qPrintable(text));
        if (damage == QLatin1String("corrupt")) {
            // The damaged file is kept under another path, and the person is told that path in the
            // platform's own notation.
            QVERIFY(!chat->library()->notice().path.isEmpty());
            QVERIFY(QFile::exists(chat->library()->notice().path));
            QVERIFY(text.contains(QDir::toNativeSeparators(chat->library()->notice().path)));
        } else {
            // Left as it was: for the newer version, the other process, or the person to put right.
            QVERIFY(!chat->library()->isKeeping());
        }
        // Read-only is a state of its own: of the four cases only the lock held elsewhere leads to
        // it, though keeping is off in three.
        QCOMPARE(chat->library()->isReadOnly(), damage == QLatin1String("held"));
        // The chat goes on.
        chat->session()->send(QStringLiteral("still here"));
        QTRY_COMPARE(stub.requests().size(), 1);
        stub.head();
        stub.update("append", QStringLiteral("yes"));
        stub.end();
        QTRY_VERIFY(chat->isPromptEnabled());
        // The prompt and its reply are both on screen, so the conversation works from memory when
        // the file cannot be used.
        QCOMPARE(chat->messageList()->count(), 2);
        // The file stays in the default folder after the test, so it gets back permissions for its
        // owner alone.
        if (damage == QLatin1String("open"))
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }

    // A quit closes the store at once, whoever still holds the library: the
    // file is whole on its own (no WAL left beside it) and the lock is free.
    void aQuitClosesTheStore()
    {
        Fixture f;
        auto library = f.open();
        f.exchange(*library, QStringLiteral("Сохранится до выхода"), QStringLiteral("Да"));
        const QString path = store::ConversationStore::databasePath(f.folder.path(), QStringLiteral("account-1"));
        // Shows that there is something in the log before the quit; without this the check after
        // it could pass for no reason.
        QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
        // The quit is queued, because calling it before exec() has started the loop would have no
        // effect.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        // The library is still alive here, so an empty or absent log can only come from the quit.
        // A missing file also has size 0.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")) ||
                QFileInfo(path + QStringLiteral("-wal")).size() == 0);
        // Opens the same database while the old library still exists. A status of ok shows that
        // its lock was given up, and the conversation inside that nothing was lost with the log.
        auto after = store::ConversationStore::open(f.folder.path(), QStringLiteral("account-1"));
        QCOMPARE(after.status, store::ConversationStore::OpenStatus::ok);
        QCOMPARE(after.store->conversations().size(), 1);
    }
};

// Supplies main() with a QApplication for the page tests. The moc output follows because the class
// with Q_OBJECT lives in this .cpp file.
QTEST_MAIN(ConversationsLibraryTest)
#include "conversations_library_test.moc"
