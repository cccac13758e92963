/*
 * Runs the send cycle of one conversation and mirrors its changes to an optional keeper. A prompt
 * is appended and a coroutine asks the client for a stream; once that arrives, an empty reply is
 * appended and the stream's signals fill it until done, error or stop ends it. generation_ tells a
 * late answer from the current one, and streamingAt_ holds the reply's position, or -1 when none
 * is streaming. Keeper calls go through keep_, so a throwing keeper ends the keeping and not the
 * chat. The keeper is told of a change before the matching signal goes out.
 */
#include "vesk_gpt_app/models/chat_session.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"
#include "platform/core/owned_await.h"
#include "platform/localization/catalogue.h"
#include "vesk_open_ai/vesk_gpt_api/chat_stream.h"

namespace vesk {
namespace {

// The developer log's name for the send cycle's lines.
constexpr const char *kLogName = "_VeskChatScreenState";

const char *stageText(ReplyStage stage)
{
    switch (stage) {
    case ReplyStage::connecting:
        return "connecting to the chat endpoint";
    case ReplyStage::readingAnswer:
        return "reading the answer's status and headers";
    case ReplyStage::streaming:
        return "streaming the reply";
    case ReplyStage::decoding:
        return "decoding the reply";
    }
    // Reached only for a value outside the enum.
    return "streaming the reply";
}

VeskChatMessage botMessage(QString text, bool inContext, VeskMessageState state = VeskMessageState::complete)
{
    return VeskChatMessage{VeskChatRole::bot, std::move(text), inContext, state};
}

// A request the service answered with an error status was refused before
// any reply: nothing was charged for it. Anything else may have reached it.
ReplyEnd replyEndOf(const std::exception_ptr &error)
{
    // Rethrowing is how the type behind an exception_ptr is learned; a null one skips the throw
    // and counts as broken.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const HttpStatusError &) {
        return ReplyEnd::refused;
    } catch (...) {
    }
    return ReplyEnd::broken;
}

} // namespace

QString replyErrorText(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return printedForm(e);
    } catch (...) {
    }
    return QStringLiteral("an error that carries no text");
}

// The handlers run from the specific types to std::exception, as the first match wins. A receive
// time-out after 3 updates and 120 characters gives the type name, then "while streaming the
// reply, after 3 update(s) and 120 character(s) of the reply", then the time-out detail in
// brackets. In the two earlier stages the counts are left out.
QString describeReplyFailure(const std::exception_ptr &error, ReplyStage stage, int updates, qsizetype received)
{
    QString kind = QStringLiteral("unknown error");
    QString detail;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TimeoutError &e) {
        kind = typeNameOf(e);
        detail = e.kind() == TimeoutKind::Connect ? QStringLiteral("the connection was not made in time")
                                                  : QStringLiteral("nothing arrived within the receive time-out");
    } catch (const HttpStatusError &e) {
        kind = typeNameOf(e);
        detail = QStringLiteral("the answer had status %1").arg(e.status());
    } catch (const FormatError &e) {
        kind = typeNameOf(e);
        // What reaches us as a format error was found by the decoder.
        if (stage == ReplyStage::streaming)
            stage = ReplyStage::decoding;
    } catch (const std::exception &e) {
        kind = typeNameOf(e);
    } catch (...) {
    }
    QString text = QStringLiteral("%1 while %2").arg(kind, QLatin1String(stageText(stage)));
    if (stage == ReplyStage::streaming || stage == ReplyStage::decoding)
        text += QStringLiteral(", after %1 update(s) and %2 character(s) of the reply").arg(updates).arg(received);
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail + QStringLiteral(")");
    return text;
}

ChatSession::ChatSession(const VeskService &service, VeskOpenAiChatOptions options, QObject *parent)
    : QObject(parent),
      api_(std::make_unique<VeskGptApi>(service.apiKey.value_or(QString()), service.host, options))
{
    chat_.options = options;
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(kSaveIntervalMs);
    connect(&saveTimer_, &QTimer::timeout, this, [this] { keep_([this] { keeper_->flush(); }); });
}

