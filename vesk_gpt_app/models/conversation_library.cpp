/*
 * Holds the person's conversations and joins live sessions, the store on disk and the charges for
 * replies. Opening a conversation loads its messages into a session and, while keeping is on,
 * gives it a Keeper that writes changes back; leaving it frees both once no reply is running.
 * Handlers and queued calls carry a conversation's key and look it up again, because it may have
 * gone meanwhile. A session must let go of its keeper before that is deleted, and keepers go
 * before the store they write to. Search and export draw on both memory and the store.
 */
#include "vesk_gpt_app/models/conversation_library.h"

#include "platform/core/log.h"
#include "vesk_gpt_app/models/chat_failure.h"
#include "platform/localization/catalogue.h"
#include "vesk_gpt_app/store/conversation_store.h"
#include "vesk_gpt_app/store/store_searcher.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace vesk {
namespace {

// The longest title titleFromPrompt makes, the ellipsis included.
constexpr int kTitleLength = 60;

store::Role toStore(VeskChatRole role)
{
    return role == VeskChatRole::user ? store::Role::user : store::Role::assistant;
}

VeskChatRole fromStore(store::Role role)
{
    return role == store::Role::user ? VeskChatRole::user : VeskChatRole::bot;
}

store::MessageState toStore(VeskMessageState state)
{
    switch (state) {
    case VeskMessageState::complete:
        return store::MessageState::complete;
    case VeskMessageState::streaming:
        return store::MessageState::streaming;
    case VeskMessageState::stopped:
        return store::MessageState::stopped;
    case VeskMessageState::interrupted:
        return store::MessageState::interrupted;
    case VeskMessageState::failed:
        return store::MessageState::failed;
    }
    return store::MessageState::complete;
}

VeskMessageState fromStore(store::MessageState state)
{
    switch (state) {
    case store::MessageState::complete:
        return VeskMessageState::complete;
    case store::MessageState::streaming:
        return VeskMessageState::streaming;
    case store::MessageState::stopped:
        return VeskMessageState::stopped;
    case store::MessageState::interrupted:
        return VeskMessageState::interrupted;
    case store::MessageState::failed:
        return VeskMessageState::failed;
    }
    return VeskMessageState::complete;
}

// Field for field the reverse of fromRecord; a field added to one must be added to both, or it is
// lost between runs.
store::MessageRecord toRecord(const VeskChatMessage &message)
{
    store::MessageRecord record;
    record.id = message.id;
    record.role = toStore(message.role);
    record.text = message.text;
    record.inContext = message.inContext;
    record.time = message.time;
    record.state = toStore(message.state);
    record.charge = message.charge;
    return record;
}

VeskChatMessage fromRecord(const store::MessageRecord &record)
{
    VeskChatMessage message{fromStore(record.role), record.text, record.inContext, fromStore(record.state)};
    message.time = record.time;
    message.id = record.id;
    message.charge = record.charge;
    return message;
}

// Options kept with a conversation; anything unreadable falls back to the
// defaults, member by member (the file is ours, but may come from another version).
VeskOpenAiChatOptions optionsFromJson(const QByteArray &text)
{
    VeskOpenAiChatOptions options;
    // The last argument turns exceptions off: broken or empty text gives a discarded value, which
    // is no object, so the defaults are returned.
    const auto json = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!json.is_object())
        return options;
    // Writes into the member only when the name holds a number, converted to the member's own
    // type. With {"temperature": "hot", "n": 2} the temperature keeps its default and n becomes 2.
    auto number = [&](const char *name, auto &into) {
        const auto found = json.find(name);
        if (found != json.end() && found->is_number())
            into = found->get<std::remove_reference_t<decltype(into)>>();
    };
    number("temperature", options.temperature);
    number("n", options.n);
    number("maxTokens", options.maxTokens);
    number("presence_penalty", options.presencePenalty);
    number("frequency_penalty", options.frequencyPenalty);
    // Kept before models could be chosen: none, and the default applies.
    if (const auto model = json.find("model"); model != json.end() && model->is_string())
        options.model = QString::fromStdString(model->get<std::string>());
    return options;
}

} // namespace

// One entry of the list, on disk, in memory or both. It is held by pointer, so a Keeper's
// reference to it stays good while the list grows or shrinks around it.
struct ConversationLibrary::Conversation {
    // Given by add_ and good for this run only. storeId is the one that lasts, but it cannot serve
    // here, as it is 0 for every conversation without a row.
    qint64 key = 0;
    qint64 storeId = 0; // 0: not kept (yet, or at all)
    QString title;
    bool customTitle = false;
    QDateTime updated;
    QByteArray optionsJson;
    // Keeping failed for it: its messages exist only in memory now.
    bool memoryOnly = false;
    // The sum of its replies' known charges, once summed (none: no reply's
    // cost is known); summed again after a message goes.
    bool spentSummed = false;
    std::optional<double> spent;
    // Declared before session, so it is destroyed after it: a session's destructor still writes
    // through the keeper.
    std::unique_ptr<Keeper> keeper;
    std::unique_ptr<ChatSession> session;
};

