// The sign-in client's own rules over a fake network: how refusals read, what
// goes on the wire, when an ID token is renewed, and what becomes of the
// session when the service gives up on it.

#include "accounts_await.h"
#include "accounts_fakes.h"
#include "platform/core/errors.h"
#include "platform/firebase_auth/firebase_auth.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace vesk::testing {
namespace {

using firebase::FirebaseApp;
using firebase::FirebaseAuth;
using firebase::FirebaseUser;

const FirebaseApp kApp(QStringLiteral("[DEFAULT]"), {QStringLiteral("test-key"), {}, {}, QStringLiteral("demo-test"), {}, {}});

class FirebaseAuthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        service = std::make_shared<FakeIdentityService>();
        store = std::make_shared<MemorySessionStore>();
        auth = std::make_unique<FirebaseAuth>(kApp, service, store, clock.fn());
    }

    void addAccount(const QString &email, const QString &password, bool verified = false)
    {
        service->accounts.insert(email, {QStringLiteral("uid-%1").arg(service->accounts.size() + 1), password, verified});
    }

    // Runs the call and hands back the AuthError it failed with.
    template <typename Task>
    std::optional<AuthError> authErrorOf(Task &&task)
    {
        try {
            await(std::forward<Task>(task));
        } catch (const AuthError &e) {
            return e;
        }
        return std::nullopt;
    }

    FakeClock clock;
    std::shared_ptr<FakeIdentityService> service;
    std::shared_ptr<MemorySessionStore> store;
    std::unique_ptr<FirebaseAuth> auth;
};

struct RefusalCase {
    const char *name;
    firebase::RestReply reply;
    QString code;
    QString message;
};

TEST_F(FirebaseAuthTest, RefusalsReadAsTheSdksWordThem)
{
    const std::vector<RefusalCase> cases = {
        {"unknown address", FakeIdentityService::serviceError(QStringLiteral("EMAIL_NOT_FOUND")),
         QStringLiteral("EMAIL_NOT_FOUND"),
         QStringLiteral("There is no user record corresponding to this identifier. The user may have been deleted.")},
        {"wrong password", FakeIdentityService::serviceError(QStringLiteral("INVALID_PASSWORD")),
         QStringLiteral("INVALID_PASSWORD"), QStringLiteral("The password is invalid or the user does not have a password.")},
        {"bad credentials", FakeIdentityService::serviceError(QStringLiteral("INVALID_LOGIN_CREDENTIALS")),
         QStringLiteral("INVALID_LOGIN_CREDENTIALS"),
         QStringLiteral("The supplied auth credential is incorrect, malformed or has expired.")},
        {"address in use", FakeIdentityService::serviceError(QStringLiteral("EMAIL_EXISTS")),
         QStringLiteral("EMAIL_EXISTS"), QStringLiteral("The email address is already in use by another account.")},
        {"weak password, with the service's reason",
         FakeIdentityService::serviceError(QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters")),
         QStringLiteral("WEAK_PASSWORD"),
         QStringLiteral("The given password is invalid. [ Password should be at least 6 characters ]")},
        {"too many attempts", FakeIdentityService::serviceError(QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER")),
         QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"),
         QStringLiteral("We have blocked all requests from this device due to unusual activity. Try again later.")},
        {"disabled account", FakeIdentityService::serviceError(QStringLiteral("USER_DISABLED")),
         QStringLiteral("USER_DISABLED"), QStringLiteral("The user account has been disabled by an administrator.")},
        {"malformed address", FakeIdentityService::serviceError(QStringLiteral("INVALID_EMAIL")),
         QStringLiteral("INVALID_EMAIL"), QStringLiteral("The email address is badly formatted.")},
        {"empty password", FakeIdentityService::serviceError(QStringLiteral("MISSING_PASSWORD")),
         QStringLiteral("MISSING_PASSWORD"), QStringLiteral("A non-empty password must be provided.")},
        {"wrong API key", FakeIdentityService::serviceError(QStringLiteral("API key not valid. Please pass a valid API key.")),
         QStringLiteral("INVALID_API_KEY"), QStringLiteral("An invalid API Key was supplied in the request.")},
        {"a code we do not know", FakeIdentityService::serviceError(QStringLiteral("SOMETHING_NEW")),
         QStringLiteral("SOMETHING_NEW"), QStringLiteral("An internal error has occurred. [ SOMETHING_NEW ]")},
        {"an answer that is not the service's", firebase::RestReply{503, QByteArrayLiteral("<html>busy</html>")},
         QStringLiteral("INTERNAL_ERROR"), QStringLiteral("An internal error has occurred. [ HTTP 503 ]")},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        service->scripted[QStringLiteral("signInWithPassword")].push_back(c.reply);
        const auto error = authErrorOf(auth->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(QString::fromUtf8(error->what()), c.message);
        EXPECT_FALSE(auth->currentUser().has_value());
    }
}

TEST_F(FirebaseAuthTest, NoAnswerAtAllIsANetworkError)
{
    service->offline = true;
    const auto error = authErrorOf(auth->createUserWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("secret")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), QStringLiteral("NETWORK_REQUEST_FAILED"));
    EXPECT_EQ(error->message(),
              QStringLiteral("A network error (such as timeout, interrupted connection or unreachable host) has occurred."));
}

TEST_F(FirebaseAuthTest, SignInSendsTheTextsAsTypedAndPublishesTheAccountsRecord)
{
    addAccount(QStringLiteral(" a@b.c"), QStringLiteral("  "), true);
    QSignalSpy changes(auth.get(), &FirebaseAuth::userChanged);

    const FirebaseUser user = await(auth->signInWithEmailAndPassword(QStringLiteral(" a@b.c"), QStringLiteral("  ")));

    ASSERT_GE(service->requests.size(), 2u);
    EXPECT_EQ(service->requests[0].method, QStringLiteral("signInWithPassword"));
    EXPECT_EQ(service->requests[0].body, QByteArrayLiteral(R"({"email":" a@b.c","password":"  ","returnSecureToken":true})"));
    EXPECT_EQ(service->requests[0].url.toString(),
              QStringLiteral("https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=test-key"));
    // Whether the address is verified comes from the account's record.
    EXPECT_EQ(service->requests[1].method, QStringLiteral("lookup"));
    EXPECT_TRUE(user.emailVerified);
    EXPECT_EQ(auth->currentUser(), user);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].value<std::optional<FirebaseUser>>(), user);
    waitUntilKept(*auth);
    ASSERT_TRUE(store->kept.has_value());
    EXPECT_EQ(store->kept->uid, user.uid);
    EXPECT_FALSE(store->kept->refreshToken.isEmpty());
}

