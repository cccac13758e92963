#pragma once
// One conversation and the reply it is waiting for: the single owner of its
// messages, of the chat client that sends them and of the stream that brings
// the answer back. Screens only watch it (inserted / removed / changed /
// streamed) and ask it to act; none of them keeps a list of its own in step.
//
// The reply that streams is the conversation's last message from its first
// update on (state "streaming"); when it ends it is marked complete, stopped
// or failed in place. A keeper, when there is one, is told of every change so
// the conversation outlives the process.

#include "vesk_gpt_app/models/chat_message.h"
#include "vesk_gpt_app/models/reply_charges.h"
#include "vesk_gpt_app/models/service_data.h"
#include "vesk_gpt_app/models/vesk_chat.h"
#include "vesk_open_ai/open_ai/chat_completions/chat_options.h"
#include "vesk_open_ai/vesk_gpt_api/api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QTimer>

#include <exception>
#include <memory>

namespace vesk {

class VeskChatStream;

// Where a reply was when it failed, for the "Trace: " message: C++ errors
// carry no stack, so this tells what is known instead.
enum class ReplyStage { connecting, readingAnswer, streaming, decoding };

// "<error type> while <stage>...", never empty.
QString describeReplyFailure(const std::exception_ptr &error, ReplyStage stage, int updates, qsizetype received);
// The printed form of any error, or a fixed text for one that has none.
QString replyErrorText(const std::exception_ptr &error);

// What a session needs of the place that keeps its conversation. Every call
// may throw when the write does not reach the disk; the session then goes on
// in memory and says so once.
class ConversationKeeper {
public:
    virtual ~ConversationKeeper() = default;
    // `message` was appended; the keeper gives it its key.
    virtual void added(VeskChatMessage &message) = 0;
    virtual void removed(const VeskChatMessage &message) = 0;
    // Context flag or state changed.
    virtual void changed(const VeskChatMessage &message) = 0;
    // Text arrived for the streaming reply; the keeper batches it.
    virtual void appended(const VeskChatMessage &message, QStringView text) = 0;
    virtual void replaced(const VeskChatMessage &message) = 0;
    // Writes what the keeper still holds back.
    virtual void flush() = 0;
    virtual void optionsChanged(const VeskOpenAiChatOptions &options) = 0;
    // The reply's cost became known.
    virtual void charged(const VeskChatMessage &message) { Q_UNUSED(message); }
};

class ChatSession : public QObject {
    Q_OBJECT
public:
    // Streamed text is handed to the keeper at most this often (it also
    // writes on its own once enough has gathered).
    static constexpr int kSaveIntervalMs = 250;

    ChatSession(const VeskService &service, VeskOpenAiChatOptions options, QObject *parent = nullptr);
    ~ChatSession() override;

    // Messages found kept; before any is added. Replies cut by an earlier
    // process come in as they were left (interrupted).
    void load(QList<VeskChatMessage> messages);
    // The whole conversation, found later than its last messages were shown
    // (a long kept one opens at its end first); watchers show it anew.
    void replaceAll(QList<VeskChatMessage> messages);
    // Null: this conversation lives in memory only. The session does not own it.
    void setKeeper(ConversationKeeper *keeper);
    ConversationKeeper *keeper() const { return keeper_; }

    const VeskChat &chat() const { return chat_; }
    const QList<VeskChatMessage> &messages() const { return chat_.messages(); }
    const VeskOpenAiChatOptions &options() const { return chat_.options; }
    void setOptions(const VeskOpenAiChatOptions &options);
    VeskGptApi *api() const { return api_.get(); }

    // A reply is on its way (requested or streaming).
    bool isReplying() const { return replying_; }
    // The text of the last prompt sent, for "repeat".
    const QString &lastPrompt() const { return lastPrompt_; }

    // Appends `prompt` as the person's message and asks for the reply. Does
    // nothing while a reply is on its way.
    void send(const QString &prompt);
    // Appends finished messages as they are (a conversation brought in whole).
    void add(QList<VeskChatMessage> messages) { append_(std::move(messages)); }
    // Ends the reply on its way: what arrived stays as a stopped reply.
    void stop();
    void toggleContext(qsizetype position);
    void remove(qsizetype position);
    // What the reply at `position` cost, once it is known.
    void setCharge(qsizetype position, double roubles);

Q_SIGNALS:
    // Every message may have changed (replaceAll).
    void reset();
    void inserted(qsizetype first, qsizetype count);
    void removed(qsizetype position);
    // Context flag or state of the message at `position`.
    void changed(qsizetype position);
    // Text of the streaming reply at `position`: `text` was added, or (with
    // `replaced`) the whole text is now the message's.
    void streamed(qsizetype position, const QString &text, bool replaced);
    void replyingChanged(bool replying);
    // A request or its reply failed; the failure messages are in already.
    void replyFailed(const std::exception_ptr &error);
    void replyCompleted();
    // The reply asked for by the last send has ended, in any way; `position`
    // is its message, -1 when none arrived. Sent before replyingChanged(false).
    void replyEnded(vesk::ReplyEnd end, qsizetype position);
    // A change did not reach the disk; this conversation goes on in memory.
    // `error` is what the keeper threw, so the screen can say why.
    void keepingFailed(const QString &detail, const std::exception_ptr &error);

private:
    QCoro::Task<> request_(quint64 generation);
    void subscribe_(std::unique_ptr<VeskChatStream> stream);
    void onData_(const VeskSdkChatUpdate &update);
    void onDone_();
    void onError_(const std::exception_ptr &error);
    void finishReply_(VeskMessageState state, bool inContext);
    void dropSubscription_();
    void setReplying_(bool on);
    void append_(QList<VeskChatMessage> list);
    // Runs a keeper call; a failure stops keeping and is told once.
    template <typename F>
    void keep_(F &&call);

    VeskChat chat_;
    std::unique_ptr<VeskGptApi> api_;
    ConversationKeeper *keeper_ = nullptr;
    bool replying_ = false;
    // Requests of an earlier send that the person stopped before they were
    // answered are told apart by this.
    quint64 generation_ = 0;
    std::unique_ptr<VeskChatStream> subscription_;
    qsizetype streamingAt_ = -1;
    int updatesReceived_ = 0;
    QString lastPrompt_;
    QTimer saveTimer_;
};

} // namespace vesk