struct ConversationLibrary::Exported {
    store::ConversationRecord record;
    QList<store::MessageRecord> messages;
};

// Writes one conversation's changes into the store.
class ConversationLibrary::Keeper : public ConversationKeeper {
public:
    Keeper(ConversationLibrary &library, Conversation &conversation) : library_(library), conversation_(conversation) {}

    void added(VeskChatMessage &message) override
    {
        store::ConversationStore &store = *library_.store_;
        // The row is made with the first message, so a conversation nobody wrote in leaves nothing
        // on disk. A title it already has, for example from rename, is written along; without one,
        // the first message of the person names it below.
        if (!conversation_.storeId) {
            conversation_.storeId = store.createConversation(conversation_.optionsJson).id;
            if (!conversation_.title.isEmpty())
                store.renameConversation(conversation_.storeId, conversation_.title, conversation_.customTitle);
        }
        // The key goes back into the caller's message; removed(), changed() and charged() do
        // nothing for a message without one.
        message.id = store.addMessage(conversation_.storeId, toRecord(message));
        if (message.role == VeskChatRole::user && conversation_.title.isEmpty()) {
            conversation_.title = titleFromPrompt(message.text);
            store.renameConversation(conversation_.storeId, conversation_.title, false);
        }
        // From here the reply's text goes through the writer, which appended() and replaced() feed
        // and changed() finishes.
        if (message.state == VeskMessageState::streaming)
            writer_ = std::make_unique<store::ReplyWriter>(store, message.id);
    }
    void removed(const VeskChatMessage &message) override
    {
        if (message.id)
            library_.store_->removeMessage(message.id);
    }
    void changed(const VeskChatMessage &message) override
    {
        if (!message.id)
            return;
        if (writer_ && writer_->messageId() == message.id && message.state != VeskMessageState::streaming) {
            // Taken out of writer_ first: if finish throws, no half-finished writer is left for a
            // later flush.
            std::unique_ptr<store::ReplyWriter> writer = std::move(writer_);
            writer->finish(toStore(message.state));
        } else if (message.state != VeskMessageState::streaming) {
            library_.store_->setState(message.id, toStore(message.state));
        }
        library_.store_->setInContext(message.id, message.inContext);
    }
    void appended(const VeskChatMessage &message, QStringView text) override
    {
        if (writer_ && writer_->messageId() == message.id)
            writer_->append(text);
    }
    void replaced(const VeskChatMessage &message) override
    {
        if (writer_ && writer_->messageId() == message.id)
            writer_->replace(message.text);
    }
    void flush() override
    {
        if (writer_)
            writer_->flush();
    }
    void charged(const VeskChatMessage &message) override
    {
        if (message.id && message.charge)
            library_.store_->setCharge(message.id, *message.charge);
    }
    void optionsChanged(const VeskOpenAiChatOptions &options) override
    {
        // Updated even without a store row, as added() creates the row from it later.
        conversation_.optionsJson = options.toJson();
        if (conversation_.storeId)
            library_.store_->setOptions(conversation_.storeId, conversation_.optionsJson);
    }

private:
    ConversationLibrary &library_;
    Conversation &conversation_;
    std::unique_ptr<store::ReplyWriter> writer_;
};

ConversationLibrary::ConversationLibrary(const VeskService &service, bool keep, const QString &folder, QObject *parent)
    : QObject(parent), service_(service), folder_(folder)
{
    // A quit may leave widgets (and this library) to the process's end; the
    // store is closed here, so its WAL goes back into the file and the lock
    // is released at once.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ConversationLibrary::closeStore_);
    // Fills conversations_ from the store. With keeping off, no API key or a failed open the list
    // stays empty, and the run begins with a new conversation.
    if (keep)
        openStore_();
    // The newest conversation opens, or a new one when there is none.
    if (conversations_.empty())
        startNew();
    else
        open(conversations_.front()->key);
}