TEST_F(FirebaseAuthTest, TheEmulatorHostFromTheEnvironmentIsUsedForBothServices)
{
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1:9099");
    auto emulated = std::make_unique<FirebaseAuth>(kApp, service, store, clock.fn());
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    addAccount(QStringLiteral("a@b.c"), QStringLiteral("secret"));
    await(emulated->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("secret")));
    await(emulated->getIdToken(true));
    EXPECT_EQ(service->requests.front().url.toString(),
              QStringLiteral("http://127.0.0.1:9099/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=test-key"));
    EXPECT_EQ(service->requests.back().url.toString(),
              QStringLiteral("http://127.0.0.1:9099/securetoken.googleapis.com/v1/token?key=test-key"));
}

TEST_F(FirebaseAuthTest, TheIdTokenIsRenewedFiveMinutesBeforeItExpires)
{
    addAccount(QStringLiteral("a@b.c"), QStringLiteral("secret"));
    await(auth->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("secret")));
    const auto first = await(auth->getIdToken());
    ASSERT_TRUE(first.has_value());

    clock.advance(3600 - FirebaseAuth::refreshMarginSeconds - 1);
    EXPECT_EQ(await(auth->getIdToken()), first);
    EXPECT_EQ(service->count(QStringLiteral("token")), 0);

    clock.advance(1);
    const auto renewed = await(auth->getIdToken());
    EXPECT_NE(renewed, first);
    ASSERT_EQ(service->count(QStringLiteral("token")), 1);
    const RecordedRequest &refresh = service->requests.back();
    EXPECT_EQ(refresh.contentType, QByteArrayLiteral("application/x-www-form-urlencoded"));
    EXPECT_EQ(refresh.form().queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    // The service hands out a new refresh token: the kept sign-in follows it.
    waitUntilKept(*auth);
    EXPECT_TRUE(store->kept->refreshToken.startsWith(QStringLiteral("rt-%1-").arg(service->tokenCounter)));

    // Asked again right away, the renewed token is reused.
    EXPECT_EQ(await(auth->getIdToken()), renewed);
    EXPECT_EQ(service->count(QStringLiteral("token")), 1);
}