ChatSession::~ChatSession()
{
    // A reply still streaming goes with its conversation: the transfer stops
    // and none of its handlers runs again. What arrived stays, as cut.
    if (subscription_) {
        subscription_->disconnect(this);
        subscription_->cancel();
    }
    // Nobody watches any more; only the kept copy learns how the reply ended.
    if (streamingAt_ >= 0 && streamingAt_ < chat_.size()) {
        VeskChatMessage &reply = chat_.at(streamingAt_);
        reply.state = VeskMessageState::interrupted;
        keep_([&] { keeper_->changed(reply); });
    }
    keep_([this] { keeper_->flush(); });
}

void ChatSession::load(QList<VeskChatMessage> messages)
{
    // No signal goes out and the keeper is not told, as these messages come from what was kept.
    chat_.setMessages(std::move(messages));
}

void ChatSession::replaceAll(QList<VeskChatMessage> messages)
{
    // Positions of a reply on its way would move under it.
    if (replying_)
        return;
    chat_.setMessages(std::move(messages));
    Q_EMIT reset();
}

void ChatSession::setKeeper(ConversationKeeper *keeper)
{
    keeper_ = keeper;
}

void ChatSession::setOptions(const VeskOpenAiChatOptions &options)
{
    // Held in three places that must agree: the chat, the client that sends the next request, and
    // the kept copy.
    chat_.options = options;
    api_->setOptions(options);
    keep_([&] { keeper_->optionsChanged(options); });
}

template <typename F>
void ChatSession::keep_(F &&call)
{
    if (!keeper_)
        return;
    try {
        call();
    } catch (const std::exception &e) {
        const QString detail = printedForm(e);
        qCWarning(log::chat).noquote() << kLogName << "not kept:" << detail;
        // From here on this conversation lives in memory; the screen says so.
        keeper_ = nullptr;
        // Nothing is left to flush. With keeper_ null each later keep_ call returns at once, so
        // the failure is told one time unless setKeeper gives a new keeper.
        saveTimer_.stop();
        Q_EMIT keepingFailed(detail, std::current_exception());
    }
}

// The keeper sees each message before it moves into the chat, because added() writes the key into
// it and the chat's copy must carry that key. A message that already has a time keeps it. With 4
// messages present, adding 2 emits inserted(4, 2).
void ChatSession::append_(QList<VeskChatMessage> list)
{
    const qsizetype first = chat_.size();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (VeskChatMessage &message : list) {
        if (!message.time.isValid())
            message.time = now;
        keep_([&] { keeper_->added(message); });
    }
    chat_.addMessages(std::move(list));
    Q_EMIT inserted(first, chat_.size() - first);
}

void ChatSession::setReplying_(bool on)
{
    if (replying_ == on)
        return;
    replying_ = on;
    Q_EMIT replyingChanged(on);
}

void ChatSession::send(const QString &prompt)
{
    if (replying_ || prompt.isEmpty())
        return;
    lastPrompt_ = prompt;
    append_({VeskChatMessage{VeskChatRole::user, prompt, true}});
    setReplying_(true);
    // A new number makes the answer to an earlier request stale: send takes 1, stop moves on to 2,
    // the next send takes 3, and an answer to 1 is dropped.
    request_(++generation_);
}