void ConversationLibrary::openStore_()
{
    // Set even when nothing opens: it records what was asked for, while isKeeping() also needs a
    // writable store. When keeping is turned back on, store_ is still open and the list is not
    // read again.
    keeping_ = true;
    if (store_ || !service_.apiKey || service_.apiKey->isEmpty())
        return;
    store::ConversationStore::Opened opened = store::ConversationStore::open(folder_, *service_.apiKey);
    // May be null, or a store that can only be read. The status picks the notice to give, and the
    // null case ends after that notice.
    store_ = std::move(opened.store);
    KeepingNotice::Kind kind = KeepingNotice::Kind::none;
    switch (opened.status) {
    case store::ConversationStore::OpenStatus::ok:
        break;
    case store::ConversationStore::OpenStatus::movedAside:
        kind = KeepingNotice::Kind::movedAside;
        break;
    case store::ConversationStore::OpenStatus::newerSchema:
        kind = KeepingNotice::Kind::newerSchema;
        break;
    case store::ConversationStore::OpenStatus::readOnly:
        kind = KeepingNotice::Kind::readOnly;
        break;
    case store::ConversationStore::OpenStatus::unavailable:
        kind = KeepingNotice::Kind::unavailable;
        break;
    }
    if (kind != KeepingNotice::Kind::none) {
        qCWarning(log::chat).noquote() << "conversations: not kept as usual:" << opened.detail;
        KeepingNotice::Cause cause = KeepingNotice::Cause::unknown;
        switch (opened.refusal) {
        case store::ConversationStore::Refusal::foreignOwner:
            cause = KeepingNotice::Cause::foreignOwner;
            break;
        case store::ConversationStore::Refusal::openToOthers:
            cause = KeepingNotice::Cause::openToOthers;
            break;
        case store::ConversationStore::Refusal::symlink:
            cause = KeepingNotice::Cause::symlink;
            break;
        case store::ConversationStore::Refusal::none:
        case store::ConversationStore::Refusal::other:
            break;
        }
        setNotice_(kind, opened.movedAsidePath, opened.detail, cause);
    }
    if (!store_)
        return;
    // Only the list is read here; messages are loaded by sessionOf_ when a conversation is opened.
    const QList<store::ConversationRecord> kept = store_->conversations();
    for (const store::ConversationRecord &record : kept)
        add_(record.id, record.title, record.customTitle, record.updated, record.optionsJson);
}

void ConversationLibrary::setKeeping(bool on)
{
    if (on == keeping_)
        return;
    if (on) {
        openStore_();
    } else {
        // The store stays open, so kept conversations are still listed and can be opened and
        // searched; isKeeping() is now false, so new sessions get no keeper.
        keeping_ = false;
        // Whatever is open goes on in memory only from here.
        for (auto &conversation : conversations_) {
            if (conversation->session) {
                // The session holds a bare pointer to the keeper, so it lets go before the keeper
                // is deleted.
                conversation->session->setKeeper(nullptr);
                conversation->memoryOnly = true;
            }
            conversation->keeper.reset();
        }
    }
    Q_EMIT listChanged();
}

ConversationLibrary::~ConversationLibrary()
{
    // Sessions go before their keepers and the store, so a reply cut now is
    // written as interrupted.
    for (auto &conversation : conversations_) {
        // The charge is settled while the session can still say that it is replying.
        endWithSession_(*conversation);
        // The session's destructor may still report a failed write; cut off here, that signal does
        // not reach a library being torn down.
        if (conversation->session)
            conversation->session->disconnect(this);
        conversation->session.reset();
    }
}

bool ConversationLibrary::isKeeping() const
{
    // A read-only store is read, never written: this run's new conversations
    // stay in memory as when keeping is off.
    return keeping_ && store_ != nullptr && !store_->isReadOnly();
}

bool ConversationLibrary::isReadOnly() const { return store_ && store_->isReadOnly(); }

void ConversationLibrary::closeStore_()
{
    // Keepers write what they hold (a reply still arriving stays "streaming"
    // and is found interrupted at the next start), then the store closes.
    for (auto &conversation : conversations_) {
        if (conversation->session)
            conversation->session->setKeeper(nullptr);
        conversation->keeper.reset();
    }
    searcher_.reset();
    store_.reset();
}

// Gate for changes to kept conversations: true means the caller must return at once, as a notice
// has already told why nothing happened.
bool ConversationLibrary::refuseReadOnly_()
{
    if (!isReadOnly())
        return false;
    setNotice_(KeepingNotice::Kind::readOnly, {}, QStringLiteral("read-only: another process writes the store"));
    return true;
}

void ConversationLibrary::notSaved_(const std::exception_ptr &error, const QString &detail)
{
    KeepingNotice::Cause cause = KeepingNotice::Cause::unknown;
    // Thrown again only to read the store's kind of error; another type, or none, leaves the cause
    // unknown.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const store::StoreError &e) {
        switch (e.kind()) {
        case store::StoreError::Kind::full:
            cause = KeepingNotice::Cause::noSpace;
            break;
        case store::StoreError::Kind::readOnly:
            cause = KeepingNotice::Cause::noAccess;
            break;
        case store::StoreError::Kind::io:
            cause = KeepingNotice::Cause::damaged;
            break;
        case store::StoreError::Kind::other:
            break;
        }
    } catch (...) {
    }
    setNotice_(KeepingNotice::Kind::notSaved, {}, detail, cause);
}

// Walks the list and gives null for a key that has gone, which callers from signals and queued
// calls rely on. The returned pointer survives additions but not the removal of its conversation.
ConversationLibrary::Conversation *ConversationLibrary::find_(qint64 key) const
{
    for (const auto &conversation : conversations_)
        if (conversation->key == key)
            return conversation.get();
    return nullptr;
}

