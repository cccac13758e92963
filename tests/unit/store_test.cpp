// The conversation store: migration of a first-release file, message states
// across reopening, per-account separation, search and export.

#include "tests/unit/store_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>

#include <chrono>
#include <sys/stat.h>
#include <thread>

using namespace vesk::store;
using namespace vesk::store::testing;

namespace {

// Each test gets its own temporary directory, removed when the test object goes, so no test meets
// files of another. A store opened inside a test is a local and is closed before that.
class StoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A subfolder that nothing in the fixture creates, so opening the first store has to make it.
    // The accounts test depends on this when it checks the folder's mode.
    QString folder() const { return dir.path() + QStringLiteral("/conversations"); }
};

// The id and time keep their defaults, and so does inContext, which the export test expects to be
// true for the messages it leaves alone.
MessageRecord message(Role role, const QString &text, MessageState state = MessageState::complete)
{
    MessageRecord m;
    m.role = role;
    m.text = text;
    m.state = state;
    return m;
}

QStringList textsOf(const QList<MessageRecord> &ms)
{
    QStringList out;
    for (const auto &m : ms)
        out.append(m.text);
    return out;
}

// Only the permission bits are kept, so the result compares directly with values such as 0600. A
// path that cannot be examined gives -1, which equals no mode and fails the comparison.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// --- migration -------------------------------------------------------------

TEST_F(StoreTest, FirstReleaseFileMigratesKeepingEveryRowAndACopy)
{
    // Writing the fixture opens the store once and removes the account's file again. The folder
    // key stays, so the later open computes the same file name and finds the old database there.
    const QString path = writeV1Fixture(folder(), QStringLiteral("alice"));
    QStringList before;
    {
        RawDb raw(path, true);
        // Must be read before the store opens, because opening rewrites the file. Each row becomes
        // one string with the columns in the same order as the strings built from the store's
        // records below. A NULL in any column would turn the whole string NULL and read back as
        // empty.
        before = raw.column("SELECT id || '|' || conversation_id || '|' || role || '|' || text || '|' || in_context"
                            " || '|' || time_ms || '|' || state FROM messages ORDER BY id");
    }
    // The order by updated_ms, newest first, matters: this list is later compared unsorted with
    // what conversations() returns.
    const QStringList conversationsBefore =
        RawDb(path, true)
            .column(
                "SELECT id || '|' || title || '|' || custom_title || '|' || created_ms || '|' || updated_ms || '|' || "
                "CAST(options AS TEXT) FROM conversations ORDER BY updated_ms DESC");
    // An unreadable fixture file gives empty SQL and no rows. Stopping here keeps the later
    // comparisons from passing on empty lists.
    ASSERT_EQ(before.size(), 8);

    auto store = openOk(folder(), QStringLiteral("alice"));
    // openOk only records a failure and may still hand back nothing, so the test has to stop
    // before using the pointer.
    ASSERT_TRUE(store);

    // The copy taken before migrating is the old file, whole.
    const QStringList copies = QDir(folder()).entryList({QFileInfo(path).fileName() + QStringLiteral(".v1-*.bak")});
    ASSERT_EQ(copies.size(), 1);
    {
        RawDb copy(folder() + QLatin1Char('/') + copies.front(), true);
        // The copy must still carry the old schema number, which shows it was taken before the
        // migration touched anything.
        EXPECT_EQ(copy.value("PRAGMA user_version"), QStringLiteral("1"));
        EXPECT_EQ(copy.column("SELECT id || '|' || conversation_id || '|' || role || '|' || text || '|' || in_context"
                              " || '|' || time_ms || '|' || state FROM messages ORDER BY id"),
                  before);
    }

    // Every row reads back through the store; the reply a crash cut in the old
    // version is now "interrupted", the rest keep their state.
    QStringList after;
    QStringList conversationsAfter;
    for (const ConversationRecord &c : store->conversations()) {
        // The fields follow the column order of the SQL above, with the flag as 0 or 1 and the
        // times in milliseconds, so equal data gives equal strings.
        conversationsAfter.append(QStringLiteral("%1|%2|%3|%4|%5|%6")
                                      .arg(c.id)
                                      .arg(c.title)
                                      .arg(int(c.customTitle))
                                      .arg(c.created.toMSecsSinceEpoch())
                                      .arg(c.updated.toMSecsSinceEpoch())
                                      .arg(QString::fromUtf8(c.optionsJson)));
        for (const MessageRecord &m : store->messages(c.id)) {
            // Row 6 is the one the fixture holds as "streaming". Its new state is checked on its
            // own, then the old word is put back into the string so that the row still matches the
            // list read before migration.
            const bool wasCut = m.id == 6;
            // Checks both directions: row 6 must be interrupted, and no other row may be.
            EXPECT_EQ(m.state == MessageState::interrupted, wasCut) << m.id;
            after.append(QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                             .arg(m.id)
                             .arg(c.id)
                             .arg(toString(m.role), m.text)
                             .arg(int(m.inContext))
                             .arg(m.time.toMSecsSinceEpoch())
                             .arg(wasCut ? QStringLiteral("streaming") : toString(m.state)));
        }
    }
    // The rows were gathered conversation by conversation, while the earlier list is ordered by
    // id. Sorting both as text gives them one order, and a lost or doubled row still shows.
    after.sort();
    QStringList sortedBefore = before;
    sortedBefore.sort();
    EXPECT_EQ(after, sortedBefore);
    // Left unsorted on purpose: this also checks that conversations() lists the latest updated
    // first.
    EXPECT_EQ(conversationsAfter, conversationsBefore);

    // Old messages, and the recovered one, are searchable.
    const auto hits = store->search(QStringLiteral("бОрЩ"));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits.front().messageId, 1);
    EXPECT_EQ(store->search(QStringLiteral("tram 28")).size(), 1);

    // Closes the store first, so the version and integrity checks look at the file as it is left
    // on disk.
    store.reset();
    EXPECT_EQ(RawDb(path, true).value("PRAGMA user_version"), QStringLiteral("3"));
    EXPECT_EQ(RawDb(path, true).value("PRAGMA integrity_check"), QStringLiteral("ok"));
    // Opening again migrates nothing and copies nothing.
    store = openOk(folder(), QStringLiteral("alice"));
    // The pattern takes in backups of any version, so a copy made by the second open would raise
    // the count to 2.
    EXPECT_EQ(QDir(folder()).entryList({QStringLiteral("*.bak")}).size(), 1);
}

