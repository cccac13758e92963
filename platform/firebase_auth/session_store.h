#pragma once
// Where a sign-in is kept between runs. The refresh token is a long-lived
// secret, so the only real store is the OS secret store; nothing of a session
// is ever written to a plain file.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vesk::firebase {

struct KeptSession {
    QString uid;
    QString email;
    bool emailVerified = false;
    QString refreshToken;

    bool operator==(const KeptSession &) const = default;
};

class SessionStore {
public:
    virtual ~SessionStore();
    // None when nothing is kept or the store cannot be read.
    virtual QCoro::Task<std::optional<KeptSession>> load() = 0;
    virtual QCoro::Task<> save(KeptSession session) = 0;
    virtual QCoro::Task<> clear() = 0;
};

// The OS secret store through QtKeychain. When there is none (no Secret
// Service on the session bus, a locked or refused keychain) the sign-in is
// simply not kept, and the log says so once.
class KeychainSessionStore : public SessionStore {
public:
    KeychainSessionStore(QString service, QString key);
    QCoro::Task<std::optional<KeptSession>> load() override;
    QCoro::Task<> save(KeptSession session) override;
    QCoro::Task<> clear() override;

    bool available() const { return available_; }

private:
    void markUnavailable_(const QString &reason);

    QString service_;
    QString key_;
    bool available_ = true;
};

// The kept form of a session inside the secret: one small JSON object.
QByteArray encodeKeptSession(const KeptSession &session);
std::optional<KeptSession> decodeKeptSession(const QByteArray &data);

} // namespace vesk::firebase
