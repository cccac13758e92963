#include "vesk_gpt_desktop/services/app_auth.h"

#include "platform/core/errors.h"
#include "vesk_gpt_desktop/firebase/vesk_firebase_app.h"

namespace vesk {
namespace {
StateError noSession() { return StateError(QStringLiteral("no session")); }
} // namespace

VeskAppAuth &VeskAppAuth::instance()
{
    static VeskAppAuth auth(VeskFirebaseApp::instance().auth());
    return auth;
}

VeskAppAuth::VeskAppAuth(firebase::FirebaseAuth *auth, VeskCache *cache)
    : auth_(auth), cache_(cache), userNotifier_(auth->currentUser())
{
}

void VeskAppAuth::init()
{
    if (subscribed_)
        return;
    subscribed_ = true;
    QObject::connect(auth_, &firebase::FirebaseAuth::userChanged, &userNotifier_,
                     [this](const std::optional<User> &user) {
                         userNotifier_.set(user);
                         userNotifier_.notify();
                     });
}

QCoro::Task<std::optional<QString>> VeskAppAuth::authToken()
{
    // The client's own current user, not the holder: the holder may lag one event behind.
    if (!auth_->currentUser())
        co_return std::nullopt;
    if (std::optional<QString> cached = cache_->get<QString>(tokenCacheKey))
        co_return cached;
    const std::optional<firebase::IdTokenResult> result = co_await auth_->getIdTokenResult(false);
    if (!result) {
        cache_->set(tokenCacheKey, QVariant());
        co_return std::nullopt;
    }
    // The client renews a token only in its last minutes; an entry kept past
    // that point would hand out a token the back-end refuses once it expires.
    const QDateTime staleAt = result->expirationTime.isValid()
        ? result->expirationTime.addSecs(-firebase::FirebaseAuth::refreshMarginSeconds)
        : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    cache_->set(tokenCacheKey, result->token, staleAt);
    co_return result->token;
}

QCoro::Task<> VeskAppAuth::sendEmailVerification()
{
    if (!auth_->currentUser())
        throw noSession();
    co_await auth_->sendEmailVerification();
    verificationSent_ = true;
}

QCoro::Task<> VeskAppAuth::reload()
{
    if (!auth_->currentUser())
        throw noSession();
    co_await auth_->reload();
}

QCoro::Task<> VeskAppAuth::logout()
{
    // Before anything else, so no request made from here on can get the old token.
    cache_->clean();
    co_await auth_->signOut();
}

AuthTokenProvider appAuthTokenProvider()
{
    return [] { return VeskAppAuth::instance().authToken(); };
}

} // namespace vesk
