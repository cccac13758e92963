/*
 * Keeps one sign-in in the OS secret store as a small JSON text under the service and key given at
 * construction. Loading, saving and clearing each build a keychain job, pass it to run() and read
 * its error once it has finished. They share available_, which starts true and is only ever turned
 * off here; from then on all three return at once without touching the keychain. A keychain
 * failure reaches the caller of load() as an empty result, not as an exception.
 */
#include "platform/firebase_auth/session_store.h"

#include "platform/core/json_bounds.h"
#include "platform/core/log.h"

#include <QCoro/QCoroSignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <qt6keychain/keychain.h>

namespace vesk::firebase {
namespace {

// Errors that mean "there is no usable secret store here", as opposed to an
// entry that is simply missing.
bool meansNoStore(QKeychain::Error error)
{
    // The default takes in NoError and EntryNotFound, which a working store reports too, so
    // neither may switch the store off.
    switch (error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::OtherError:
        return true;
    default:
        return false;
    }
}

// Deletion waits for the event loop because the coroutine resumes from the job's own finished
// signal, so the job may still be emitting when its owner goes out of scope.
struct JobDeleter {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
template <typename J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

template <typename J>
QCoro::Task<> run(J *job)
{
    // QtKeychain jobs delete themselves after finishing by default; left on, callers would read
    // error() from a dead object and JobPtr would release it again. The caller must hold the job
    // until the await returns.
    job->setAutoDelete(false);
    job->start();
    // The job finishes on this event loop; no nested loop is ever spun here.
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

SessionStore::~SessionStore() = default;

QByteArray encodeKeptSession(const KeptSession &session)
{
    nlohmann::ordered_json json;
    json["uid"] = session.uid.toStdString();
    json["email"] = session.email.toStdString();
    json["emailVerified"] = session.emailVerified;
    json["refreshToken"] = session.refreshToken.toStdString();
    return QByteArray::fromStdString(json.dump());
}

std::optional<KeptSession> decodeKeptSession(const QByteArray &data)
{
    const auto parsed = jsonbounds::tryParse(std::string_view(data.constData(), std::size_t(data.size())));
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const nlohmann::ordered_json &json = *parsed;
    const auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto uid = text("uid");
    const auto email = text("email");
    const auto refreshToken = text("refreshToken");
    const auto verified = json.find("emailVerified");
    // The email may be empty but must be present as text, while uid and refreshToken must also
    // hold something. emailVerified has to be a JSON boolean: the string "true" rejects the whole
    // entry.
    if (!uid || uid->isEmpty() || !email || !refreshToken || refreshToken->isEmpty() || verified == json.end()
        || !verified->is_boolean())
        return std::nullopt;
    return KeptSession{*uid, *email, verified->get<bool>(), *refreshToken};
}

KeychainSessionStore::KeychainSessionStore(QString service, QString key)
    : service_(std::move(service)), key_(std::move(key))
{
}

void KeychainSessionStore::markUnavailable_(const QString &reason)
{
    // Later failures stay silent, so one store object warns at most once.
    if (!available_)
        return;
    available_ = false;
    qCWarning(log::auth).noquote() << "KeychainSessionStore no secret store is available, the sign-in is not kept"
                                   << "between runs:" << reason;
}

QCoro::Task<std::optional<KeptSession>> KeychainSessionStore::load()
{
    if (!available_)
        co_return std::nullopt;
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service_));
    job->setKey(key_);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    // A failed read leaves the entry in place; only content that was read but does not decode is
    // cleared below.
    if (job->error() != QKeychain::NoError) {
        if (meansNoStore(job->error()))
            markUnavailable_(job->errorString());
        co_return std::nullopt;
    }
    auto session = decodeKeptSession(job->binaryData());
    if (!session) {
        // Not ours to read any more (an older or damaged entry): forget it.
        qCWarning(log::auth).noquote() << "KeychainSessionStore the kept sign-in could not be read and is dropped";
        co_await clear();
    }
    co_return session;
}

QCoro::Task<> KeychainSessionStore::save(KeptSession session)
{
    if (!available_)
        co_return;
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service_));
    job->setKey(key_);
    job->setBinaryData(encodeKeptSession(session));
    co_await run(job.get());
    // Any write error switches the store off, without the meansNoStore() test that load() and
    // clear() apply.
    if (job->error() != QKeychain::NoError)
        markUnavailable_(job->errorString());
}

QCoro::Task<> KeychainSessionStore::clear()
{
    if (!available_)
        co_return;
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service_));
    job->setKey(key_);
    co_await run(job.get());
    // A missing entry counts as cleared, so clearing twice does no harm.
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
        co_return;
    // A sign-out must not come back at the next start: when the entry cannot be
    // deleted, overwrite it with something that no longer reads as a session.
    qCWarning(log::auth).noquote() << "KeychainSessionStore the kept sign-in could not be deleted:" << job->errorString();
    JobPtr<QKeychain::WritePasswordJob> wipe(new QKeychain::WritePasswordJob(service_));
    wipe->setKey(key_);
    wipe->setBinaryData(QByteArray());
    co_await run(wipe.get());
    if (wipe->error() != QKeychain::NoError && meansNoStore(wipe->error()))
        markUnavailable_(wipe->errorString());
}

} // namespace vesk::firebase
