/*
 * Signs people in and out over REST, keeps the one current session in memory and mirrors it to a
 * secret store in the background. Sign-in, registration, reload and sign-out end in
 * replaceSession_, which swaps the session, starts the store writer and announces the user. Calls
 * that need an ID token go through freshIdToken_, which reuses the held token or trades the
 * refresh token for a new one. Since each co_await lets other calls run, generation_ shows whether
 * the session was replaced meanwhile, and keptVersion_ shows whether the store is behind.
 */
#include "platform/firebase_auth/firebase_auth.h"

#include "platform/core/errors.h"
#include "platform/core/json_bounds.h"
#include "platform/core/log.h"
#include "platform/core/owned_await.h"
#include "platform/firebase_auth/auth_errors.h"
#include "platform/http/http_client.h"

#include <nlohmann/json.hpp>
#include <QCoro/QCoroSignal>
#include <QUrlQuery>

namespace vesk::firebase {
namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json &object, const char *key)
{
    // A missing key and a value that is not text are treated alike, and the error names the key.
    // Callers can therefore read required fields without checks of their own.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw FormatError(QStringLiteral("The sign-in service's answer has no text \"%1\"").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// "expiresIn" comes as a decimal text of seconds ("3600"); a number is taken too.
qint64 secondsOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it != object.end() && it->is_number_integer())
        return it->get<qint64>();
    bool ok = false;
    // Reached for text, and also for a missing key or another type, where textOf throws. "3600"
    // gives 3600, while "3600.5" or "soon" leaves ok false and becomes a FormatError.
    const qint64 seconds = textOf(object, key).toLongLong(&ok);
    if (!ok)
        throw FormatError(QStringLiteral("The sign-in service's answer has no number of seconds in \"%1\"")
                              .arg(QLatin1String(key)));
    return seconds;
}

// Refusals after which the kept refresh token is worthless: the person has to
// sign in again, exactly as the official SDKs sign the user out then.
bool endsSession(const QString &code)
{
    // Codes outside this list leave the session alone. NETWORK_REQUEST_FAILED is one of them, so
    // losing the connection does not sign the person out.
    static const QStringList codes = {QStringLiteral("TOKEN_EXPIRED"), QStringLiteral("INVALID_REFRESH_TOKEN"),
                                      QStringLiteral("USER_NOT_FOUND"), QStringLiteral("USER_DISABLED"),
                                      QStringLiteral("INVALID_ID_TOKEN")};
    return codes.contains(code);
}

AuthError noCurrentUser()
{
    return AuthError(QStringLiteral("NO_CURRENT_USER"), QStringLiteral("No user currently signed in."));
}

} // namespace

FirebaseAuth::FirebaseAuth(const FirebaseApp &app, std::shared_ptr<RestTransport> transport,
                           std::shared_ptr<SessionStore> store, Clock clock, QObject *parent)
    : QObject(parent), apiKey_(app.options().apiKey), identityBase_(QStringLiteral("https://identitytoolkit.googleapis.com/v1/")),
      secureTokenBase_(QStringLiteral("https://securetoken.googleapis.com/v1/")), transport_(std::move(transport)),
      store_(std::move(store)), clock_(std::move(clock))
{
    // The same switch the Firebase SDKs read, so that one environment variable
    // points every part of a local stack at the emulator.
    const QString emulator = qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST");
    // The bases already point at the public service here, so an unset or empty variable changes
    // nothing.
    if (!emulator.isEmpty())
        useAuthEmulator(emulator);
}

FirebaseAuth::~FirebaseAuth() = default;

