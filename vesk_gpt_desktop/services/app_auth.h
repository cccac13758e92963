#pragma once
// The App's side of the sign-in service: publishes the signed-in person,
// answers the back-end client's requests for an ID token from the expiring
// cache, and offers the account actions of the login screens.

#include "platform/core/observable.h"
#include "platform/firebase_auth/firebase_auth.h"
#include "platform/firebase_auth/firebase_user.h"
#include "vesk_app_utils/core/cache.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

namespace vesk {

class VeskAppAuth {
public:
    using User = firebase::FirebaseUser;
    using UserNotifier = Observable<std::optional<User>>;

    inline static const QString tokenCacheKey = QStringLiteral("authToken");

    // Made on first use, over the auth client of VeskFirebaseApp (so only
    // after that app was initialised).
    static VeskAppAuth &instance();

    // The holder starts with the client's current user at this moment.
    explicit VeskAppAuth(firebase::FirebaseAuth *auth, VeskCache *cache = &VeskCache::instance());
    VeskAppAuth(const VeskAppAuth &) = delete;
    VeskAppAuth &operator=(const VeskAppAuth &) = delete;

    // Follows the client's user changes for the life of the process: every
    // event sets the holder and then notifies, so listeners hear of every
    // event, and twice of one that changes the person.
    void init();

    UserNotifier &userNotifier() { return userNotifier_; }
    // True for a signed-in person, whether the address is verified or not.
    bool isAuthorized() const { return userNotifier_.value().has_value(); }

    // The signed-in person's ID token, from the cache while it is there
    // (3000 s, and never past the token's expiry less the client's renewal
    // margin), else from the sign-in service; none when nobody is signed in.
    QCoro::Task<std::optional<QString>> authToken();

    // Both fail with StateError "no session" when nobody is signed in.
    QCoro::Task<> sendEmailVerification();
    QCoro::Task<> reload();
    // The verification e-mail goes out once per run, whoever is signed in:
    // after the first one was sent the login screens offer "continue".
    bool verificationSent() const { return verificationSent_; }
    void resetVerificationSent() { verificationSent_ = false; }

    // Empties the cache at once, then signs out.
    QCoro::Task<> logout();

private:
    firebase::FirebaseAuth *auth_;
    VeskCache *cache_;
    UserNotifier userNotifier_;
    bool subscribed_ = false;
    bool verificationSent_ = false;
};

// What the back-end client calls before each request.
using AuthTokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;
AuthTokenProvider appAuthTokenProvider();

} // namespace vesk
