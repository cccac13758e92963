// Bad storage never costs a conversation: a broken file is moved aside and
// kept, a newer file is left alone, a full disk or a read-only folder turns
// writes into StoreError and nothing already kept is lost.

#include "tests/support/sqlite_shim_vfs.h"
#include "tests/unit/store_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <functional>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk::store;
using namespace vesk::store::testing;
using Status = ConversationStore::OpenStatus;

namespace {

const QString kAccount = QStringLiteral("grace");

MessageRecord prompt(const QString &text)
{
    MessageRecord m;
    m.text = text;
    return m;
}

// A kept database with enough rows to span many pages.
QString keptDatabase(const QString &folder)
{
    // Each of the 80 messages repeats a 21-character text 60 times, so 1260 characters, over
    // 100,000 in all. At one byte a character that already fills more than 24 pages of 4096 bytes,
    // which the cases below need when they hit pages up to 11 or cut the file in half.
    auto store = openOk(folder, kAccount);
    for (int c = 0; c < 10; ++c) {
        const qint64 id = store->createConversation("{}").id;
        for (int i = 0; i < 8; ++i)
            store->addMessage(id, prompt(QStringLiteral("сообщение %1 беседы %2 ").arg(i).arg(c).repeated(60)));
    }
    return store->path();
}

// ReadWrite creates a missing file and never truncates an existing one, so bytes outside the
// written range stay as they were. The ASSERT macros return only from this helper; they mark the
// test failed but do not stop the caller.
void overwrite(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(offset));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The fixed seed makes every call start the same sequence, so a failing run repeats exactly and
// equal lengths give equal bytes.
QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator rng(42);
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

// One way to spoil storage and the status the next open must report. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct BadCase {
    const char *name;
    // Spoils the account's database at `path` (inside `folder`).
    std::function<void(const QString &folder, const QString &path)> spoil;
    Status expected;
};

class BadStorage : public ::testing::TestWithParam<BadCase> {
protected:
    QTemporaryDir dir;
};