ConversationLibrary::Conversation &ConversationLibrary::add_(qint64 storeId, QString title, bool customTitle,
                                                            QDateTime updated, QByteArray optionsJson)
{
    auto conversation = std::make_unique<Conversation>();
    conversation->key = nextKey_++;
    conversation->storeId = storeId;
    conversation->title = std::move(title);
    conversation->customTitle = customTitle;
    conversation->updated = std::move(updated);
    conversation->optionsJson = std::move(optionsJson);
    conversations_.push_back(std::move(conversation));
    return *conversations_.back();
}

QList<ConversationLibrary::Entry> ConversationLibrary::conversations() const
{
    QList<Entry> out;
    out.reserve(qsizetype(conversations_.size()));
    for (const auto &conversation : conversations_) {
        // A new conversation nobody wrote in yet is only listed while on screen.
        const bool empty = !conversation->storeId && (!conversation->session || conversation->session->messages().isEmpty());
        if (empty && conversation->key != currentKey_)
            continue;
        out.append(Entry{conversation->key, conversation->title, conversation->updated,
                         conversation->session && conversation->session->isReplying(), spentOf_(*conversation)});
    }
    // An invalid date means no message yet and sorts first; the rest go from newest to oldest,
    // equal dates in list order. Dates 10:00, none and 12:00 come out as none, 12:00, 10:00.
    std::stable_sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) {
        // Not yet written in: at the top, as the newest.
        if (a.updated.isValid() != b.updated.isValid())
            return !a.updated.isValid();
        return a.updated > b.updated;
    });
    return out;
}

ChatSession *ConversationLibrary::current() const
{
    Conversation *conversation = find_(currentKey_);
    return conversation ? conversation->session.get() : nullptr;
}

QList<VeskChatMessage> ConversationLibrary::keptMessages_(qint64 storeId, int last) const
{
    QList<VeskChatMessage> messages;
    // A last of 0 reads the whole conversation; another value limits it to that many messages.
    const QList<store::MessageRecord> records = last ? store_->messages(storeId, 0, last) : store_->messages(storeId);
    messages.reserve(records.size());
    for (const store::MessageRecord &record : records)
        messages.append(fromRecord(record));
    return messages;
}

// Returns the live session, or builds one: options, messages, keeper, then the connections by
// which the library follows it. load sends no signal, and reset does not lead to touched_, so
// opening a conversation leaves its date and its place in the list as they were.
ChatSession &ConversationLibrary::sessionOf_(Conversation &conversation, bool whole)
{
    if (conversation.session)
        return *conversation.session;
    const VeskOpenAiChatOptions options =
        conversation.optionsJson.isEmpty() ? VeskOpenAiChatOptions{} : optionsFromJson(conversation.optionsJson);
    conversation.session = std::make_unique<ChatSession>(service_, options);
    ChatSession *session = conversation.session.get();
    if (store_ && conversation.storeId) {
        // Split only above twice kFirstMessages: were that 50, a conversation of 100 messages
        // would be read at once and one of 101 would show its last 50 first. With whole set,
        // positions count from the first message right away.
        const bool long_ = !whole && store_->messageCount(conversation.storeId) > 2 * kFirstMessages;
        session->load(keptMessages_(conversation.storeId, long_ ? kFirstMessages : 0));
        if (long_) {
            // The end is on screen at once; the rest follows before the person can scroll to it.
            const qint64 key = conversation.key;
            QMetaObject::invokeMethod(
                this,
                [this, key] {
                    // Looked up anew: by now the conversation may have been removed, its session
                    // released or the store closed.
                    Conversation *c = find_(key);
                    if (c && c->session && store_ && c->storeId)
                        c->session->replaceAll(keptMessages_(c->storeId));
                },
                Qt::QueuedConnection);
        }
    }
    // With keeping off or a read-only store the session runs without a keeper, and so does one
    // whose writes failed before.
    if (isKeeping() && !conversation.memoryOnly) {
        conversation.keeper = std::make_unique<Keeper>(*this, conversation);
        session->setKeeper(conversation.keeper.get());
    }
    const qint64 key = conversation.key;
    connect(session, &ChatSession::inserted, this, [this, key] {
        if (Conversation *c = find_(key))
            touched_(*c);
    });
    connect(session, &ChatSession::replyingChanged, this, [this, key](bool replying) {
        Q_EMIT listChanged();
        if (replying)
            return;
        // The session is inside its own signal: it goes on the next turn.
        QMetaObject::invokeMethod(
            this,
            [this, key] {
                Conversation *c = find_(key);
                // If it was opened again meanwhile it stays; release_ also refuses when a new
                // reply has begun.
                if (c && key != currentKey_)
                    release_(*c);
            },
            Qt::QueuedConnection);
    });
    connect(session, &ChatSession::replyCompleted, this, &ConversationLibrary::replyCompleted);
    // Takes one charge handle for the reply. The signal comes after the prompt is appended and
    // before the request starts, and onReplyEnded_ takes the entry out again.
    connect(session, &ChatSession::replyingChanged, this, [this, key](bool replying) {
        if (replying && charges_ && !inFlight_.contains(key))
            inFlight_.insert(key, charges_->replyStarted());
    });
    connect(session, &ChatSession::replyEnded, this, [this, key](ReplyEnd end, qsizetype position) {
        if (Conversation *c = find_(key))
            onReplyEnded_(*c, end, position);
    });
    connect(session, &ChatSession::removed, this, [this, key](qsizetype position) {
        // A cost may have gone with the message, so the sum is taken anew at the next listing.
        if (Conversation *c = find_(key))
            c->spentSummed = false;
        // Replies waiting for their cost in memory are found by position.
        for (auto it = unpriced_.begin(); it != unpriced_.end();) {
            // With entries at 3 and 7, removing message 3 drops the first and moves the other to
            // 6. Entries with a message id stay, as they are found by that id and not by position.
            if (it->key == key && !it->messageId && it->position == position) {
                it = unpriced_.erase(it);
                continue;
            }
            if (it->key == key && it->position > position)
                --it->position;
            ++it;
        }
    });
    connect(session, &ChatSession::reset, this, [this, key] {
        if (Conversation *c = find_(key))
            c->spentSummed = false;
    });
    connect(session, &ChatSession::keepingFailed, this,
            [this, key](const QString &detail, const std::exception_ptr &error) {
                // Not cleared again in this run: the store now lags behind the session, so
                // summing, search and release_ go by memory from here.
                if (Conversation *c = find_(key))
                    c->memoryOnly = true;
                notSaved_(error, detail);
            });
    return *session;
}