TEST_F(FirebaseAuthTest, ARefusedRefreshEndsTheSession)
{
    addAccount(QStringLiteral("a@b.c"), QStringLiteral("secret"));
    await(auth->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("secret")));
    QSignalSpy changes(auth.get(), &FirebaseAuth::userChanged);
    service->scripted[QStringLiteral("token")].push_back(FakeIdentityService::serviceError(QStringLiteral("INVALID_REFRESH_TOKEN")));

    const auto error = authErrorOf(auth->getIdToken(true));

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), QStringLiteral("INVALID_REFRESH_TOKEN"));
    EXPECT_FALSE(auth->currentUser().has_value());
    waitUntilKept(*auth);
    EXPECT_FALSE(store->kept.has_value());
    ASSERT_EQ(changes.count(), 1);
    EXPECT_FALSE(changes[0][0].value<std::optional<FirebaseUser>>().has_value());
}

TEST_F(FirebaseAuthTest, ARefreshThatLandsAfterSignOutDoesNotBringTheSessionBack)
{
    addAccount(QStringLiteral("a@b.c"), QStringLiteral("secret"));
    await(auth->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("secret")));
    auto pending = auth->getIdToken(true);
    await(auth->signOut());

    EXPECT_THROW(await(pending), AuthError);
    EXPECT_FALSE(auth->currentUser().has_value());
    waitUntilKept(*auth);
    EXPECT_FALSE(store->kept.has_value());
}

TEST_F(FirebaseAuthTest, AKeptSignInComesBackWithoutTheNetworkAndRenewsItsTokenWhenAsked)
{
    addAccount(QStringLiteral("kept@b.c"), QStringLiteral("secret"), true);
    const QString uid = service->accounts[QStringLiteral("kept@b.c")].uid;
    store->kept = firebase::KeptSession{uid, QStringLiteral("kept@b.c"), true, QStringLiteral("rt-0-%1").arg(uid)};

    await(auth->restoreKeptSignIn());

    EXPECT_TRUE(service->requests.empty());
    EXPECT_EQ(auth->currentUser(), (FirebaseUser{uid, QStringLiteral("kept@b.c"), true}));
    const auto token = await(auth->getIdToken());
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(service->count(QStringLiteral("token")), 1);
    EXPECT_EQ(service->requests.back().form().queryItemValue(QStringLiteral("refresh_token")),
              QStringLiteral("rt-0-%1").arg(uid));
}

TEST_F(FirebaseAuthTest, ReloadPublishesTheFreshRecordEvenWhenNothingChanged)
{
    addAccount(QStringLiteral("a@b.c"), QStringLiteral("secret"));
    await(auth->createUserWithEmailAndPassword(QStringLiteral("new@b.c"), QStringLiteral("secret")));
    QSignalSpy changes(auth.get(), &FirebaseAuth::userChanged);

    await(auth->reload());
    ASSERT_EQ(changes.count(), 1);
    EXPECT_FALSE(auth->currentUser()->emailVerified);

    service->accounts[QStringLiteral("new@b.c")].verified = true;
    await(auth->reload());
    ASSERT_EQ(changes.count(), 2);
    EXPECT_TRUE(changes[1][0].value<std::optional<FirebaseUser>>()->emailVerified);
    waitUntilKept(*auth);
    EXPECT_TRUE(store->kept->emailVerified);
}

TEST_F(FirebaseAuthTest, OobRequestsCarryWhatTheServiceNeeds)
{
    addAccount(QStringLiteral("a@b.c"), QStringLiteral("secret"));
    await(auth->sendPasswordResetEmail(QStringLiteral("a@b.c")));
    EXPECT_EQ(service->requests.back().body, QByteArrayLiteral(R"({"requestType":"PASSWORD_RESET","email":"a@b.c"})"));

    // Without a signed-in person there is nothing to verify, and nothing is sent.
    const size_t before = service->requests.size();
    const auto error = authErrorOf(auth->sendEmailVerification());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), QStringLiteral("NO_CURRENT_USER"));
    EXPECT_EQ(service->requests.size(), before);

    await(auth->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("secret")));
    const QString idToken = *await(auth->getIdToken());
    await(auth->sendEmailVerification());
    const auto body = service->requests.back().json();
    EXPECT_EQ(body["requestType"], "VERIFY_EMAIL");
    EXPECT_EQ(QString::fromStdString(body["idToken"].get<std::string>()), idToken);
}

TEST_F(FirebaseAuthTest, SignOutForgetsTheKeptSignInAndTellsListeners)
{
    addAccount(QStringLiteral("a@b.c"), QStringLiteral("secret"));
    await(auth->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("secret")));
    QSignalSpy changes(auth.get(), &FirebaseAuth::userChanged);

    await(auth->signOut());

    EXPECT_FALSE(auth->currentUser().has_value());
    waitUntilKept(*auth);
    EXPECT_FALSE(store->kept.has_value());
    ASSERT_EQ(changes.count(), 1);
    EXPECT_FALSE(changes[0][0].value<std::optional<FirebaseUser>>().has_value());
    EXPECT_EQ(await(auth->getIdToken()), std::nullopt);
}

