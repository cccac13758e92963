// Who may touch the kept conversations: a folder, key or database prepared
// by another account is never used, an own loose file is made private, links
// above the folder are followed while a linked file is refused, and of two
// processes on one account only one writes.

#include "tests/unit/store_support.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk::store;
using namespace vesk::store::testing;
using Status = ConversationStore::OpenStatus;
using Refusal = ConversationStore::Refusal;

namespace {

const QString kAccount = QStringLiteral("ida");
// Only has to differ from the user running the tests; as root, any nonzero id would do.
constexpr uid_t kOther = 65534;

MessageRecord prompt(const QString &text)
{
    MessageRecord m;
    m.text = text;
    return m;
}

// Uses lstat, so a link is described by its own mode and not its target's. The mask drops the file
// type bits and keeps the permissions. A missing file gives 0, which no expected mode here equals.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void setMode(const QString &path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

// Changes the owner of a link itself rather than its target, and keeps the group. Needs root, so
// cases that call it set needsRoot.
void giveAway(const QString &path)
{
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kOther, gid_t(-1)), 0);
}

// The mode is set after writing because the umask limits the permissions a new file gets, while
// chmod applies them exactly.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    setMode(path, mode);
}

// A folder with one kept conversation of kAccount; gives its database path.
QString keptFolder(const QString &folder)
{
    // The local store is closed on return, so callers find a finished database and key with no
    // lock held on the account.
    auto store = openOk(folder, kAccount);
    const qint64 c = store->createConversation("{}").id;
    store->addMessage(c, prompt(QStringLiteral("первое сообщение")));
    return store->path();
}

// One prepared folder and the answer open must give. Status and refusal are checked separately, so
// a case refused for the wrong reason still fails.
struct PlantCase {
    const char *name;
    bool needsRoot;
    // Prepares `folder` (for kAccount, whose database would be `path`).
    std::function<void(const QString &folder, const QString &path)> plant;
    Status status;
    Refusal refusal;
};

class Planted : public ::testing::TestWithParam<PlantCase> {
protected:
    QTemporaryDir dir;
};