void ConversationLibrary::touched_(Conversation &conversation)
{
    conversation.updated = QDateTime::currentDateTimeUtc();
    // When a keeper is at work it has set the title already, as it is told before inserted goes
    // out.
    if (conversation.title.isEmpty() && conversation.session) {
        // In memory the title comes from the first prompt too.
        for (const VeskChatMessage &message : conversation.session->messages()) {
            if (message.role == VeskChatRole::user) {
                conversation.title = titleFromPrompt(message.text);
                break;
            }
        }
    }
    Q_EMIT listChanged();
}

void ConversationLibrary::release_(Conversation &conversation)
{
    // Freed only if the store can bring it all back; a session that exists only in memory would
    // lose its messages here.
    if (!conversation.session || conversation.memoryOnly || !isKeeping() || !conversation.storeId)
        return;
    if (conversation.session->isReplying() || conversation.key == currentKey_)
        return;
    // Session first: its destructor still flushes through the keeper.
    conversation.session.reset();
    conversation.keeper.reset();
}

void ConversationLibrary::setNotice_(KeepingNotice::Kind kind, QString path, QString detail,
                                     KeepingNotice::Cause cause)
{
    notice_ = {kind, std::move(path), std::move(detail), cause};
    Q_EMIT noticeChanged();
}

void ConversationLibrary::open(qint64 key, bool whole)
{
    Conversation *conversation = find_(key);
    if (!conversation)
        return;
    // currentKey_ moves first, because release_ refuses the current conversation and would
    // otherwise hold on to the one being left.
    const qint64 before = std::exchange(currentKey_, key);
    ChatSession &session = sessionOf_(*conversation, whole);
    if (before != key) {
        if (Conversation *previous = find_(before)) {
            // An empty new conversation that was left goes.
            const bool empty = !previous->storeId && previous->session && previous->session->messages().isEmpty();
            if (empty) {
                // Erasing frees the old Conversation and its session; the one being opened is a
                // separate allocation, so the reference to its session stays valid.
                conversations_.erase(std::find_if(conversations_.begin(), conversations_.end(),
                                                  [previous](const auto &c) { return c.get() == previous; }));
            } else {
                // A reply still on its way keeps it alive; the replyingChanged handler releases it
                // later.
                release_(*previous);
            }
        }
    }
    Q_EMIT currentChanged(&session);
    Q_EMIT listChanged();
}

void ConversationLibrary::startNew()
{
    Conversation *current = find_(currentKey_);
    // An untouched new conversation on screen is used again, so repeated calls do not pile up
    // empty ones.
    if (current && current->session && current->session->messages().isEmpty() && !current->storeId)
        return;
    // A new conversation starts with the options of the one on screen.
    QByteArray options;
    if (current && current->session)
        options = current->session->options().toJson();
    else if (current)
        options = current->optionsJson;
    // Store id 0 and no date: it gets its row with the first message and stands at the top of the
    // list until then.
    Conversation &created = add_(0, QString(), false, QDateTime(), options);
    open(created.key);
}