class SilentStoreTest : public FirebaseAuthTest {
protected:
    void SetUp() override
    {
        FirebaseAuthTest::SetUp();
        silent = std::make_shared<SilentSessionStore>();
        auth = std::make_unique<FirebaseAuth>(kApp, service, silent, clock.fn());
        addAccount(QStringLiteral("a@b.c"), QStringLiteral("secret"));
    }
    void TearDown() override
    {
        silent->release();
        waitUntilKept(*auth);
    }

    std::shared_ptr<SilentSessionStore> silent;
};

TEST_F(SilentStoreTest, SigningInOutAndUpNeverWaitsOnTheSecretStore)
{
    QSignalSpy changes(auth.get(), &FirebaseAuth::userChanged);
    const auto within = std::chrono::seconds(5);
    struct Step {
        const char *what;
        std::function<QCoro::Task<>()> run;
        bool signedIn;
        int notifications = 1;
    };
    const std::vector<Step> steps = {
        {"sign-in", [&]() -> QCoro::Task<> { co_await auth->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("secret")); }, true},
        {"reload", [&] { return auth->reload(); }, true},
        {"renewal", [&]() -> QCoro::Task<> { co_await auth->getIdToken(true); }, true, 0},
        {"sign-out", [&] { return auth->signOut(); }, false},
        {"registration", [&]() -> QCoro::Task<> { co_await auth->createUserWithEmailAndPassword(QStringLiteral("new@b.c"), QStringLiteral("secret")); }, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        changes.clear();
        ASSERT_NO_THROW(awaitWithin(step.run(), within));
        EXPECT_EQ(auth->currentUser().has_value(), step.signedIn);
        EXPECT_EQ(changes.count(), step.notifications);
    }
    EXPECT_GT(silent->asked, 0);
    // When the store answers at last, it ends up holding the latest session.
    silent->release();
    waitUntilKept(*auth);
    ASSERT_TRUE(silent->kept.has_value());
    EXPECT_EQ(silent->kept->email, QStringLiteral("new@b.c"));
    EXPECT_EQ(silent->kept->refreshToken.section(QLatin1Char('-'), 2), auth->currentUser()->uid);
}

TEST_F(SilentStoreTest, StartUpWaitsForAKeptSignInOnlyAsLongAsItIsTold)
{
    silent->kept = firebase::KeptSession{QStringLiteral("uid-1"), QStringLiteral("a@b.c"), false, QStringLiteral("rt-0-uid-1")};
    ASSERT_NO_THROW(awaitWithin(auth->restoreKeptSignIn(std::chrono::milliseconds(200)), std::chrono::seconds(5)));
    EXPECT_FALSE(auth->currentUser().has_value());
    // An answer that comes after start-up gave up does not sign anyone in behind the person's back.
    silent->release();
    QCoreApplication::processEvents();
    EXPECT_FALSE(auth->currentUser().has_value());
    // Nor does it stand in the way of signing in.
    await(auth->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("secret")));
    EXPECT_TRUE(auth->currentUser().has_value());
}

// The emulator is spoken to in plain http: an e-mail address and password
// go only to a host on this machine, whatever the variable says.
TEST_F(FirebaseAuthTest, AuthEmulatorHostMustBeThisMachine)
{
    addAccount(QStringLiteral("a@b.c"), QStringLiteral("secret"), true);
    struct {
        const char *host;
        bool accepted;
    } hosts[] = {{"127.0.0.1:9099", true},         {"localhost:9099", true},     {"[::1]:9099", true},
                 {"http://127.0.0.1:9099/", true}, {"10.0.0.5:9099", false},     {"evil.example:9099", false},
                 {"127.0.0.1.evil.com:1", false},  {"user:pw@127.0.0.1:9", false}, {"127.0.0.1:9099/x", false}};
    for (const auto &h : hosts) {
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", h.host);
        service->requests.clear();
        FirebaseAuth emulated(kApp, service, store, clock.fn());
        const auto error = authErrorOf(emulated.signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("secret")));
        if (h.accepted) {
            EXPECT_FALSE(error) << h.host << ": " << error->what();
            ASSERT_FALSE(service->requests.empty()) << h.host;
            EXPECT_EQ(service->requests.front().url.scheme(), QStringLiteral("http")) << h.host;
        } else {
            ASSERT_TRUE(error) << h.host;
            EXPECT_EQ(error->code(), QStringLiteral("EMULATOR_HOST_REFUSED")) << h.host;
            EXPECT_TRUE(service->requests.empty()) << h.host << " was sent the password";
        }
    }
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
}

} // namespace
} // namespace vesk::testing