// --- message states across reopening --------------------------------------

struct StateCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *name;
    MessageState finishedAs; // streaming: the app closes before finishing
    // Equals finishedAs except for streaming: a reply still open when the app closed comes back as
    // interrupted.
    MessageState expected;
};

class StoreStates : public StoreTest, public ::testing::WithParamInterface<StateCase> {};

// Streams a reply through a ReplyWriter in one session, then checks from a second session that
// text, state and role survived and that the text can be searched.
TEST_P(StoreStates, StreamedReplyKeepsItsTextAndState)
{
    const StateCase c = GetParam();
    const QString account = QStringLiteral("bob");
    // Text arrives in tiny pieces, some cut inside a surrogate pair.
    const QString reply = QStringLiteral("Ответ 🙂 with emoji 🚀 и ещё текст. ").repeated(700);
    // The text the second session must find. It is set at the end of each branch, since only the
    // unfinished case adds words after the loop.
    QString committed;
    qint64 replyId = 0;
    qint64 conversationId = 0;
    {
        auto store = openOk(folder(), account);
        conversationId = store->createConversation("{}").id;
        store->addMessage(conversationId, message(Role::user, QStringLiteral("Расскажи")));
        replyId = store->addMessage(conversationId, message(Role::assistant, {}, MessageState::streaming));
        // Declared after the store, so it is destroyed before it. The unfinished case needs that
        // order, because the writer's destructor still saves its pending text through the store.
        ReplyWriter writer(*store, replyId);
        // Steps by 7 UTF-16 units, and mid() shortens the last piece. The first emoji takes units
        // 6 and 7, so the very first cut splits it: one piece ends with the high surrogate and the
        // next starts with the low one. Converting each piece to UTF-8 by itself would lose the
        // character.
        for (qsizetype at = 0; at < reply.size(); at += 7)
            writer.append(QStringView(reply).mid(at, 7));
        if (c.finishedAs == MessageState::streaming) {
            // The app closes mid-reply: the writer goes without finishing and
            // saves what it still holds.
            writer.append(u" the last words");
            committed = reply + QStringLiteral(" the last words");
        } else {
            writer.finish(c.finishedAs);
            committed = reply;
        }
    }
    auto store = openOk(folder(), account);
    const auto ms = store->messages(conversationId);
    // The prompt and the reply, oldest first, so the reply is at index 1.
    ASSERT_EQ(ms.size(), 2);
    EXPECT_EQ(ms[1].id, replyId);
    EXPECT_EQ(ms[1].text, committed);
    EXPECT_EQ(ms[1].state, c.expected);
    EXPECT_EQ(ms[1].role, Role::assistant);
    // A final reply is searchable, including across batch boundaries.
    const auto hits = store->search(QStringLiteral("ЕЩЁ ТЕКСТ. ОТВЕТ 🙂"), 3);
    // The query spans the seam between two repeats, from "ещё текст. " into "Ответ 🙂". With 700
    // repeats it occurs 699 times, yet a message counts as one hit.
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits.front().messageId, replyId);
}