void ConversationLibrary::rename(qint64 key, const QString &title)
{
    Conversation *conversation = find_(key);
    // simplified() trims the ends and joins runs of white space, line breaks included, so a title
    // typed over two lines becomes one.
    const QString trimmed = title.simplified();
    if (!conversation || trimmed.isEmpty() || trimmed == conversation->title)
        return;
    if (conversation->storeId && refuseReadOnly_())
        return;
    conversation->title = trimmed.left(200);
    conversation->customTitle = true;
    if (store_ && conversation->storeId && !conversation->memoryOnly) {
        try {
            store_->renameConversation(conversation->storeId, conversation->title, true);
        } catch (const store::StoreError &e) {
            notSaved_(std::current_exception(), QString::fromUtf8(e.what()));
        }
    }
    Q_EMIT listChanged();
}

void ConversationLibrary::remove(qint64 key)
{
    auto found = std::find_if(conversations_.begin(), conversations_.end(),
                              [key](const auto &c) { return c->key == key; });
    if (found == conversations_.end())
        return;
    // Deleting here what another process shows (and writes) would pull the
    // conversation from under it.
    if ((*found)->storeId && refuseReadOnly_())
        return;
    // Taken out of the list before it is taken apart: handlers of signals its session still sends
    // find no conversation by its key.
    std::unique_ptr<Conversation> conversation = std::move(*found);
    conversations_.erase(found);
    // Its reply, if one is on its way, stops with it.
    endWithSession_(*conversation);
    conversation->session.reset();
    conversation->keeper.reset();
    if (store_ && conversation->storeId) {
        try {
            store_->deleteConversation(conversation->storeId);
        } catch (const store::StoreError &e) {
            notSaved_(std::current_exception(), QString::fromUtf8(e.what()));
        }
    }
    if (key == currentKey_) {
        currentKey_ = 0;
        // The next one is the first as listed, newest on top. That listing can be empty, as it
        // hides unwritten conversations that are not current; then the first one held is opened.
        if (conversations_.empty())
            startNew();
        else
            open(conversations().isEmpty() ? conversations_.front()->key : conversations().front().key);
    } else {
        Q_EMIT listChanged();
    }
}

void ConversationLibrary::removeAll()
{
    if (refuseReadOnly_())
        return;
    // Replies are settled and sessions cut off and freed before anything is deleted, so none of
    // them writes into a store that goes.
    for (auto &conversation : conversations_) {
        endWithSession_(*conversation);
        if (conversation->session)
            conversation->session->disconnect(this);
        conversation->session.reset();
        conversation->keeper.reset();
    }
    conversations_.clear();
    unpriced_.clear();
    currentKey_ = 0;
    if (store_ && service_.apiKey) {
        // The database goes whole, so no old page of it keeps a message.
        searcher_.reset();
        // Closed before its files are removed; a null store_ is also what lets openStore_ open a
        // new one below.
        store_.reset();
        if (!store::ConversationStore::removeAccountFiles(folder_, *service_.apiKey))
            setNotice_(KeepingNotice::Kind::notSaved, {}, QStringLiteral("a file of the kept conversations stayed"));
        if (keeping_) {
            keeping_ = false;
            openStore_();
        }
    }
    startNew();
}

QList<ConversationLibrary::Found> ConversationLibrary::memoryHits_(const QString &needle, int limit) const
{
    QList<Found> out;
    // Conversations only in memory (or ahead of the disk) are searched here.
    for (const auto &conversation : conversations_) {
        if (store_ && conversation->storeId && !conversation->memoryOnly)
            continue;
        if (!conversation->session)
            continue;
        const QList<VeskChatMessage> &messages = conversation->session->messages();
        // From the last message back, so the newest hits are the ones taken when limit cuts the
        // list.
        for (qsizetype i = messages.size() - 1; i >= 0 && out.size() < limit; --i) {
            const QString &body = messages.at(i).text;
            const qsizetype at = body.indexOf(needle, 0, Qt::CaseInsensitive);
            if (at < 0)
                continue;
            // Up to 40 characters of lead: a needle of 5 found at 100 gives the 85 characters from
            // 60, with the highlight at 40. Found at 10, the fragment starts at 0 and the
            // highlight is at 10.
            const qsizetype from = std::max<qsizetype>(0, at - 40);
            Found found{conversation->key, i, conversation->title, body.mid(from, needle.size() + 80), {}};
            found.highlights.append({int(at - from), int(needle.size())});
            out.append(found);
        }
    }
    return out;
}