TEST_P(Planted, FilesOfOthersAreNeverUsed)
{
    const PlantCase &c = GetParam();
    // Skipped rather than passed, so a run without root shows that ownership was not tested.
    if (c.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another account needs root";
    const QString folder = dir.path() + QStringLiteral("/conversations");
    const QString path = keptFolder(folder);
    c.plant(folder, path);
    // Listed after planting, so the planted files count as already present and only what open adds
    // would show up. Hidden files are included because the key's name starts with a dot.
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QByteArray planted = readAll(path);

    auto opened = ConversationStore::open(folder, kAccount);
    EXPECT_EQ(opened.status, c.status) << opened.detail.toStdString();
    EXPECT_EQ(opened.refusal, c.refusal) << opened.detail.toStdString();
    if (opened.status == Status::unavailable) {
        EXPECT_FALSE(opened.store);
        // Nothing written into what was found, and no side file made beside it.
        EXPECT_EQ(readAll(path), planted);
        QStringList after = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        // The lock file is taken out of both lists: open may create it before it reaches a
        // refusal, and that is not counted as a change. Removing a name that is not in the list
        // does nothing.
        after.removeAll(QFileInfo(path).fileName() + QStringLiteral(".lock"));
        QStringList expected = before;
        expected.removeAll(QFileInfo(path).fileName() + QStringLiteral(".lock"));
        EXPECT_EQ(after, expected);
    } else {
        ASSERT_TRUE(opened.store);
        // The conversation made by keptFolder must still be there; the store has to use the
        // existing file, not start an empty one.
        const qint64 id = opened.store->conversations().front().id;
        opened.store->addMessage(id, prompt(QStringLiteral("второе")));
        // The empty suffix stands for the database itself. The other two are SQLite's side files,
        // which may or may not exist after the write, so only those present are checked.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString file = path + QLatin1String(suffix);
            if (QFileInfo::exists(file)) {
                EXPECT_EQ(modeOf(file), mode_t(0600)) << suffix;
            }
        }
        EXPECT_EQ(modeOf(folder), mode_t(0700));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Store, Planted,
    ::testing::Values(
        PlantCase{"ForeignOpenFolder", true,
                  [](const QString &folder, const QString &) {
                      // The mode lets everyone in, so permissions give no reason to refuse; only
                      // the owner does.
                      setMode(folder, 0777);
                      giveAway(folder);
                  },
                  Status::unavailable, Refusal::foreignOwner},
        PlantCase{"ForeignKey", true,
                  [](const QString &folder, const QString &) {
                      const QString key = folder + QStringLiteral("/.folder-key");
                      setMode(key, 0666);
                      giveAway(key);
                  },
                  Status::unavailable, Refusal::foreignOwner},
        PlantCase{"ForeignDatabase", true,
                  [](const QString &, const QString &path) {
                      setMode(path, 0666);
                      giveAway(path);
                  },
                  Status::unavailable, Refusal::foreignOwner},
        PlantCase{"ForeignWal", true,
                  [](const QString &, const QString &path) {
                      // The database stays ours and unchanged. A side file of another owner is
                      // enough to refuse, since SQLite reads the -wal file as part of the
                      // database.
                      writeFile(path + QStringLiteral("-wal"), QByteArray(), 0666);
                      giveAway(path + QStringLiteral("-wal"));
                  },
                  Status::unavailable, Refusal::foreignOwner},
        PlantCase{"OwnDatabaseWritableByOthers", false,
                  [](const QString &, const QString &path) { setMode(path, 0666); }, Status::unavailable,
                  Refusal::openToOthers},
        PlantCase{"OwnKeyWritableByGroup", false,
                  [](const QString &folder, const QString &) { setMode(folder + QStringLiteral("/.folder-key"), 0620); },
                  Status::unavailable, Refusal::openToOthers},
        PlantCase{"DatabaseIsALink", false,
                  [](const QString &folder, const QString &path) {
                      // Outside the store's folder but still in the test's temporary directory, so
                      // the rename stays on one filesystem and the file is removed with the rest.
                      // The target is the same valid database, owned by us: being a link is the
                      // only thing wrong with it.
                      const QString elsewhere = folder + QStringLiteral("/../elsewhere.sqlite");
                      ASSERT_TRUE(QFile::rename(path, elsewhere));
                      ASSERT_TRUE(QFile::link(elsewhere, path));
                  },
                  Status::unavailable, Refusal::symlink},
        PlantCase{"KeyIsALink", false,
                  [](const QString &folder, const QString &) {
                      // The same move for the key, while the database remains an ordinary file.
                      const QString key = folder + QStringLiteral("/.folder-key");
                      const QString elsewhere = folder + QStringLiteral("/../elsewhere-key");
                      ASSERT_TRUE(QFile::rename(key, elsewhere));
                      ASSERT_TRUE(QFile::link(elsewhere, key));
                  },
                  Status::unavailable, Refusal::symlink},
        // An older run's loose modes: ours, so tightened and used.
        PlantCase{"OwnLooseDatabaseAndSideFiles", false,
                  [](const QString &folder, const QString &path) {
                      // These modes let others read but not write, so nobody else can have changed
                      // the contents. That is the line between this case and the 0666 and 0620
                      // ones above: loose read bits are tightened, write bits for group or others
                      // are refused.
                      setMode(path, 0644);
                      setMode(folder, 0755);
                      setMode(folder + QStringLiteral("/.folder-key"), 0644);
                  },
                  Status::ok, Refusal::none}),
    [](const auto &info) { return std::string(info.param.name); });

// Unlike the planted case with a foreign folder, this one is empty, so open would have to create
// everything. The listing must stay empty, without even a lock or a key.
TEST(StoreFolder, AFolderOwnedByAnotherAccountIsNeitherUsedNorCreatedIn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another account needs root";
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/conversations");
    ASSERT_TRUE(QDir().mkpath(folder));
    setMode(folder, 0777);
    giveAway(folder);
    auto opened = ConversationStore::open(folder, kAccount);
    EXPECT_EQ(opened.status, Status::unavailable);
    EXPECT_EQ(opened.refusal, Refusal::foreignOwner);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(modeOf(folder), mode_t(0777)); // not ours to change
}

// Common on real machines: /home or the XDG data folder is a link.
TEST(StoreFolder, ALinkAboveTheFolderStillKeeps)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/real-home")));
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/real-home"), dir.path() + QStringLiteral("/home")));
    // Neither data nor conversations exists yet, so the first open has to create both through the
    // link.
    const QString folder = dir.path() + QStringLiteral("/home/data/conversations");
    qint64 id = 0;
    {
        auto store = openOk(folder, kAccount);
        ASSERT_TRUE(store);
        id = store->createConversation("{}").id;
        store->addMessage(id, prompt(QStringLiteral("через ссылку")));
    }
    auto store = openOk(folder, kAccount);
    ASSERT_TRUE(store);
    const auto messages = store->messages(id);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, QStringLiteral("через ссылку"));
    // Closed first, because removing an account's files is refused while a store holds the
    // account.
    store.reset();
    EXPECT_TRUE(ConversationStore::removeAccountFiles(folder, kAccount));
    // Looks under the real directory instead of the link, so the files must be gone from where
    // they actually lay.
    EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/real-home/data/conversations"))
                    .entryList({QStringLiteral("c-*")}, QDir::Files)
                    .isEmpty());
}