// The first three cases finish the reply and expect the same state back. The last never calls
// finish() and relies on the writer's destructor and on recovery at the next open.
INSTANTIATE_TEST_SUITE_P(States, StoreStates,
                         ::testing::Values(StateCase{"complete", MessageState::complete, MessageState::complete},
                                           StateCase{"stopped", MessageState::stopped, MessageState::stopped},
                                           StateCase{"failed", MessageState::failed, MessageState::failed},
                                           StateCase{"closed_mid_reply", MessageState::streaming,
                                                     MessageState::interrupted}),
                         [](const auto &info) { return std::string(info.param.name); });

// Counts the rows a streamed reply leaves in message_parts to show that writes follow size and
// elapsed time, not the number of updates, and that finishing folds the rows into the message
// itself.
TEST_F(StoreTest, ReplyIsWrittenInBatchesNeverPerUpdate)
{
    auto store = openOk(folder(), QStringLiteral("kate"));
    const qint64 c = store->createConversation("{}").id;
    const qint64 id = store->addMessage(c, message(Role::assistant, {}, MessageState::streaming));
    const QString reply = QStringLiteral("слово word ").repeated(10000); // 140 KB in UTF-8
    // Each batch is one row of message_parts, so the row count is the number of writes. The
    // separate read-only connection sees only what has been committed, not text the writer still
    // holds.
    const auto writes = [&] {
        return RawDb(store->path(), true)
            .value(QByteArray("SELECT count(*) FROM message_parts WHERE message_id = ") +
                   QByteArray::number(id).constData())
            .toInt();
    };
    ReplyWriter writer(*store, id);
    QElapsedTimer took;
    // Measures the append loop, because each full period that passes may add one batch beyond
    // those caused by size.
    took.start();
    for (qsizetype at = 0; at < reply.size(); at += 3)
        writer.append(QStringView(reply).mid(at, 3));
    // A batch per few KiB (and one per period, should the machine be slow):
    // what is on disk is the reply but for its unwritten tail.
    const qsizetype utf8 = reply.toUtf8().size();
    // Each repeat is 16 bytes in UTF-8 (10 for "слово", 4 for "word", 2 spaces), 160,000 in all,
    // sent in 36,667 updates of up to 3 units. Fewer rows than this bound would mean batches
    // larger than kBatchBytes.
    EXPECT_GE(writes(), utf8 / ReplyWriter::kBatchBytes);
    // The extra 1 covers the remainder of the division, and the last term allows one batch for
    // each period that passed. A write per update would go far beyond this.
    EXPECT_LE(writes(), utf8 / ReplyWriter::kBatchBytes + 1 + took.elapsed() / ReplyWriter::kBatchMs);
    // Reads while the writer is still open, so messages() has to join the parts written so far.
    // The checks below bound what a crash could lose to less than one batch.
    const QString kept = store->messages(c).front().text;
    EXPECT_TRUE(reply.startsWith(kept));
    EXPECT_LT(reply.toUtf8().size() - kept.toUtf8().size(), ReplyWriter::kBatchBytes);

    // A slow stream: once the period has passed, the next update writes what is pending.
    writer.flush();
    // Taken after the flush, with nothing pending and the period started afresh, so the single "a"
    // that follows is too small and too early to cause a write.
    const int before = writes();
    writer.append(u"a");
    std::this_thread::sleep_for(std::chrono::milliseconds(ReplyWriter::kBatchMs + 20));
    // The period is over, but passing time alone has written nothing; the next append does that.
    EXPECT_EQ(writes(), before);
    writer.append(u"b");
    // Exactly one more row, since "a" was still pending and goes out together with "b".
    EXPECT_EQ(writes(), before + 1);
    writer.finish(MessageState::complete);
    EXPECT_EQ(store->messages(c).front().text, reply + QStringLiteral("ab"));
    // Finished, the reply is one text again: reading it joins nothing.
    EXPECT_EQ(writes(), 0);
    // Read past the store, because messages() would return the same text whether or not the parts
    // had been folded in.
    EXPECT_EQ(RawDb(store->path(), true).value(QByteArray("SELECT text FROM messages WHERE id = ") +
                                                QByteArray::number(id).constData()),
              reply + QStringLiteral("ab"));
    // Matches only across the flush: "word " ends the long reply and "ab" came in a later batch.
    EXPECT_EQ(store->search(QStringLiteral("word ab")).size(), 1);
}