void FirebaseAuth::useAuthEmulator(const QString &hostAndPort)
{
    QString host = hostAndPort.trimmed();
    if (host.startsWith(QLatin1String("http://")))
        host = host.mid(7);
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    const QUrl url(QStringLiteral("http://") + host);
    // User info, a path or a query is refused as well as a foreign host, because the text is
    // pasted as it stands into the base URLs below.
    if (!url.isValid() || !url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery() ||
        !HttpClient::isLoopbackHost(url.host())) {
        // The bases are left as they were, so this text is the only thing that stops requests from
        // going to them. postJson_ and freshIdToken_ both test it before they send; a new request
        // path has to do the same.
        emulatorRefused_ = QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST must name this machine (localhost, "
                                          "127.0.0.1 or ::1 with a port): the emulator is reached over plain http, "
                                          "and \"%1\" is not on this machine")
                               .arg(url.isValid() ? url.host() : QStringLiteral("(not a host)"));
        qCWarning(log::auth).noquote() << "FirebaseAuth refused the Auth emulator host:" << emulatorRefused_;
        return;
    }
    // Lifts an earlier refusal, so naming an acceptable host later makes requests work again.
    emulatorRefused_.clear();
    identityBase_ = QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/").arg(host);
    secureTokenBase_ = QStringLiteral("http://%1/securetoken.googleapis.com/v1/").arg(host);
    qCInfo(log::auth).noquote() << "FirebaseAuth using the Auth emulator at" << host;
}

QUrl FirebaseAuth::identityUrl_(const QString &method) const
{
    // The method name follows a colon and not a slash: "lookup" gives a path ending in
    // "accounts:lookup", with the API key as the query.
    QUrl url(identityBase_ + QStringLiteral("accounts:") + method);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), apiKey_);
    url.setQuery(query);
    return url;
}

QUrl FirebaseAuth::secureTokenUrl_() const
{
    QUrl url(secureTokenBase_ + QStringLiteral("token"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), apiKey_);
    url.setQuery(query);
    return url;
}

KeptSession FirebaseAuth::keptFrom_(const Session_ &session)
{
    return KeptSession{session.user.uid, session.user.email, session.user.emailVerified, session.refreshToken};
}

std::optional<FirebaseAuth::Session_> FirebaseAuth::noSession_() { return std::nullopt; }

// An empty Clock means the system's UTC time. Every expiry is both computed and compared through
// this one function, so a supplied clock governs both sides.
QDateTime FirebaseAuth::now_() const { return clock_ ? clock_() : QDateTime::currentDateTimeUtc(); }

std::optional<FirebaseUser> FirebaseAuth::currentUser() const
{
    if (!session_)
        return std::nullopt;
    return session_->user;
}

// The URL and body are taken by value because they must live in the coroutine's frame while the
// request is under way. A refusal leaves as AuthError, and a successful status with an unusable
// body as FormatError.
QCoro::Task<Json> FirebaseAuth::postJson_(QUrl url, Json body)
{
    if (!emulatorRefused_.isEmpty())
        throw AuthError(QStringLiteral("EMULATOR_HOST_REFUSED"), emulatorRefused_);
    const RestReply reply = co_await transport_->post(url, QByteArrayLiteral("application/json"),
                                                      QByteArray::fromStdString(body.dump()));
    if (reply.status < 200 || reply.status > 299)
        throw authErrorFromReply(reply.status, reply.body);
    std::optional<Json> answer = jsonbounds::tryParse(std::string_view(reply.body.constData(), std::size_t(reply.body.size())));
    if (!answer || !answer->is_object())
        throw FormatError(QStringLiteral("The sign-in service's answer is not a JSON object"));
    co_return std::move(*answer);
}

namespace {

// Announces the store's answer. A signal of our own: Qt's own signals carry a
// private tag argument that the coroutine wrapper hands on as a null reference.
class LoadRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void loaded();
};

// The store's answer, whenever it comes.
struct PendingLoad {
    // The outer optional is empty until the store has answered; the inner one is empty when
    // nothing was kept or reading failed. Folding them into one would make "no answer yet" look
    // like "nothing kept".
    std::optional<std::optional<KeptSession>> result;
    LoadRelay relay;
};

QCoro::Task<> loadInto(std::shared_ptr<SessionStore> store, std::shared_ptr<PendingLoad> pending)
{
    std::optional<KeptSession> kept;
    try {
        kept = co_await store->load();
    } catch (const std::exception &e) {
        // The failure is logged and not passed on, so kept stays empty and the waiter is still
        // told at once instead of sitting out its full wait.
        qCWarning(log::auth).noquote() << "FirebaseAuth reading the kept sign-in failed:" << e.what();
    }
    // The result has to be in place before the signal, because the waiter reads it as soon as it
    // is woken.
    pending->result.emplace(std::move(kept));
    Q_EMIT pending->relay.loaded();
}

} // namespace