// --- two processes on one account --------------------------------------------

TEST(StoreLock, TheSecondStoreOnAnAccountOnlyReads)
{
    // Both stores live in this one process, so the lock must also separate two opens within a
    // process. The first keeps writing throughout, and the second must follow those writes without
    // making any of its own.
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/conversations");
    auto first = openOk(folder, kAccount);
    ASSERT_TRUE(first);
    const qint64 c = first->createConversation("{}").id;
    first->addMessage(c, prompt(QStringLiteral("вопрос")));
    MessageRecord streaming;
    streaming.role = Role::assistant;
    streaming.state = MessageState::streaming;
    const qint64 reply = first->addMessage(c, streaming);
    ReplyWriter writer(*first, reply);
    writer.append(u"начало ответа, ");
    // Puts the beginning on disk before the second store opens, leaving the reply unfinished with
    // a live writer.
    writer.flush();

    auto second = ConversationStore::open(folder, kAccount);
    ASSERT_EQ(second.status, Status::readOnly) << second.detail.toStdString();
    ASSERT_TRUE(second.store);
    EXPECT_TRUE(second.store->isReadOnly());
    EXPECT_FALSE(first->isReadOnly());
    // The live reply is not taken for a cut one.
    EXPECT_EQ(second.store->messages(c).back().state, MessageState::streaming);
    EXPECT_THROW(second.store->addMessage(c, prompt(QStringLiteral("чужая запись"))), StoreError);
    EXPECT_THROW(second.store->deleteConversation(c), StoreError);
    // The account is still held by the first store, so its files may not be removed under it.
    EXPECT_FALSE(ConversationStore::removeAccountFiles(folder, kAccount));

    writer.append(u"продолжение и редкоеслово в конце");
    writer.finish(MessageState::complete);
    // Read through the store opened before the reply was finished: it must see later commits
    // without being reopened.
    const auto seen = second.store->messages(c);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1].text, QStringLiteral("начало ответа, продолжение и редкоеслово в конце"));
    EXPECT_EQ(seen[1].state, MessageState::complete);
    // The rare word arrived with the last piece and the other phrase with the first flush, so the
    // index must cover the text from both writes.
    EXPECT_EQ(first->search(QStringLiteral("редкоеслово")).size(), 1);
    EXPECT_EQ(first->search(QStringLiteral("начало ответа")).size(), 1);

    first->deleteConversation(c);
    EXPECT_TRUE(first->conversations().isEmpty());
    // Both stores are closed before the removal that now has to succeed.
    second.store.reset();
    first.reset();
    EXPECT_TRUE(ConversationStore::removeAccountFiles(folder, kAccount));
}

// The lock belongs to the process: one killed while it writes never keeps
// the next start from writing, and its cut reply is recovered then.
TEST(StoreLock, AKilledHolderReleasesTheLock)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/conversations");
    openOk(folder, kAccount); // the folder and its key, before the child races for them
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports trouble by exit code and leaves with _exit, which skips destructors; a
    // normal return would let its copy of the temporary directory delete the folder the parent
    // still uses.
    if (child == 0) {
        ::close(ready[0]);
        auto opened = ConversationStore::open(folder, kAccount);
        if (opened.status != Status::ok)
            ::_exit(2);
        const qint64 c = opened.store->createConversation("{}").id;
        MessageRecord streaming;
        streaming.role = Role::assistant;
        streaming.state = MessageState::streaming;
        streaming.text = QStringLiteral("оборванный ответ");
        opened.store->addMessage(c, streaming);
        // Sent only after addMessage returned, so once the parent has read it the streaming reply
        // is stored and the lock is held.
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        // Keeps the store open until the kill, so it never gets an orderly close.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that exits early makes this read return
    // 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    {
        // While the child lives, its reply counts as being written, so this open neither gets the
        // lock nor marks the reply as cut.
        auto whileAlive = ConversationStore::open(folder, kAccount);
        EXPECT_EQ(whileAlive.status, Status::readOnly);
        ASSERT_TRUE(whileAlive.store);
        const auto kept = whileAlive.store->conversations();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(whileAlive.store->messages(kept[0].id).back().state, MessageState::streaming);
    }
    ::kill(child, SIGKILL);
    // Waiting until the child is reaped ensures the kernel has closed its files, and with them its
    // lock, before the next open.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto after = openOk(folder, kAccount);
    ASSERT_TRUE(after);
    const auto kept = after->conversations();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(after->messages(kept[0].id).back().state, MessageState::interrupted);
}