TEST_F(StoreTest, EditsPersistAndOrderFollowsActivity)
{
    qint64 first = 0, second = 0, prompt = 0, answer = 0;
    {
        auto store = openOk(folder(), QStringLiteral("carol"));
        // Created first, yet it must end up on top: the message added to it below is the last
        // activity of all.
        first = store->createConversation(R"({"model":"a"})").id;
        second = store->createConversation(R"({"model":"b"})").id;
        prompt = store->addMessage(second, message(Role::user, QStringLiteral("hello")));
        answer = store->addMessage(second, message(Role::assistant, QStringLiteral("hi")));
        store->setState(answer, MessageState::stopped);
        store->addMessage(first, message(Role::user, QStringLiteral("latest activity")));
        // Renaming, options and the context flag are not activity: the order stays.
        store->renameConversation(second, QStringLiteral("Greeting"), true);
        store->setOptions(second, R"({"model":"c"})");
        store->setInContext(prompt, false);
    }
    auto store = openOk(folder(), QStringLiteral("carol"));
    const auto cs = store->conversations();
    ASSERT_EQ(cs.size(), 2);
    EXPECT_EQ(cs[0].id, first); // its message came last
    EXPECT_EQ(cs[1].title, QStringLiteral("Greeting"));
    EXPECT_TRUE(cs[1].customTitle);
    EXPECT_EQ(cs[1].optionsJson, QByteArray(R"({"model":"c"})"));
    EXPECT_EQ(store->conversation(second), cs[1]);
    const auto ms = store->messages(second);
    ASSERT_EQ(ms.size(), 2);
    EXPECT_FALSE(ms[0].inContext);
    EXPECT_EQ(ms[1].state, MessageState::stopped);

    store->removeMessage(prompt);
    EXPECT_EQ(textsOf(store->messages(second)), QStringList{QStringLiteral("hi")});
    // Removing a message must also take it out of search, not just out of the list.
    EXPECT_TRUE(store->search(QStringLiteral("hello")).isEmpty());

    store->deleteConversation(second);
    EXPECT_EQ(store->conversations().size(), 1);
    // The messages go with their conversation, and the next line checks that they are gone from
    // search too.
    EXPECT_TRUE(store->messages(second).isEmpty());
    EXPECT_TRUE(store->search(QStringLiteral("hi")).isEmpty());
    // The counterpart of the checks above: deleting one conversation leaves the other one
    // searchable.
    EXPECT_EQ(store->search(QStringLiteral("latest")).size(), 1);

    // Kept now, because the store is gone by the time the file is read.
    const QString path = store->path();
    store->deleteAll();
    EXPECT_TRUE(store->conversations().isEmpty());
    EXPECT_TRUE(store->search(QStringLiteral("latest")).isEmpty());
    // Closing comes before the raw read, so the bytes examined are those the store finally leaves
    // behind.
    store.reset();
    // Deleted text does not linger in the file.
    EXPECT_FALSE(readAll(path).contains("latest activity"));
    // readAll() gives an empty array for a file that does not exist, so this also holds when
    // closing has removed the write-ahead log.
    EXPECT_FALSE(readAll(path + QStringLiteral("-wal")).contains("latest activity"));
}