void ConversationLibrary::appendKeptHits_(const QList<store::SearchHit> &hits, int limit, QList<Found> &out) const
{
    for (const store::SearchHit &hit : hits) {
        // out may already hold hits from memory, and they count: with a limit of 20 and 15 found
        // there, 5 more fit.
        if (out.size() >= limit)
            break;
        auto owner = std::find_if(conversations_.begin(), conversations_.end(),
                                  [&](const auto &c) { return c->storeId == hit.conversationId; });
        if (owner == conversations_.end() || (*owner)->memoryOnly)
            continue;
        const Conversation &conversation = **owner;
        // The store says where the message stands; a conversation on screen
        // is asked instead, as it may hold messages not yet kept.
        qsizetype position = hit.position;
        if (conversation.session) {
            const QList<VeskChatMessage> &messages = conversation.session->messages();
            for (qsizetype i = messages.size() - 1; i >= 0; --i) {
                // Without a match, as with a message not loaded yet, the store's position stands.
                if (messages.at(i).id == hit.messageId) {
                    position = i;
                    break;
                }
            }
        }
        out.append(Found{conversation.key, position, conversation.title, hit.fragment, hit.highlights});
    }
}

QList<ConversationLibrary::Found> ConversationLibrary::search(const QString &text, int limit) const
{
    const QString needle = text.trimmed();
    if (needle.isEmpty())
        return {};
    QList<Found> out = memoryHits_(needle, limit);
    if (store_)
        appendKeptHits_(store_->search(needle, limit), limit, out);
    return out;
}

// Answers through found: at once when there is nothing to ask the store, else from the searcher's
// callback. The text, the limit and the memory hits wait in members for that callback, and a newer
// call replaces them.
void ConversationLibrary::searchLater(const QString &text, int limit)
{
    const QString needle = text.trimmed();
    searching_ = text;
    searchLimit_ = limit;
    if (needle.isEmpty() || !store_) {
        // A search still running is called off, or its hits could follow this answer.
        if (searcher_)
            searcher_->cancel();
        Q_EMIT found(text, needle.isEmpty() ? QList<Found>{} : memoryHits_(needle, limit));
        return;
    }
    foundInMemory_ = memoryHits_(needle, limit);
    if (!searcher_) {
        searcher_ = std::make_unique<store::StoreSearcher>(
            store_->path(), this, [this](quint64, const QList<store::SearchHit> &hits) {
                QList<Found> out = foundInMemory_;
                appendKeptHits_(hits, searchLimit_, out);
                Q_EMIT found(searching_, out);
            });
    }
    searcher_->search(needle, limit);
}

std::optional<ConversationLibrary::Exported> ConversationLibrary::exported_(qint64 key, bool withFailureDetails) const
{
    Conversation *conversation = find_(key);
    if (!conversation)
        return std::nullopt;
    Exported out;
    // The kept record knows when the conversation began.
    if (store_ && conversation->storeId)
        out.record = store_->conversation(conversation->storeId);
    // The library's title and date win over the kept record, as they may be newer, for example in
    // a conversation whose writes failed.
    out.record.title = conversation->title;
    if (conversation->updated.isValid())
        out.record.updated = conversation->updated;
    QList<VeskChatMessage> messages;
    if (conversation->session) {
        // What is on screen, a reply on its way included.
        messages = conversation->session->messages();
    } else if (store_ && conversation->storeId) {
        messages = keptMessages_(conversation->storeId);
    }
    for (const VeskChatMessage &message : messages) {
        if (withFailureDetails || !isFailureDetail(message))
            out.messages.append(toRecord(message));
    }
    // One never kept began with its first message.
    if (!out.record.created.isValid() && !messages.isEmpty())
        out.record.created = messages.front().time;
    return out;
}

void ConversationLibrary::setReplyCharges(ReplyCharges *charges)
{
    // Unhooked from the old source, so its costs no longer arrive here. Null is allowed: replies
    // then begin without a charge handle.
    if (charges_)
        charges_->disconnect(this);
    charges_ = charges;
    if (charges)
        connect(charges, &ReplyCharges::charged, this, &ConversationLibrary::onCharged_);
}

void ConversationLibrary::onReplyEnded_(Conversation &conversation, ReplyEnd end, qsizetype position)
{
    // The entry is erased at the first end, so a second report for the same reply does nothing. No
    // entry also means that charges_ was not set when the reply began.
    const auto found = inFlight_.constFind(conversation.key);
    if (found == inFlight_.constEnd())
        return;
    const ReplyCharges::Reply reply = found.value();
    inFlight_.erase(found);
    if (!charges_)
        return;
    if (end == ReplyEnd::completed && conversation.session && position >= 0 &&
        position < conversation.session->messages().size()) {
        // Entered before charges_ is told, so the entry is there even if charged is sent from
        // inside that call. Only a completed reply waits here for its cost; the other ends are
        // just reported.
        unpriced_.insert(reply,
                         Unpriced{conversation.key, conversation.session->messages().at(position).id, position});
    }
    charges_->replyEnded(reply, end);
}