// --- an index that no longer matches the texts ----------------------------------

TEST(StoreIndex, DeletingStillWorksWhenTheIndexDisagreesAndTheIndexIsRepaired)
{
    // Two messages of one conversation are changed behind the store's back, then one is removed
    // alone and the other along with its conversation. A second conversation shows that deletion
    // and repair leave unrelated texts alone.
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/conversations");
    auto store = openOk(folder, kAccount);
    const qint64 spoiled = store->createConversation("{}").id;
    const qint64 spoiledMessage = store->addMessage(spoiled, prompt(QStringLiteral("исходный текст сообщения")));
    const qint64 kept = store->createConversation("{}").id;
    store->addMessage(kept, prompt(QStringLiteral("остаётся искомым")));
    const qint64 second = store->addMessage(spoiled, prompt(QStringLiteral("второе сообщение")));
    {
        // What another writer did to these rows: texts that were never indexed.
        RawDb raw(store->path());
        // Written through a separate raw connection, so the store gets no chance to update its
        // index: it still holds the words of the original text.
        raw.exec(QByteArray("UPDATE messages SET text = 'zqxjv wkpfh ybmtg' WHERE id = ") +
                 QByteArray::number(spoiledMessage));
        raw.exec(QByteArray("UPDATE messages SET text = 'qqjjzz vvkkxx' WHERE id = ") + QByteArray::number(second));
    }
    store->removeMessage(second);
    EXPECT_EQ(store->messageCount(spoiled), 1);
    store->deleteConversation(spoiled);
    const auto left = store->conversations();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, kept);
    EXPECT_EQ(store->search(QStringLiteral("искомым")).size(), 1);
    // Neither the altered words nor the original ones may be found: an index entry left behind
    // would still match one of them.
    EXPECT_TRUE(store->search(QStringLiteral("zqxjv")).isEmpty());
    EXPECT_TRUE(store->search(QStringLiteral("исходный")).isEmpty());
    store.reset();
    auto reopened = openOk(folder, kAccount);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->conversations().size(), 1); // it does not come back
    RawDb raw(reopened->path());
    EXPECT_EQ(raw.value("PRAGMA integrity_check"), QStringLiteral("ok"));
}

// --- what a reply cost ------------------------------------------------------------

TEST(StoreCharge, KeptWithTheReplyAndAbsentUntilKnown)
{
    // Covers three cases: a prompt that never had a charge, a reply charged after it was stored,
    // and one stored with its charge. The block closes the store, so the values checked come from
    // the file.
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/conversations");
    qint64 c = 0, priced = 0;
    {
        auto store = openOk(folder, kAccount);
        c = store->createConversation("{}").id;
        store->addMessage(c, prompt(QStringLiteral("вопрос")));
        MessageRecord answer = prompt(QStringLiteral("ответ"));
        answer.role = Role::assistant;
        priced = store->addMessage(c, answer);
        // The row already exists without a charge, so this has to update it in place; the message
        // count of three below would reveal an extra row.
        store->setCharge(priced, 0.37);
        MessageRecord withCharge = answer;
        withCharge.charge = 1.5;
        store->addMessage(c, withCharge);
    }
    auto store = openOk(folder, kAccount);
    const auto messages = store->messages(c);
    ASSERT_EQ(messages.size(), 3);
    // Absent is distinct from zero: a message with no known charge must come back as an empty
    // optional, not as 0.0.
    EXPECT_FALSE(messages[0].charge.has_value());
    ASSERT_TRUE(messages[1].charge.has_value());
    EXPECT_DOUBLE_EQ(*messages[1].charge, 0.37);
    ASSERT_TRUE(messages[2].charge.has_value());
    EXPECT_DOUBLE_EQ(*messages[2].charge, 1.5);
}

} // namespace