// Pages a conversation backwards with several page sizes and checks that the joined pages equal
// the full list, with a streamed reply in the middle and a foreign message id between its own.
TEST_F(StoreTest, LongConversationReadsBackInPagesFromTheEnd)
{
    auto store = openOk(folder(), QStringLiteral("judy"));
    const qint64 c = store->createConversation("{}").id;
    const qint64 other = store->createConversation("{}").id;
    for (int i = 0; i < 25; ++i) {
        // Replaces plain message 12, so the conversation still has 25 messages: 24 plain and one
        // streamed.
        if (i == 12) {
            // A streamed reply (its text in parts) amid plain messages, and a
            // message of another conversation between them.
            const qint64 id = store->addMessage(c, message(Role::assistant, {}, MessageState::streaming));
            store->addMessage(other, message(Role::user, QStringLiteral("elsewhere")));
            ReplyWriter w(*store, id);
            w.append(u"streamed ");
            // Forces "streamed " into a batch of its own, leaving "reply" for the next, so the
            // text has a seam for the search below.
            w.flush();
            w.append(u"reply");
            w.finish(MessageState::stopped);
            continue;
        }
        store->addMessage(c, message(i % 2 ? Role::assistant : Role::user, QStringLiteral("m%1").arg(i)));
    }
    const auto all = store->messages(c);
    // The message "elsewhere" belongs to the other conversation and must not be counted.
    ASSERT_EQ(all.size(), 25);
    EXPECT_EQ(store->messageCount(c), 25);
    EXPECT_EQ(all[12].text, QStringLiteral("streamed reply"));
    // A short query across the two batches of the reply.
    const auto across = store->search(QStringLiteral(" R"));
    // The space ends the first batch and the "r" starts the second. The plain texts contain no
    // spaces, so only the streamed reply can match.
    ASSERT_EQ(across.size(), 1);
    EXPECT_EQ(across.front().messageId, all[12].id);
    // Covers single messages, uneven pages (7, 7, 7, 4), a short last page (10, 10, 5), one page
    // that fits exactly and a limit above the total.
    for (int limit : {1, 7, 10, 25, 40}) {
        QList<MessageRecord> joined;
        // A `before` of 0 asks for the newest page. The loop ends on an empty page, so a short or
        // exactly full last page needs no special case.
        for (qint64 before = 0;;) {
            const auto page = store->messages(c, before, limit);
            ASSERT_LE(page.size(), limit);
            if (page.isEmpty())
                break;
            // Pages arrive from the newest to the oldest, but each is oldest first inside, so a
            // page goes in front of what has been collected.
            joined = page + joined;
            // The oldest id on the page becomes the limit for the next one. It is exclusive: a
            // page that included this id again would double the message and the loop would not
            // end.
            before = page.front().id;
        }
        EXPECT_EQ(joined, all) << "limit " << limit;
    }
}

// --- accounts --------------------------------------------------------------

