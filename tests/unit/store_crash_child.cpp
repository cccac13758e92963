// Streams replies into a conversation store until it is killed. After each
// write that returned (so is committed), it reports on stdout:
//   P <message id> <seed>          a prompt of crashText(seed, 200), complete
//   R <message id> <seed>          a reply of crashText(seed, ...) started
//   B <message id> <chars>         the reply's first <chars> characters are saved
//   F <message id> <chars>         the reply is finished, <chars> long, complete
// Usage: store_crash_child <folder> <account> <seed>

#include "tests/unit/store_crash_text.h"
#include "vesk_gpt_app/store/conversation_store.h"

#include <QString>

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace vesk::store;

namespace {

void report(const char *kind, qint64 id, qint64 value)
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s %lld %lld\n", kind, static_cast<long long>(id),
                                static_cast<long long>(value));
    // One short write is atomic on a pipe: a kill never leaves half a line.
    if (::write(STDOUT_FILENO, line, size_t(n)) != n)
        _exit(3);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString account = QString::fromLocal8Bit(argv[2]);
    quint32 seed = quint32(std::stoul(argv[3]));
    auto opened = ConversationStore::open(folder, account);
    if (!opened.store || opened.status != ConversationStore::OpenStatus::ok)
        return 4;
    ConversationStore &store = *opened.store;
    const qint64 conversation = store.createConversation("{}").id;
    QRandomGenerator rng(seed);
    for (;;) {
        MessageRecord p;
        p.text = vesk::store::testing::crashText(++seed, 200);
        report("P", store.addMessage(conversation, p), seed);

        const quint32 replySeed = ++seed;
        const QString reply = vesk::store::testing::crashText(replySeed, 2000 + int(rng.bounded(30000)));
        MessageRecord r;
        r.role = Role::assistant;
        r.state = MessageState::streaming;
        const qint64 id = store.addMessage(conversation, r);
        report("R", id, replySeed);
        ReplyWriter writer(store, id);
        qsizetype at = 0;
        int sinceFlush = 0;
        while (at < reply.size()) {
            const int n = vesk::store::testing::pieceSize(rng);
            writer.append(QStringView(reply).mid(at, n));
            at = std::min(at + n, reply.size());
            // Stands in for the caller's timer: a batch every so many pieces.
            if (++sinceFlush == 40) {
                sinceFlush = 0;
                writer.flush();
                // A trailing high half is held back, not saved yet.
                report("B", id, at > 0 && reply.at(at - 1).isHighSurrogate() ? at - 1 : at);
            }
        }
        writer.finish(MessageState::complete);
        report("F", id, reply.size());
    }
}