QCoro::Task<> FirebaseAuth::restoreKeptSignIn(std::chrono::milliseconds wait)
{
    if (!store_)
        co_return;
    // Remembered before anything can suspend, so that a sign-in or sign-out during the wait shows
    // up as a different number afterwards.
    const quint64 generation = generation_;
    auto pending = std::make_shared<PendingLoad>();
    // Left running when we stop waiting; it holds only the store and its own result.
    QCoro::connect(loadInto(store_, pending), &pending->relay, [] {});
    // The load may already have finished inside the call above. Its signal would then be past, and
    // waiting for it would last until the time-out.
    if (!pending->result) {
        const auto loaded = co_await qCoro(&pending->relay, &LoadRelay::loaded, wait);
        if (!loaded) {
            qCWarning(log::auth).noquote() << "FirebaseAuth the secret store did not answer within" << wait.count()
                                           << "ms; starting with nobody signed in";
            // A late answer still lands in pending, but nobody reads it any more, so it cannot
            // replace a session begun in the meantime.
            co_return;
        }
    }
    const std::optional<KeptSession> kept = *pending->result;
    // Someone signed in meanwhile: theirs is the newer session.
    if (!kept || generation != generation_)
        co_return;
    // Sets the session directly and not through replaceSession_: the store already holds these
    // values, so nothing is written back, and userChanged is not emitted. The empty ID token and
    // invalid expiry make the next freshIdToken_ call fetch a token.
    ++generation_;
    session_ = Session_{FirebaseUser{kept->uid, kept->email, kept->emailVerified}, QString(), kept->refreshToken, {}};
    qCInfo(log::auth).noquote() << "FirebaseAuth restored the sign-in kept from an earlier run";
}

QCoro::Task<FirebaseUser> FirebaseAuth::lookUp_(QString idToken)
{
    Json body;
    body["idToken"] = idToken.toStdString();
    const Json answer = co_await postJson_(identityUrl_(QStringLiteral("lookup")), body);
    const auto users = answer.find("users");
    // An answer without a user record is reported as USER_NOT_FOUND, a code that endsSession
    // accepts. During reload it therefore signs the person out, as a refusal with that code would.
    if (users == answer.end() || !users->is_array() || users->empty() || !(*users)[0].is_object())
        throw authErrorFromServiceText(QStringLiteral("USER_NOT_FOUND"));
    const Json &user = (*users)[0];
    FirebaseUser out;
    // Only the identifier is required. A missing e-mail becomes an empty string, and a missing or
    // non-boolean emailVerified counts as not verified.
    out.uid = textOf(user, "localId");
    const auto email = user.find("email");
    out.email = email != user.end() && email->is_string() ? QString::fromStdString(email->get<std::string>()) : QString();
    const auto verified = user.find("emailVerified");
    out.emailVerified = verified != user.end() && verified->is_boolean() && verified->get<bool>();
    co_return out;
}

QCoro::Task<FirebaseUser> FirebaseAuth::signInFrom_(Json answer)
{
    // Filled in as a local and published only once the lookup has succeeded. If a field is missing
    // or lookUp_ throws, the previous session stays as it was.
    Session_ session;
    session.idToken = textOf(answer, "idToken");
    session.refreshToken = textOf(answer, "refreshToken");
    session.idTokenExpiresAt = now_().addSecs(secondsOf(answer, "expiresIn"));
    // The sign-in answer does not say whether the address is verified; the
    // account's record does.
    session.user = co_await lookUp_(session.idToken);
    co_await replaceSession_(session);
    co_return session.user;
}

QCoro::Task<FirebaseUser> FirebaseAuth::signInWithEmailAndPassword(QString email, QString password)
{
    Json body;
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    body["returnSecureToken"] = true;
    Json answer = co_await postJson_(identityUrl_(QStringLiteral("signInWithPassword")), std::move(body));
    co_return co_await signInFrom_(std::move(answer));
}

