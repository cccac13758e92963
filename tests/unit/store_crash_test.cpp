// A process streaming into the store is killed (SIGKILL) at random moments,
// between batches and inside commits, many times over one database. After
// each kill the file passes the integrity check, opens, and holds every
// prompt and every reply up to the last batch the process saw committed.

#include "tests/unit/store_crash_text.h"
#include "tests/unit/store_support.h"

#include <QHash>
#include <QRandomGenerator>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk::store;
using namespace vesk::store::testing;

namespace {

struct Reply {
    quint32 seed = 0;
    qint64 saved = 0;     // characters known to be committed
    qint64 finished = -1; // full length once reported finished
};

struct Child {
    QByteArray output;
    int status = 0;
};

// Runs the child and kills it `ms` milliseconds after its start, or after
// its first report (so that the kill lands while it streams); returns what
// it reported.
Child runAndKill(const QString &folder, quint32 seed, int ms, bool fromFirstReport)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const QByteArray folderArg = QFile::encodeName(folder);
    const QByteArray seedArg = QByteArray::number(seed);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(STORE_CRASH_CHILD, STORE_CRASH_CHILD, folderArg.constData(), "ivan", seedArg.constData(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    Child child;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (fromFirstReport)
        deadline += std::chrono::hours(1);
    bool killed = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (!killed && left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        pollfd p{fds[0], POLLIN, 0};
        ::poll(&p, 1, killed ? 1000 : int(std::max<long long>(left, 0)));
        if (p.revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            if (fromFirstReport && child.output.isEmpty())
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            child.output.append(buf, n);
        }
    }
    ::close(fds[0]);
    if (!killed)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, &child.status, 0);
    return child;
}

TEST(StoreCrash, KilledWriterNeverLosesCommittedText)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/conversations");
    QHash<qint64, quint32> prompts;
    QHash<qint64, Reply> replies;
    QRandomGenerator rng(20261216);
    int killedMidReply = 0;
    constexpr int kRounds = 36;

    for (int round = 0; round < kRounds; ++round) {
        const quint32 seed = quint32(round) * 1000003u;
        // Most kills land while it streams; every fourth anywhere from its
        // start (opening, recovering what the last kill cut).
        const bool anywhere = round % 4 == 3;
        const Child child = runAndKill(folder, seed, int(rng.bounded(anywhere ? 500 : 400)), !anywhere);
        ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL)
            << "round " << round << ": the child ended by itself, status " << child.status;
        qint64 open = 0;
        for (const QByteArray &line : child.output.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() != 3)
                continue;
            const qint64 id = f[1].toLongLong();
            const qint64 v = f[2].toLongLong();
            switch (f[0].at(0)) {
            case 'P':
                prompts[id] = quint32(v);
                break;
            case 'R':
                replies[id].seed = quint32(v);
                open = id;
                break;
            case 'B':
                replies[id].saved = v;
                break;
            case 'F':
                replies[id].finished = v;
                open = 0;
                break;
            default:
                ADD_FAILURE() << line.constData();
            }
        }
        killedMidReply += open != 0;

        const QString path = ConversationStore::databasePath(folder, QStringLiteral("ivan"));
        if (!QFileInfo::exists(path))
            continue; // killed before it made the file
        {
            RawDb raw(path);
            ASSERT_EQ(raw.value("PRAGMA integrity_check"), QStringLiteral("ok")) << "round " << round;
        }
        auto opened = ConversationStore::open(folder, QStringLiteral("ivan"));
        ASSERT_EQ(opened.status, ConversationStore::OpenStatus::ok) << "round " << round << opened.detail.toStdString();
        QHash<qint64, MessageRecord> kept;
        for (const ConversationRecord &c : opened.store->conversations())
            for (const MessageRecord &m : opened.store->messages(c.id))
                kept.insert(m.id, m);

        for (auto it = prompts.cbegin(); it != prompts.cend(); ++it) {
            ASSERT_TRUE(kept.contains(it.key())) << "round " << round << " lost prompt " << it.key();
            EXPECT_EQ(kept[it.key()].text, crashText(it.value(), 200));
            EXPECT_EQ(kept[it.key()].state, MessageState::complete);
        }
        for (auto it = replies.cbegin(); it != replies.cend(); ++it) {
            ASSERT_TRUE(kept.contains(it.key())) << "round " << round << " lost reply " << it.key();
            const MessageRecord &m = kept[it.key()];
            const Reply &r = it.value();
            if (r.finished >= 0) {
                EXPECT_EQ(m.state, MessageState::complete);
                EXPECT_EQ(m.text, crashText(r.seed, int(r.finished)));
                continue;
            }
            // Finished after its last report, or cut: never shorter than what was committed.
            EXPECT_TRUE(m.state == MessageState::interrupted || m.state == MessageState::complete)
                << toString(m.state).toStdString();
            EXPECT_GE(m.text.size(), r.saved) << "round " << round << " reply " << it.key();
            EXPECT_TRUE(crashText(r.seed, 40000).startsWith(m.text)) << "round " << round << " reply " << it.key();
        }
        for (const MessageRecord &m : std::as_const(kept))
            EXPECT_NE(m.state, MessageState::streaming);
    }
    // The kills must have landed while replies were being written, not only between them.
    EXPECT_GE(killedMidReply, kRounds / 2);
    RecordProperty("killedMidReply", killedMidReply);
    EXPECT_FALSE(prompts.isEmpty());
}

} // namespace
