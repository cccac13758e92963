#pragma once
// Search over an account's kept conversations, off the interface thread: a
// worker thread with a read-only connection of its own (the write-ahead log
// lets it read while the store writes). Queries are numbered; a newer one
// interrupts the older at its next step of SQLite, and only the newest
// query's hits are handed back, on the thread that asked.

#include "vesk_gpt_app/store/conversation_store.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace vesk::store {

class StoreSearcher {
public:
    using Deliver = std::function<void(quint64 query, const QList<SearchHit> &hits)>;

    // `deliver` runs on the thread of `receiver`, and never once it is gone.
    StoreSearcher(QString databasePath, QObject *receiver, Deliver deliver);
    // Interrupts what runs and waits for the worker to end.
    ~StoreSearcher();
    StoreSearcher(const StoreSearcher &) = delete;
    StoreSearcher &operator=(const StoreSearcher &) = delete;

    // Starts a search and returns its number; every earlier one is dropped.
    quint64 search(const QString &text, int limit = 50);
    // Drops whatever is running (the person cleared the field).
    void cancel();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    // On the asking thread: where the hits land; gone with the searcher, so
    // hits still on their way are dropped with it.
    QObject *context_ = nullptr;
    QThread *thread_ = nullptr;
    QObject *worker_ = nullptr; // lives on thread_
};

} // namespace vesk::store