QCoro::Task<FirebaseUser> FirebaseAuth::createUserWithEmailAndPassword(QString email, QString password)
{
    Json body;
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    body["returnSecureToken"] = true;
    Json answer = co_await postJson_(identityUrl_(QStringLiteral("signUp")), std::move(body));
    co_return co_await signInFrom_(std::move(answer));
}

QCoro::Task<> FirebaseAuth::sendPasswordResetEmail(QString email)
{
    Json body;
    body["requestType"] = "PASSWORD_RESET";
    body["email"] = email.toStdString();
    co_await postJson_(identityUrl_(QStringLiteral("sendOobCode")), std::move(body));
}

QCoro::Task<> FirebaseAuth::sendEmailVerification()
{
    if (!session_)
        throw noCurrentUser();
    // With false a token that is still good is reused, so a request to the token service is sent
    // only when the held one is absent or close to expiry.
    const QString idToken = co_await freshIdToken_(false);
    Json body;
    body["requestType"] = "VERIFY_EMAIL";
    body["idToken"] = idToken.toStdString();
    co_await postJson_(identityUrl_(QStringLiteral("sendOobCode")), std::move(body));
}

QCoro::Task<> FirebaseAuth::reload()
{
    if (!session_)
        throw noCurrentUser();
    const QString idToken = co_await freshIdToken_(false);
    // Taken after the token call, so it marks the session that the lookup is about to ask for. A
    // token refresh does not change it; only a replaced or restored session does.
    const quint64 generation = generation_;
    std::optional<FirebaseUser> user;
    std::optional<AuthError> failure;
    try {
        user = co_await lookUp_(idToken);
    } catch (const AuthError &e) {
        // The error is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and ending the session needs one. Errors of other types pass straight
        // through and leave the session alone.
        failure.emplace(e);
    }
    if (failure) {
        if (generation == generation_ && endsSession(failure->code()))
            co_await replaceSession_(noSession_());
        throw *failure;
    }
    if (generation != generation_ || !session_)
        co_return;
    // Copies the session as it is now, not as it was before the lookup, so that tokens refreshed
    // meanwhile are kept and only the user record changes.
    Session_ session = *session_;
    session.user = *user;
    co_await replaceSession_(session);
}

QCoro::Task<std::optional<QString>> FirebaseAuth::getIdToken(bool forceRefresh)
{
    // Checked here so that having nobody signed in gives an empty result instead of the exception
    // freshIdToken_ throws. If the session ends while a refresh is running, NO_CURRENT_USER is
    // still thrown.
    if (!session_)
        co_return std::nullopt;
    co_return co_await freshIdToken_(forceRefresh);
}

QCoro::Task<std::optional<IdTokenResult>> FirebaseAuth::getIdTokenResult(bool forceRefresh)
{
    if (!session_)
        co_return std::nullopt;
    IdTokenResult result;
    result.token = co_await freshIdToken_(forceRefresh);
    // Another sign-in or refresh may have finished meanwhile; then the expiry
    // is not known, and stays invalid.
    if (session_ && session_->idToken == result.token)
        result.expirationTime = session_->idTokenExpiresAt;
    co_return result;
}