QCoro::Task<> ChatSession::request_(quint64 generation)
{
    // Read before the first suspension, so messages changed while the request is under way do not
    // alter it.
    const QList<VeskSdkMessage> messages = chat_.contextForRequest();
    std::unique_ptr<VeskChatStream> stream;
    std::exception_ptr failure;
    try {
        // Named: GCC 12 destroys a temporary inside co_await twice.
        QCoro::Task<std::optional<std::unique_ptr<VeskChatStream>>> answer = forOwner(this,
                                                                                      api_->requestStream(messages));
        std::optional<std::unique_ptr<VeskChatStream>> arrived = co_await answer;
        if (!arrived)
            co_return;
        stream = std::move(*arrived);
    } catch (...) {
        // Only stored here: the check below must come first, so that a request that failed because
        // it was stopped adds no failure messages.
        failure = std::current_exception();
    }
    // Stopped meanwhile: a stream that arrived now goes with this frame,
    // which stops its transfer.
    if (generation != generation_ || !replying_)
        co_return;
    if (failure) {
        qCInfo(log::chat).noquote() << kLogName << "request failed:"
                                    << describeReplyFailure(failure, ReplyStage::readingAnswer, 0, 0);
        // Told to the person, never sent to the model: a failure is no turn
        // of the conversation (the person may still put it in context).
        // The raw line is kept as the failure's details, folded on screen.
        append_({botMessage(t(QStringLiteral("sorryErrorOccur")), false),
                 botMessage(QStringLiteral("ERROR: ") + replyErrorText(failure), false, VeskMessageState::failed)});
        // -1, as no reply message exists, only the failure lines.
        Q_EMIT replyEnded(replyEndOf(failure), -1);
        setReplying_(false);
        Q_EMIT replyFailed(failure);
        co_return;
    }
    subscribe_(std::move(stream));
}

void ChatSession::subscribe_(std::unique_ptr<VeskChatStream> stream)
{
    updatesReceived_ = 0;
    subscription_ = std::move(stream);
    connect(subscription_.get(), &VeskChatStream::update, this, &ChatSession::onData_);
    connect(subscription_.get(), &VeskChatStream::done, this, &ChatSession::onDone_);
    connect(subscription_.get(), &VeskChatStream::error, this, &ChatSession::onError_);
    // The reply is the last message from now on, written while it arrives.
    streamingAt_ = chat_.size();
    // The position is set before the append, so a handler of inserted already finds the reply
    // guarded against toggling, charging and removal.
    append_({botMessage(QString(), true, VeskMessageState::streaming)});
}

void ChatSession::onData_(const VeskSdkChatUpdate &update)
{
    qCInfo(log::chatContent).noquote() << kLogName << "Data Arrived" << update.toString();
    qCInfo(log::chat).noquote() << kLogName << "reply update:" << update.message.content.size() << "chars";
    if (streamingAt_ < 0)
        return;
    ++updatesReceived_;
    VeskChatMessage &reply = chat_.at(streamingAt_);
    const bool replace = update.mode == VeskSdkTextUpdateMode::replace;
    if (replace) {
        reply.text = update.message.content;
        keep_([&] { keeper_->replaced(reply); });
    } else {
        reply.text += update.message.content;
        keep_([&] { keeper_->appended(reply, update.message.content); });
    }
    // A running timer is not restarted, or steady updates would keep putting the flush off: with
    // text at 0, 100 and 200 ms one flush comes at about 250 ms.
    if (keeper_ && !saveTimer_.isActive())
        saveTimer_.start();
    // Watchers get just the new piece in append mode and the whole text in replace mode: after
    // "Hel", appending "lo" sends "lo", while replacing with "Hello" sends "Hello".
    Q_EMIT streamed(streamingAt_, replace ? reply.text : update.message.content, replace);
}

void ChatSession::onDone_()
{
    if (streamingAt_ >= 0) {
        const QString &text = chat_.messages().at(streamingAt_).text;
        qCInfo(log::chatContent).noquote() << kLogName << "onDone" << text;
        qCInfo(log::chat).noquote() << kLogName << "reply complete:" << text.size() << "chars in" << updatesReceived_
                                    << "updates";
    }
    // Copied first, since finishReply_ sets streamingAt_ to -1.
    const qsizetype at = streamingAt_;
    dropSubscription_();
    finishReply_(VeskMessageState::complete, true);
    Q_EMIT replyEnded(ReplyEnd::completed, at);
    setReplying_(false);
    Q_EMIT replyCompleted();
}

