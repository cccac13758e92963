#pragma once
// Our client of Firebase Authentication's public REST API (Identity Toolkit v1
// and Secure Token): e-mail and password accounts, oob e-mails, the user's
// record, ID tokens, and a sign-in kept between runs in the OS secret store.

#include "platform/firebase_auth/firebase_app.h"
#include "platform/firebase_auth/firebase_user.h"
#include "platform/firebase_auth/rest_transport.h"
#include "platform/firebase_auth/session_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace vesk::firebase {

// An ID token with the moment the service says it stops being accepted.
struct IdTokenResult {
    QString token;
    QDateTime expirationTime;
};

class FirebaseAuth : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // An ID token is renewed this long before the service says it expires, so
    // that a token handed out is still good when the back-end checks it.
    static constexpr qint64 refreshMarginSeconds = 5 * 60;

    FirebaseAuth(const FirebaseApp &app, std::shared_ptr<RestTransport> transport,
                 std::shared_ptr<SessionStore> store, Clock clock = {}, QObject *parent = nullptr);
    ~FirebaseAuth() override;

    // The client of the default app (the one the App initialised); throws
    // StateError when that app has not been initialised yet.
    static FirebaseAuth *instance();

    // Talk to a local Auth emulator instead of Google ("host:port"). The
    // constructor already does this when FIREBASE_AUTH_EMULATOR_HOST is set.
    // The emulator speaks plain http, so only a host on this machine is
    // accepted; any other makes every call fail with AuthError
    // EMULATOR_HOST_REFUSED rather than send a password in clear.
    void useAuthEmulator(const QString &hostAndPort);

    // How long start-up waits for the secret store to hand back a kept
    // sign-in; a locked keyring may sit on its unlock prompt for ever.
    static constexpr std::chrono::milliseconds defaultKeptSignInWait{3000};

    // Brings back a sign-in kept by an earlier run, before anyone asks for the
    // current user. Needs no network: the next ID token is fetched when asked.
    // When the secret store has not answered within `wait`, goes on as if
    // nothing were kept.
    QCoro::Task<> restoreKeptSignIn(std::chrono::milliseconds wait = defaultKeptSignInWait);

    std::optional<FirebaseUser> currentUser() const;

    // True while the latest session is still being written to the secret store.
    bool isKeepingSignIn() const { return keeping_; }

    QCoro::Task<FirebaseUser> signInWithEmailAndPassword(QString email, QString password);
    QCoro::Task<FirebaseUser> createUserWithEmailAndPassword(QString email, QString password);
    QCoro::Task<> sendPasswordResetEmail(QString email);
    // For the current user; AuthError NO_CURRENT_USER when there is none.
    QCoro::Task<> sendEmailVerification();
    // Fetches the current user's record again and publishes it.
    QCoro::Task<> reload();
    // None when nobody is signed in.
    QCoro::Task<std::optional<QString>> getIdToken(bool forceRefresh = false);
    QCoro::Task<std::optional<IdTokenResult>> getIdTokenResult(bool forceRefresh = false);
    QCoro::Task<> signOut();

Q_SIGNALS:
    // After every sign-in, registration, reload and sign-out: the current user or none.
    void userChanged(const std::optional<vesk::firebase::FirebaseUser> &user);

private:
    struct Session_ {
        FirebaseUser user;
        QString idToken;
        QString refreshToken;
        QDateTime idTokenExpiresAt; // invalid: no token yet, fetch one
    };

    QUrl identityUrl_(const QString &method) const;
    QUrl secureTokenUrl_() const;
    QCoro::Task<nlohmann::ordered_json> postJson_(QUrl url, nlohmann::ordered_json body);
    QCoro::Task<FirebaseUser> signInFrom_(nlohmann::ordered_json answer);
    QCoro::Task<FirebaseUser> lookUp_(QString idToken);
    QCoro::Task<QString> freshIdToken_(bool forceRefresh);
    QCoro::Task<> replaceSession_(std::optional<Session_> session);
    // Writes the latest session to the store in the background; the person's
    // sign-in never waits for the secret store.
    void keepSession_();
    QCoro::Task<> keepLatestSession_();
    QDateTime now_() const;
    // Named helpers rather than braced temporaries inside co_await: GCC 12
    // destroys some of those twice.
    static KeptSession keptFrom_(const Session_ &session);
    static std::optional<Session_> noSession_();

    QString apiKey_;
    QString identityBase_;
    QString emulatorRefused_;
    QString secureTokenBase_;
    std::shared_ptr<RestTransport> transport_;
    std::shared_ptr<SessionStore> store_;
    Clock clock_;
    std::optional<Session_> session_;
    // Bumped whenever the session is replaced, so that an answer that arrives
    // for an older session (a refresh racing a sign-out) is not applied.
    quint64 generation_ = 0;
    // Bumped whenever what the store should hold changes.
    quint64 keptVersion_ = 0;
    bool keeping_ = false;
};

} // namespace vesk::firebase

Q_DECLARE_METATYPE(std::optional<vesk::firebase::FirebaseUser>)