QCoro::Task<QString> FirebaseAuth::freshIdToken_(bool forceRefresh)
{
    if (!session_)
        throw noCurrentUser();
    // With a margin of 300 seconds, a token that expires at 13:00 is reused until just before
    // 12:55 and renewed from 12:55 on. An empty token or invalid expiry, as after a restore, also
    // leads to a renewal.
    if (!forceRefresh && !session_->idToken.isEmpty() && session_->idTokenExpiresAt.isValid()
        && now_().addSecs(refreshMarginSeconds) < session_->idTokenExpiresAt)
        // A copy on purpose: QCoro's return_value moves from a non-const lvalue.
        co_return QString(session_->idToken);

    if (!emulatorRefused_.isEmpty())
        throw AuthError(QStringLiteral("EMULATOR_HOST_REFUSED"), emulatorRefused_);
    const quint64 generation = generation_;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), session_->refreshToken);
    // Read before the request is sent, so the time spent waiting shortens the reckoned lifetime
    // instead of extending it.
    const QDateTime askedAt = now_();
    RestReply reply = co_await transport_->post(secureTokenUrl_(), QByteArrayLiteral("application/x-www-form-urlencoded"),
                                                form.query(QUrl::FullyEncoded).toUtf8());
    if (reply.status < 200 || reply.status > 299) {
        const AuthError error = authErrorFromReply(reply.status, reply.body);
        // The generation test keeps a refusal meant for an earlier session from signing out
        // whoever has signed in since. The error is thrown in either case.
        if (generation == generation_ && endsSession(error.code()))
            co_await replaceSession_(noSession_());
        throw error;
    }
    const std::optional<Json> parsed =
        jsonbounds::tryParse(std::string_view(reply.body.constData(), std::size_t(reply.body.size())));
    if (!parsed || !parsed->is_object())
        throw FormatError(QStringLiteral("The secure-token service's answer is not a JSON object"));
    const Json &answer = *parsed;
    // All three fields are read before the session is touched, so an incomplete answer throws and
    // leaves the old tokens as a whole.
    const QString idToken = textOf(answer, "id_token");
    const QString refreshToken = textOf(answer, "refresh_token");
    const QDateTime expiresAt = askedAt.addSecs(secondsOf(answer, "expires_in"));
    // A sign-out or another sign-in happened while we waited: the token
    // belongs to a session that is gone, and must not bring it back.
    if (generation != generation_ || !session_)
        throw noCurrentUser();
    // Compared before the assignment below overwrites the old value. The store does not hold the
    // ID token or its expiry, so an unchanged refresh token needs no write.
    const bool rotated = refreshToken != session_->refreshToken;
    session_->idToken = idToken;
    session_->refreshToken = refreshToken;
    session_->idTokenExpiresAt = expiresAt;
    if (rotated) {
        // The kept refresh token must follow.
        ++keptVersion_;
        keepSession_();
    }
    co_return idToken;
}

QCoro::Task<> FirebaseAuth::signOut()
{
    co_await replaceSession_(noSession_());
}

QCoro::Task<> FirebaseAuth::replaceSession_(std::optional<Session_> session)
{
    // Both counters move before anything else, so answers under way for the old session are
    // dropped and a running writer sees that it is behind. The session is set before the writer
    // starts and the signal goes out, as both read it.
    ++generation_;
    ++keptVersion_;
    session_ = std::move(session);
    keepSession_();
    Q_EMIT userChanged(currentUser());
    co_return;
}

void FirebaseAuth::keepSession_()
{
    // A writer already running picks up the newer session when it is done.
    if (!store_ || keeping_)
        return;
    // Set before the coroutine is called, because that may run some way, or even to its end,
    // before it returns. Setting it afterwards could leave the flag on with no writer running.
    keeping_ = true;
    QCoro::connect(keepLatestSession_(), this, [] {});
}

QCoro::Task<> FirebaseAuth::keepLatestSession_()
{
    // A copy of the pointer keeps the store alive for a pending operation even if this object is
    // destroyed meanwhile.
    const std::shared_ptr<SessionStore> store = store_;
    // Keep writing until what is stored matches the latest session: a
    // sign-out during a slow save must not leave the old token behind.
    quint64 written;
    do {
        // Noted before the store is called, so that a change during the write is seen. If a save
        // starts at version 4 and a sign-out raises it to 5, then 4 differs from 5 and the next
        // round clears the store.
        written = keptVersion_;
        try {
            QCoro::Task<bool> keeping = forOwner(this, session_ ? store->save(keptFrom_(*session_)) : store->clear());
            // A false result means this object is gone, so the coroutine must leave without
            // touching a member, not even keeping_.
            if (!co_await keeping)
                co_return; // gone meanwhile
        } catch (const std::exception &e) {
            // A failed write is not repeated by itself: the loop goes round again only if the
            // version changed meanwhile. Otherwise the next change of session starts a new
            // attempt.
            qCWarning(log::auth).noquote() << "FirebaseAuth keeping the sign-in failed:" << e.what();
        }
    } while (written != keptVersion_);
    // Nothing suspends between the last comparison and this line, so a change cannot slip in
    // between and find the flag still set with the writer about to end.
    keeping_ = false;
}

} // namespace vesk::firebase

#include "firebase_auth.moc"