TEST_P(BadStorage, OpensWithoutLosingTheOldFile)
{
    const BadCase c = GetParam();
    const QString folder = dir.path() + QStringLiteral("/conversations");
    const QString path = freshDatabasePath(folder, kAccount);
    c.spoil(folder, path);
    // QFileInfo caches what it reads. The isFile() call on the next line fills that cache, so
    // before.isDir() further down still describes the spoiled path, although a fresh database
    // stands there by then.
    const QFileInfo before(path);
    const QByteArray bytes = before.isFile() ? readAll(path) : QByteArray();

    auto opened = ConversationStore::open(folder, kAccount);
    ASSERT_EQ(opened.status, c.expected) << opened.detail.toStdString();

    // A newer schema gives no store at all: the file must keep its bytes and no copy of it may
    // appear under either name pattern.
    if (c.expected == Status::newerSchema) {
        EXPECT_FALSE(opened.store);
        EXPECT_EQ(readAll(path), bytes); // untouched
        EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.bak"), QStringLiteral("*.broken-*")}).isEmpty());
        return;
    }
    ASSERT_EQ(c.expected, Status::movedAside);
    ASSERT_TRUE(opened.store);
    // The old one is kept as it was, beside the fresh one, named with the time.
    ASSERT_FALSE(opened.movedAsidePath.isEmpty());
    EXPECT_TRUE(
        QFileInfo(opened.movedAsidePath).fileName().startsWith(QFileInfo(path).fileName() + QStringLiteral(".broken-")));
    // A directory has no bytes to compare, so the file planted inside it shows that the whole
    // directory was moved with its contents.
    if (before.isDir())
        EXPECT_TRUE(QFileInfo::exists(opened.movedAsidePath + QStringLiteral("/inside.txt")));
    else
        EXPECT_EQ(readAll(opened.movedAsidePath), bytes);

    // The fresh one works and is found again next time.
    const qint64 id = opened.store->createConversation("{}").id;
    opened.store->addMessage(id, prompt(QStringLiteral("после сбоя")));
    // The first store has to be closed before the second open, because an account that is still
    // held opens read-only and openOk expects a normal open.
    opened.store.reset();
    auto again = openOk(folder, kAccount);
    // Exactly one conversation: nothing of the old file leaked into the fresh one, and what was
    // written after the failure is still there.
    ASSERT_EQ(again->conversations().size(), 1);
    EXPECT_EQ(again->search(QStringLiteral("после")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, BadStorage,
                         ::testing::Values(BadCase{"garbage",
                                                   [](const QString &, const QString &path) {
                                                       // Starting at offset 0 covers the SQLite file header
                                                       // too, so nothing marks the file as a database any
                                                       // more.
                                                       overwrite(path, 0, randomBytes(64 * 1024));
                                                   },
                                                   Status::movedAside},
                                           BadCase{"spoiled_pages",
                                                   [](const QString &folder, const QString &path) {
                                                       keptDatabase(folder);
                                                       // Page 3 is written from 3 * 4096 + 8 = 12296 up to
                                                       // 16296, inside its own 12288 to 16383. The first
                                                       // page stays whole, so the file still begins like a
                                                       // sound database and the damage lies deeper.
                                                       for (qint64 page : {3, 7, 11})
                                                           overwrite(path, page * 4096 + 8, randomBytes(4000));
                                                   },
                                                   Status::movedAside},
                                           BadCase{"truncated",
                                                   [](const QString &folder, const QString &path) {
                                                       keptDatabase(folder);
                                                       // The header survives the cut but describes a longer
                                                       // file than the one left on disk.
                                                       ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() / 2));
                                                   },
                                                   Status::movedAside},
                                           BadCase{"a_directory",
                                                   [](const QString &, const QString &path) {
                                                       ASSERT_TRUE(QDir().mkpath(path));
                                                       QFile f(path + QStringLiteral("/inside.txt"));
                                                       ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                                                   },
                                                   Status::movedAside},
                                           BadCase{"newer_schema",
                                                   [](const QString &folder, const QString &path) {
                                                       keptDatabase(folder);
                                                       // SQLite stores user_version in the file header
                                                       // without interpreting it, so only the store's own
                                                       // version check can object to this otherwise sound
                                                       // database.
                                                       RawDb(path).exec("PRAGMA user_version = 99");
                                                   },
                                                   Status::newerSchema}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- a full disk -------------------------------------------------------------

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override { shim.diskFull = false; }
    void TearDown() override { shim.diskFull = false; }
    // The shim is shared through a reference and its flag outlives a test, hence the reset on both
    // sides of each one. The member is initialised before SetUp and before a test body opens a
    // store.
    vesk::testing::ShimVfs &shim = vesk::testing::ShimVfs::install();
    QTemporaryDir dir;
};

TEST_F(FullDisk, WritesThrowAndPendingReplyTextIsSavedOnceThereIsRoom)
{
    const QString folder = dir.path();
    auto store = openOk(folder, kAccount);
    const qint64 c = store->createConversation("{}").id;
    store->addMessage(c, prompt(QStringLiteral("до")));
    const qint64 reply = store->addMessage(c, MessageRecord{0, Role::assistant, {}, true, {}, MessageState::streaming});
    ReplyWriter writer(*store, reply);
    writer.append(u"начало ");
    writer.flush();

    shim.diskFull = true;
    // Gives the kind of the StoreError a write threw, or an empty optional if it returned. An
    // empty optional never equals a kind, so a write that wrongly succeeds fails the comparison;
    // other exceptions pass through and fail the test.
    const auto kindOf = [](const std::function<void()> &write) {
        try {
            write();
        } catch (const StoreError &e) {
            return std::optional(e.kind());
        }
        return std::optional<StoreError::Kind>();
    };
    EXPECT_EQ(kindOf([&] { store->addMessage(c, prompt(QStringLiteral("во время"))); }), StoreError::Kind::full);
    EXPECT_EQ(kindOf([&] { store->createConversation("{}"); }), StoreError::Kind::full);
    const QString more = QStringLiteral("продолжение ").repeated(2000);
    std::optional<StoreError::Kind> failed;
    // The 24,000 characters go in as 2400 pieces of 10. A single append may return without an
    // error, so the loop keeps the last failure and the check needs at least one.
    for (qsizetype at = 0; at < more.size(); at += 10) {
        const auto k = kindOf([&] { writer.append(QStringView(more).mid(at, 10)); });
        if (k)
            failed = k;
    }
    EXPECT_EQ(failed, StoreError::Kind::full);
    EXPECT_EQ(kindOf([&] { writer.flush(); }), StoreError::Kind::full);
    // Reading still works while writes fail.
    EXPECT_EQ(store->messages(c).size(), 2);

    shim.diskFull = false;
    // Nothing is appended again after space returns, so the text that could not be written must
    // come from the writer itself.
    writer.finish(MessageState::complete);
    const QString path = store->path();
    store.reset();

    EXPECT_EQ(RawDb(path, true).value("PRAGMA integrity_check"), QStringLiteral("ok"));
    auto reopened = openOk(folder, kAccount);
    const auto ms = reopened->messages(c);
    // Two messages: the one refused while the disk was full left no row behind.
    ASSERT_EQ(ms.size(), 2);
    EXPECT_EQ(ms[0].text, QStringLiteral("до"));
    // Full equality catches a lost piece as well as one saved twice, once by a failed append and
    // again by finish().
    EXPECT_EQ(ms[1].text, QStringLiteral("начало ") + more);
    EXPECT_EQ(ms[1].state, MessageState::complete);
}

TEST_F(FullDisk, OpeningOnAFullDiskNeverMovesTheFileAside)
{
    const QString folder = dir.path();
    qint64 c = 0;
    {
        auto store = openOk(folder, kAccount);
        c = store->createConversation("{}").id;
        store->addMessage(c, prompt(QStringLiteral("сохранено")));
        // A reply the last run left streaming needs a write to recover.
        store->addMessage(
            c, MessageRecord{0, Role::assistant, QStringLiteral("обрыв"), true, {}, MessageState::streaming});
    }
    shim.diskFull = true;
    auto opened = ConversationStore::open(folder, kAccount);
    // The exact status is left open, with or without a store. What matters is that a lack of space
    // is not taken for a broken file.
    EXPECT_NE(opened.status, Status::movedAside);
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.broken-*")}).isEmpty());
    if (opened.store) {
        EXPECT_EQ(opened.store->messages(c).size(), 2);
    }
    opened.store.reset();
    shim.diskFull = false;
    auto store = openOk(folder, kAccount);
    const auto ms = store->messages(c);
    ASSERT_EQ(ms.size(), 2);
    // With room again, the next open performs the recovery that the full disk had prevented.
    EXPECT_EQ(ms[1].state, MessageState::interrupted);
}

// --- a read-only folder -------------------------------------------------------

// Makes `folder` and what is in it read-only for this thread. Root passes
// permission checks, so as root the thread takes on an unprivileged
// filesystem identity that owns the files (the kernel then drops the
// capability to override permissions for this thread).
class ReadOnlyFolder {
public:
    // As root, the owner is changed first and the filesystem identity last, since the thread can
    // no longer chown once it has given that identity up. The top folder changes owner too: a
    // temporary directory is private to its owner, and the new identity must be able to pass
    // through it.
    ReadOnlyFolder(const QString &top, const QString &folder) : top_(top), folder_(folder)
    {
        root_ = ::geteuid() == 0;
        if (root_)
            chownAll(kNobody);
        for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
            ::chmod(QFile::encodeName(f.filePath()).constData(), 0400);
        ::chmod(QFile::encodeName(folder).constData(), 0500);
        if (root_)
            ::setfsuid(kNobody);
    }
    ~ReadOnlyFolder()
    {
        // Undone in the opposite order: root's identity must be back before the owner can be.
        // Without returning the files, the later open would find them owned by another account.
        if (root_)
            ::setfsuid(0);
        ::chmod(QFile::encodeName(folder_).constData(), 0700);
        for (const QFileInfo &f : QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden))
            ::chmod(QFile::encodeName(f.filePath()).constData(), 0600);
        if (root_)
            chownAll(0);
    }

private:
    static constexpr uid_t kNobody = 65534;
    // A separate void method because ASSERT macros cannot be used in a constructor or destructor.
    // A group of -1 leaves the group unchanged.
    void chownAll(uid_t uid)
    {
        ASSERT_EQ(::chown(QFile::encodeName(top_).constData(), uid, gid_t(-1)), 0);
        ASSERT_EQ(::chown(QFile::encodeName(folder_).constData(), uid, gid_t(-1)), 0);
        for (const QFileInfo &f : QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden))
            ASSERT_EQ(::chown(QFile::encodeName(f.filePath()).constData(), uid, gid_t(-1)), 0);
    }
    QString top_, folder_;
    bool root_ = false;
};

TEST(ReadOnly, FolderGivesNoStoreAndChangesNothing)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/conversations");
    const QString path = keptDatabase(folder);
    const QByteArray bytes = readAll(path);
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    {
        // The inner block ends the read-only state before the checks below, which reopen the store
        // for writing, and before the temporary directory is removed.
        ReadOnlyFolder readOnly(dir.path(), folder);
        // Both the kept account and one never seen here.
        for (const QString &account : {kAccount, QStringLiteral("henry")}) {
            auto opened = ConversationStore::open(folder, account);
            EXPECT_EQ(opened.status, Status::unavailable) << account.toStdString();
            EXPECT_FALSE(opened.store);
        }
    }
    // Equal listings, hidden files included, show that no lock, side file or moved copy was left
    // behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), files);
    EXPECT_EQ(readAll(path), bytes);
    EXPECT_EQ(openOk(folder, kAccount)->conversations().size(), 10);
}

} // namespace
