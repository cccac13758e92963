#include "vesk_gpt_app/store/store_searcher.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace vesk::store {

struct StoreSearcher::Shared {
    QString path;
    QPointer<QObject> receiver;
    Deliver deliver;
    std::atomic<quint64> latest{0};
    // Touched on the worker thread only.
    std::unique_ptr<ConversationStore> reader;
};

StoreSearcher::StoreSearcher(QString databasePath, QObject *receiver, Deliver deliver)
    : shared_(std::make_shared<Shared>())
{
    shared_->path = std::move(databasePath);
    shared_->receiver = receiver;
    shared_->deliver = std::move(deliver);
    context_ = new QObject;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("conversation search"));
    worker_ = new QObject;
    worker_->moveToThread(thread_);
    QObject::connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start(QThread::LowPriority);
}

StoreSearcher::~StoreSearcher()
{
    cancel();
    // The reader is closed on the thread that used it.
    QMetaObject::invokeMethod(worker_, [shared = shared_] { shared->reader.reset(); }, Qt::QueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
    delete context_;
}

void StoreSearcher::cancel() { ++shared_->latest; }

quint64 StoreSearcher::search(const QString &text, int limit)
{
    const quint64 query = ++shared_->latest;
    QMetaObject::invokeMethod(
        worker_,
        [shared = shared_, context = context_, query, text, limit] {
            // Typing queues a query per key; only the newest is worth running.
            if (shared->latest.load() != query)
                return;
            if (!shared->reader)
                shared->reader = ConversationStore::openReader(shared->path);
            QList<SearchHit> hits;
            if (shared->reader)
                hits = shared->reader->search(text, limit, [&] { return shared->latest.load() != query; });
            if (shared->latest.load() != query)
                return;
            // The context outlives this thread's work (the searcher waits for
            // it before deleting the context).
            QMetaObject::invokeMethod(
                context,
                [shared, query, hits = std::move(hits)] {
                    // Checked again where it lands: a newer query may have started meanwhile.
                    if (shared->latest.load() == query && shared->receiver && shared->deliver)
                        shared->deliver(query, hits);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return query;
}

} // namespace vesk::store