void ChatSession::onError_(const std::exception_ptr &error)
{
    const QString text = streamingAt_ >= 0 ? chat_.messages().at(streamingAt_).text : QString();
    qCInfo(log::chatContent).noquote() << kLogName << "onError" << text;
    qCInfo(log::chat).noquote() << kLogName << "reply failed:" << text.size() << "chars in" << updatesReceived_
                                << "updates";
    const QString trace = describeReplyFailure(error, ReplyStage::streaming, updatesReceived_, text.size());
    dropSubscription_();
    // What arrived stays, out of context, with what went wrong after it.
    const qsizetype at = streamingAt_;
    finishReply_(VeskMessageState::failed, false);
    append_({botMessage(QStringLiteral("ERROR: ") + replyErrorText(error), false, VeskMessageState::failed),
             botMessage(QStringLiteral("Trace: ") + trace, false, VeskMessageState::failed)});
    Q_EMIT replyEnded(ReplyEnd::broken, at);
    setReplying_(false);
    Q_EMIT replyFailed(error);
}

void ChatSession::stop()
{
    if (!replying_)
        return;
    qCInfo(log::chat).noquote() << kLogName << "stopped";
    // A request not answered yet is forgotten; its answer is dropped when it comes.
    ++generation_;
    api_->cancelRequests();
    dropSubscription_();
    // Still -1 when the request had not been answered; replyEnded then names no message.
    const qsizetype at = streamingAt_;
    if (streamingAt_ >= 0)
        finishReply_(VeskMessageState::stopped, true);
    Q_EMIT replyEnded(ReplyEnd::stopped, at);
    setReplying_(false);
}

void ChatSession::finishReply_(VeskMessageState state, bool inContext)
{
    // Cleared before changed goes out: from then on the message can be toggled, charged or removed
    // like the others.
    const qsizetype at = std::exchange(streamingAt_, -1);
    if (at < 0 || at >= chat_.size())
        return;
    // The flush below takes over from the timer.
    saveTimer_.stop();
    VeskChatMessage &reply = chat_.at(at);
    reply.state = state;
    reply.inContext = inContext;
    keep_([&] {
        keeper_->changed(reply);
        keeper_->flush();
    });
    Q_EMIT changed(at);
}

void ChatSession::dropSubscription_()
{
    if (!subscription_)
        return;
    VeskChatStream *stream = subscription_.release();
    // Cut from our slots before cancel, so that nothing cancel may emit can end the reply a second
    // time.
    stream->disconnect(this);
    stream->cancel();
    // We may be inside one of its signals: it goes once that has returned.
    stream->deleteLater();
}

void ChatSession::toggleContext(qsizetype position)
{
    // The streaming reply is left alone: finishReply_ sets its context flag and would overwrite a
    // toggle.
    if (position < 0 || position >= chat_.size() || position == streamingAt_)
        return;
    VeskChatMessage &message = chat_.at(position);
    message.inContext = !message.inContext;
    keep_([&] { keeper_->changed(message); });
    Q_EMIT changed(position);
}

void ChatSession::setCharge(qsizetype position, double roubles)
{
    if (position < 0 || position >= chat_.size() || position == streamingAt_)
        return;
    VeskChatMessage &message = chat_.at(position);
    message.charge = roubles;
    keep_([&] { keeper_->charged(message); });
    Q_EMIT changed(position);
}

void ChatSession::remove(qsizetype position)
{
    if (position < 0 || position >= chat_.size() || position == streamingAt_)
        return;
    // Taken out as a copy, because the keeper needs its key after the message has left the list.
    const VeskChatMessage message = chat_.takeAt(position);
    // A reply streaming at 5 stands at 4 once message 2 goes.
    if (streamingAt_ > position)
        --streamingAt_;
    // Told before the signal, so a watcher that sums up the store again does so after the keeper's
    // removal.
    keep_([&] { keeper_->removed(message); });
    Q_EMIT removed(position);
}

} // namespace vesk