TEST_F(StoreTest, AccountsNeverSeeEachOther)
{
    const QString alice = QStringLiteral("uid-Alice-0001");
    const QString bob = QStringLiteral("uid-Bob-0002");
    {
        auto a = openOk(folder(), alice);
        const qint64 c = a->createConversation("{}").id;
        a->addMessage(c, message(Role::user, QStringLiteral("секрет Алисы")));
        auto b = openOk(folder(), bob);
        // Both stores are open on the same folder at once, so separation has to come from the file
        // each account gets.
        EXPECT_NE(a->path(), b->path());
        EXPECT_TRUE(b->conversations().isEmpty());
        EXPECT_TRUE(b->search(QStringLiteral("секрет")).isEmpty());
        b->createConversation("{}");
        // Still 1 after the other account has created a conversation of its own.
        EXPECT_EQ(a->conversations().size(), 1);

        // Nothing in the folder names an account; everything is private.
        EXPECT_EQ(modeOf(folder()), 0700);
        // Runs while both stores are open, so files that exist only during use are checked too.
        // Hidden files are listed so that none escapes the check.
        for (const QFileInfo &f : QDir(folder()).entryInfoList(QDir::Files | QDir::Hidden)) {
            for (const QString &id : {alice, bob}) {
                // The id is looked for as plain text in any case, then as hex and as Base64, since
                // a merely encoded name would still reveal the account.
                EXPECT_FALSE(f.fileName().contains(id, Qt::CaseInsensitive));
                EXPECT_FALSE(f.fileName().contains(QString::fromLatin1(id.toUtf8().toHex())));
                EXPECT_FALSE(f.fileName().contains(QString::fromLatin1(id.toUtf8().toBase64())));
            }
            EXPECT_EQ(modeOf(f.filePath()), 0600) << f.fileName().toStdString();
        }
    }
    // The same account name in another folder (another key) gets another file name.
    QTemporaryDir other;
    auto elsewhere = openOk(other.path(), alice);
    // databasePath() names the file without opening it, so the two names can be compared directly.
    // The account is the same and only the folder differs.
    EXPECT_NE(QFileInfo(elsewhere->path()).fileName(),
              QFileInfo(ConversationStore::databasePath(folder(), alice)).fileName());
    EXPECT_TRUE(elsewhere->conversations().isEmpty());

    ASSERT_TRUE(ConversationStore::removeAccountFiles(folder(), alice));
    EXPECT_FALSE(QFileInfo::exists(ConversationStore::databasePath(folder(), alice)));
    // Removing one account's files must leave the shared folder usable for the other, with its
    // single conversation intact.
    EXPECT_EQ(openOk(folder(), bob)->conversations().size(), 1);
    // The removed account opens again as a new, empty store.
    EXPECT_TRUE(openOk(folder(), alice)->conversations().isEmpty());
}

// --- search ----------------------------------------------------------------

struct SearchCase {
    const char *name;
    const char *query;
    // Later corpus entries are added later, so newest first means falling indexes, as in {6, 1,
    // 0}.
    QList<int> expected; // indexes into the corpus, newest first
};

// The order is part of the test: the index identifies the entry in the expected lists, and its
// parity decides which conversation gets the message.
const char *const kCorpus[] = {
    "Привет, мир! Как дела?",                   // 0
    "ПРИВЕТСТВИЕ гостей: приветливо и тепло",   // 1
    "Hello World, hello again",                 // 2
    "Ёжик в тумане и ежевика",                  // 3
    "Формула: a*b + (c) AND d \"quoted\" NEAR", // 4
    "x",                                        // 5
    "Стихи 🙂 про море",          // 6
};

class StoreSearch : public StoreTest, public ::testing::WithParamInterface<SearchCase> {};