// Needed wherever a session is about to be destroyed: its destructor sends no replyEnded, so the
// charge would otherwise stay open.
void ConversationLibrary::endWithSession_(Conversation &conversation)
{
    // Cut now, it is charged for what was sent: it ends as stopped.
    if (conversation.session && conversation.session->isReplying())
        onReplyEnded_(conversation, ReplyEnd::stopped, -1);
}

void ConversationLibrary::onCharged_(ReplyCharges::Reply reply, double roubles)
{
    const auto found = unpriced_.constFind(reply);
    if (found == unpriced_.constEnd())
        return;
    const Unpriced unpriced = found.value();
    unpriced_.erase(found);
    Conversation *conversation = find_(unpriced.key);
    if (!conversation)
        return;
    if (conversation->session) {
        const QList<VeskChatMessage> &messages = conversation->session->messages();
        qsizetype position = -1;
        // A kept reply is found by id, which holds however the list has shifted. One only in
        // memory is found by its position, which the removed handler keeps in step, and it must be
        // a bot message.
        if (unpriced.messageId) {
            for (qsizetype i = messages.size() - 1; i >= 0 && position < 0; --i)
                if (messages.at(i).id == unpriced.messageId)
                    position = i;
        } else if (unpriced.position < messages.size() && messages.at(unpriced.position).role == VeskChatRole::bot) {
            position = unpriced.position;
        }
        if (position < 0)
            return;
        // The session passes the cost to its keeper, so no store write is needed in this branch.
        conversation->session->setCharge(position, roubles);
    } else if (store_ && conversation->storeId && unpriced.messageId && !conversation->memoryOnly && isKeeping()) {
        try {
            store_->setCharge(unpriced.messageId, roubles);
        } catch (const store::StoreError &e) {
            notSaved_(std::current_exception(), QString::fromUtf8(e.what()));
        }
    } else {
        return;
    }
    // Adds to a sum already taken; otherwise the next listing takes it from the messages or the
    // store. A sum of 1.10 and a cost of 0.25 give 1.35.
    if (conversation->spentSummed)
        conversation->spent = std::round((conversation->spent.value_or(0) + roubles) * 100.0) / 100.0;
    Q_EMIT listChanged();
}

std::optional<double> ConversationLibrary::spentOf_(Conversation &conversation) const
{
    // Reused until a message is removed or the conversation is reset, as each listing asks for it
    // again.
    if (conversation.spentSummed)
        return conversation.spent;
    std::optional<double> sum;
    const auto add = [&sum](const std::optional<double> &charge) {
        if (charge)
            sum = sum.value_or(0) + *charge;
    };
    // The store has every kept charge, also of messages a long conversation
    // has not read back yet; one only in memory is summed there.
    if (store_ && conversation.storeId && !conversation.memoryOnly) {
        sum = store_->chargeTotal(conversation.storeId);
    } else if (conversation.session) {
        for (const VeskChatMessage &message : conversation.session->messages())
            add(message.charge);
    }
    // Sums of kopecks, without the binary noise of many additions.
    if (sum)
        sum = std::round(*sum * 100.0) / 100.0;
    conversation.spent = sum;
    conversation.spentSummed = true;
    return sum;
}

QString ConversationLibrary::exportMarkdown(qint64 key, bool withFailureDetails) const
{
    const std::optional<Exported> found = exported_(key, withFailureDetails);
    if (!found)
        return QString();
    // In the words the person reads on screen.
    store::ExportLabels labels;
    labels.user = t(QStringLiteral("you"));
    labels.assistant = t(QStringLiteral("assitant"));
    labels.untitled = t(QStringLiteral("conversations.untitled"));
    labels.notInContext = t(QStringLiteral("msg.notInContext"));
    // Indexed by the enum's value; complete and streaming are left at the defaults of
    // ExportLabels.
    labels.states[qsizetype(store::MessageState::stopped)] = t(QStringLiteral("keeping.replyStopped"));
    labels.states[qsizetype(store::MessageState::interrupted)] = t(QStringLiteral("keeping.replyInterrupted"));
    labels.states[qsizetype(store::MessageState::failed)] = t(QStringLiteral("keeping.replyFailed"));
    return store::exportMarkdown(found->record, found->messages, labels);
}

QByteArray ConversationLibrary::exportJson(qint64 key, bool withFailureDetails) const
{
    const std::optional<Exported> found = exported_(key, withFailureDetails);
    return found ? store::exportJson(found->record, found->messages) : QByteArray();
}

QString ConversationLibrary::titleFromPrompt(const QString &prompt)
{
    // Trimmed before the cut, so leading blank lines do not yield an empty title.
    const QString line = prompt.trimmed().section(QLatin1Char('\n'), 0, 0).simplified();
    if (line.size() <= kTitleLength)
        return line;
    // 59 characters and the ellipsis stay within the 60; a space left at the cut is trimmed, so
    // the title may come out shorter.
    return line.left(kTitleLength - 1).trimmed() + QChar(0x2026);
}

} // namespace vesk