// Stores the whole corpus for each query, then checks which messages match, their order, the
// conversation they are credited to and the highlighted ranges.
TEST_P(StoreSearch, FindsCaseInsensitiveSubstrings)
{
    const SearchCase c = GetParam();
    auto store = openOk(folder(), QStringLiteral("dave"));
    const qint64 one = store->createConversation("{}").id;
    const qint64 two = store->createConversation("{}").id;
    // Only this conversation gets a title, so a hit credited to the wrong one shows in its title
    // as well as its id.
    store->renameConversation(two, QStringLiteral("Второй"), true);
    QList<qint64> ids;
    for (int i = 0; i < int(std::size(kCorpus)); ++i)
        ids.append(store->addMessage(i % 2 ? two : one, message(Role::user, QString::fromUtf8(kCorpus[i]))));

    const QString query = QString::fromUtf8(c.query);
    const auto hits = store->search(query);
    QList<int> found;
    for (const SearchHit &h : hits) {
        // Turns a message id back into its corpus index. An id that was never stored gives -1,
        // which is in no expected list.
        const int index = int(ids.indexOf(h.messageId));
        found.append(index);
        EXPECT_EQ(h.conversationId, index % 2 ? two : one);
        EXPECT_EQ(h.conversationTitle, index % 2 ? QStringLiteral("Второй") : QString());
        // Every highlight covers the query in the fragment, and every
        // occurrence in the fragment is highlighted.
        ASSERT_FALSE(h.highlights.isEmpty());
        // Offsets and lengths refer to the fragment, not to the whole message. The case is ignored
        // because the fragment keeps the original spelling.
        for (const auto &[at, len] : h.highlights)
            EXPECT_EQ(h.fragment.mid(at, len).compare(query, Qt::CaseInsensitive), 0) << h.fragment.toStdString();
        // With the checks above, this means nothing is left unmarked: for "ПРИВЕТ", a fragment
        // holding both "ПРИВЕТСТВИЕ" and "приветливо" needs two highlights.
        EXPECT_EQ(h.highlights.size(), h.fragment.count(query, Qt::CaseInsensitive));
    }
    EXPECT_EQ(found, c.expected);
}

// The cases cover case folding, text that looks like query syntax, and queries of one or two
// letters. "ежи" finds nothing because the corpus has "Ёжик" and "ежевика": a hit would mean that
// ё had been folded into е. A query of spaces alone gives no hits.
INSTANTIATE_TEST_SUITE_P(
    Queries, StoreSearch,
    ::testing::Values(SearchCase{"cyrillic_upper_finds_lower", "ПРИВЕТ", {1, 0}},
                      SearchCase{"cyrillic_mixed_case_inside_word", "иВеТл", {1}},
                      SearchCase{"latin_case", "HELLO wor", {2}}, SearchCase{"yo_is_its_own_letter", "ёжик", {3}},
                      SearchCase{"ye_does_not_match_yo", "ежи", {}},
                      SearchCase{"query_syntax_is_plain_text", "(c) AND", {4}}, SearchCase{"quotes", "\"quoted\"", {4}},
                      SearchCase{"star", "a*b", {4}}, SearchCase{"two_letters", "пр", {6, 1, 0}},
                      SearchCase{"one_letter", "X", {5}}, SearchCase{"emoji_inside", "и 🙂 п", {6}},
                      SearchCase{"absent", "ничего такого", {}}, SearchCase{"blank", "   ", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StoreTest, SearchFragmentIsAWindowAroundTheMatch)
{
    auto store = openOk(folder(), QStringLiteral("erin"));
    const qint64 c = store->createConversation("{}").id;
    // 600 characters on each side of the match, far more than a fragment holds, so both ends have
    // to be cut.
    const QString filler = QStringLiteral("слово ").repeated(100);
    const QString text = filler + QStringLiteral("НАЙДИ\nменя ") + filler + QStringLiteral("найди");
    store->addMessage(c, message(Role::assistant, text));
    const auto hits = store->search(QStringLiteral("найди меня"));
    ASSERT_TRUE(hits.isEmpty()); // the line break is a character like any other
    const auto found = store->search(QStringLiteral("найди"));
    ASSERT_EQ(found.size(), 1);
    const SearchHit &h = found.front();
    // The limit includes the "…" at each end, as both are part of the fragment.
    EXPECT_LE(h.fragment.size(), 162);
    EXPECT_TRUE(h.fragment.startsWith(QStringLiteral("…")));
    EXPECT_TRUE(h.fragment.endsWith(QStringLiteral("…")));
    // The line break directly follows the match, so it falls inside the window and has to be
    // replaced there, although the search itself treats it as an ordinary character.
    EXPECT_FALSE(h.fragment.contains(QLatin1Char('\n')));
    // The second "найди" starts at character 1211, far outside the window around the first at 600,
    // so only one occurrence is marked.
    ASSERT_EQ(h.highlights.size(), 1);
    EXPECT_EQ(h.fragment.mid(h.highlights[0].first, h.highlights[0].second), QStringLiteral("НАЙДИ"));
}

TEST_F(StoreTest, SearchIsNewestFirstAndLimited)
{
    auto store = openOk(folder(), QStringLiteral("frank"));
    const qint64 c = store->createConversation("{}").id;
    QList<qint64> ids;
    for (int i = 0; i < 10; ++i)
        ids.append(store->addMessage(c, message(Role::user, QStringLiteral("заметка %1").arg(i))));
    // A whole word and a two-letter query must obey the same order and limit.
    for (const char *q : {"заметка", "за"}) {
        const auto hits = store->search(QString::fromUtf8(q), 4);
        ASSERT_EQ(hits.size(), 4) << q;
        for (int i = 0; i < 4; ++i) {
            // With 10 messages and a limit of 4, the hits are messages 9, 8, 7 and 6. A limit
            // applied before ordering would return older ones.
            EXPECT_EQ(hits[i].messageId, ids[9 - i]) << q;
            // Where the message stands in its conversation, as the list shows it.
            EXPECT_EQ(hits[i].position, 9 - i) << q;
        }
    }
}

// --- export ----------------------------------------------------------------

TEST(StoreExport, MarkdownAndJsonOfASmallConversation)
{
    // Needs no store: the records are filled by hand, and their ids stay at the default because
    // neither format writes them.
    ConversationRecord c;
    // The line break and the quotes test escaping. Markdown turns the break into a space to keep
    // the heading on one line, while JSON keeps both characters escaped.
    c.title = QStringLiteral("Борщ\nи \"щи\"");
    // Fixed moments in UTC make the expected text the same in every time zone. The second is 5123
    // ms later, so 08:53:20.000 becomes 08:53:25.123 and the milliseconds are tested too.
    c.created = QDateTime::fromMSecsSinceEpoch(1760000000000, Qt::UTC);
    c.updated = QDateTime::fromMSecsSinceEpoch(1760000005123, Qt::UTC);
    QList<MessageRecord> ms(3);
    ms[0] = message(Role::user, QStringLiteral("Как сварить?"));
    ms[0].time = c.created;
    ms[0].inContext = false;
    // Ends with a line break of its own. JSON keeps it, while Markdown still shows just one blank
    // line before the next heading.
    ms[1] = message(Role::assistant, QStringLiteral("**Свёкла**, капуста.\n\n- шаг 1\n"), MessageState::stopped);
    ms[1].time = c.updated;
    ms[2] = message(Role::assistant, QStringLiteral("Tab\there"), MessageState::failed);
    ms[2].time = c.updated;

    // A heading mentions only what is unusual: "complete" is not written, while "stopped",
    // "failed" and "not in context" are. The comparison is exact, including the final line break.
    EXPECT_EQ(exportMarkdown(c, ms), QStringLiteral(R"(# Борщ и "щи"

## User · 2025-10-09T08:53:20.000Z · not in context

Как сварить?

## Assistant · 2025-10-09T08:53:25.123Z · stopped

**Свёкла**, капуста.

- шаг 1

## Assistant · 2025-10-09T08:53:25.123Z · failed

Tab	here
)"));

    // The keys stand in alphabetical order because QJsonObject keeps them sorted. Unlike Markdown,
    // JSON writes every state and context flag, and the tab appears as \t.
    EXPECT_EQ(QString::fromUtf8(exportJson(c, ms)), QStringLiteral(R"({
    "created": "2025-10-09T08:53:20.000Z",
    "messages": [
        {
            "inContext": false,
            "role": "user",
            "state": "complete",
            "text": "Как сварить?",
            "time": "2025-10-09T08:53:20.000Z"
        },
        {
            "inContext": true,
            "role": "assistant",
            "state": "stopped",
            "text": "**Свёкла**, капуста.\n\n- шаг 1\n",
            "time": "2025-10-09T08:53:25.123Z"
        },
        {
            "inContext": true,
            "role": "assistant",
            "state": "failed",
            "text": "Tab\there",
            "time": "2025-10-09T08:53:25.123Z"
        }
    ],
    "title": "Борщ\nи \"щи\"",
    "updated": "2025-10-09T08:53:25.123Z"
}
)"));
}

} // namespace
