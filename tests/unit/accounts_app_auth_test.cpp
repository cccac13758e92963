// VeskAppAuth over the real sign-in client on a fake network: what listeners
// hear, where the ID token comes from, and what "no session" means.

#include "accounts_await.h"
#include "accounts_fakes.h"
#include "platform/core/errors.h"
#include "vesk_gpt_desktop/services/app_auth.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace vesk::testing {
namespace {

using firebase::FirebaseAuth;
using firebase::FirebaseUser;

const firebase::FirebaseApp kApp(QStringLiteral("[DEFAULT]"), {QStringLiteral("k"), {}, {}, QStringLiteral("p"), {}, {}});

class AppAuthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        service = std::make_shared<FakeIdentityService>();
        store = std::make_shared<MemorySessionStore>();
        client = std::make_unique<FirebaseAuth>(kApp, service, store, clock.fn());
        cache = std::make_unique<VeskCache>(clock.fn());
        service->accounts.insert(QStringLiteral("a@b.c"), {QStringLiteral("uid-a"), QStringLiteral("secret"), false});
        service->accounts.insert(QStringLiteral("b@b.c"), {QStringLiteral("uid-b"), QStringLiteral("secret"), true});
    }

    std::unique_ptr<VeskAppAuth> makeAuth()
    {
        auto auth = std::make_unique<VeskAppAuth>(client.get(), cache.get());
        auth->init();
        return auth;
    }

    void signIn(const QString &email)
    {
        await(client->signInWithEmailAndPassword(email, QStringLiteral("secret")));
    }

    FakeClock clock;
    std::shared_ptr<FakeIdentityService> service;
    std::shared_ptr<MemorySessionStore> store;
    std::unique_ptr<FirebaseAuth> client;
    std::unique_ptr<VeskCache> cache;
};

TEST_F(AppAuthTest, ListenersHearEveryEventAndTwiceOneThatChangesThePerson)
{
    auto auth = makeAuth();
    QSignalSpy heard(&auth->userNotifier(), &ObservableBase::changed);

    struct Step {
        const char *what;
        std::function<void()> run;
        int notifications;
    };
    const std::vector<Step> steps = {
        {"sign-in: none -> a", [&] { signIn(QStringLiteral("a@b.c")); }, 2},
        {"reload, nothing changed", [&] { await(auth->reload()); }, 1},
        {"reload after verifying",
         [&] {
             service->accounts[QStringLiteral("a@b.c")].verified = true;
             await(auth->reload());
         },
         2},
        {"sign-out", [&] { await(auth->logout()); }, 2},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        heard.clear();
        step.run();
        EXPECT_EQ(heard.count(), step.notifications);
        EXPECT_EQ(auth->userNotifier().value(), client->currentUser());
    }
}

TEST_F(AppAuthTest, TheHolderStartsWithTheClientsCurrentUser)
{
    signIn(QStringLiteral("b@b.c"));
    auto auth = makeAuth();
    ASSERT_TRUE(auth->userNotifier().value().has_value());
    EXPECT_EQ(auth->userNotifier().value()->email, QStringLiteral("b@b.c"));
}

TEST_F(AppAuthTest, AnUnverifiedPersonIsAuthorized)
{
    auto auth = makeAuth();
    EXPECT_FALSE(auth->isAuthorized());
    signIn(QStringLiteral("a@b.c"));
    EXPECT_TRUE(auth->isAuthorized());
    EXPECT_FALSE(auth->userNotifier().value()->emailVerified);
}

TEST_F(AppAuthTest, TheTokenComesFromTheCacheUntilItNearsItsExpiryThenFromTheService)
{
    // A token of 3200 s: the cache may keep it only while it has more than the
    // 300 s renewal margin to live (2900 s, inside the cache's own 3000 s), and
    // the client renews it once it is inside that margin, so every answer the
    // cache does not give shows up as a request.
    service->expiresIn = 3200;
    auto auth = makeAuth();
    signIn(QStringLiteral("a@b.c"));

    const auto first = await(auth->authToken());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(cache->get<QString>(VeskAppAuth::tokenCacheKey), first);

    clock.advance(2899);
    EXPECT_EQ(await(auth->authToken()), first);
    EXPECT_EQ(service->count(QStringLiteral("token")), 0);

    clock.advance(51);
    const auto second = await(auth->authToken());
    EXPECT_EQ(service->count(QStringLiteral("token")), 1);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second, first);
    EXPECT_EQ(cache->get<QString>(VeskAppAuth::tokenCacheKey), second);
}

TEST_F(AppAuthTest, EveryTokenHandedOutHasAtLeastTheRenewalMarginToLiveHoursOn)
{
    // The service's usual hour, and tokens shorter-lived than the cache's 3000 s.
    for (const qint64 lifetime : {qint64(3600), qint64(1800)}) {
        SCOPED_TRACE(lifetime);
        service->expiresIn = lifetime;
        auto auth = makeAuth();
        signIn(QStringLiteral("a@b.c"));
        QHash<QString, QDateTime> expiresAt; // what the service said when it issued each token
        const QDateTime end = clock.now.addSecs(6 * 3600);
        int calls = 0;
        // An odd step, so the calls fall on every phase of a token's life.
        for (; clock.now < end; clock.advance(47), ++calls) {
            const auto token = await(auth->authToken());
            ASSERT_TRUE(token.has_value());
            if (!expiresAt.contains(*token))
                expiresAt.insert(*token, clock.now.addSecs(lifetime));
            ASSERT_GE(clock.now.secsTo(expiresAt.value(*token)), FirebaseAuth::refreshMarginSeconds)
                << "at " << clock.now.toString(Qt::ISODate).toStdString();
        }
        // The cache still spares the service nearly every call.
        EXPECT_LT(service->count(QStringLiteral("token")), calls / 10);
        await(auth->logout());
    }
}

TEST_F(AppAuthTest, NobodySignedInMeansNoTokenAndTheCacheIsNotConsulted)
{
    auto auth = makeAuth();
    cache->set(VeskAppAuth::tokenCacheKey, QStringLiteral("left over"));
    EXPECT_EQ(await(auth->authToken()), std::nullopt);
    EXPECT_TRUE(service->requests.empty());
}

TEST_F(AppAuthTest, AfterLogoutTheNextPersonsFirstTokenIsTheirOwn)
{
    auto auth = makeAuth();
    signIn(QStringLiteral("a@b.c"));
    const auto tokenA = await(auth->authToken());

    auto signingOut = auth->logout();
    // Emptied before the sign-out even started its work.
    EXPECT_EQ(cache->get<QString>(VeskAppAuth::tokenCacheKey), std::nullopt);
    await(signingOut);

    clock.advance(60);
    signIn(QStringLiteral("b@b.c"));
    const auto tokenB = await(auth->authToken());
    ASSERT_TRUE(tokenB.has_value());
    EXPECT_NE(tokenB, tokenA);
    EXPECT_TRUE(tokenB->endsWith(QStringLiteral("uid-b")));
}

TEST_F(AppAuthTest, VerificationAndReloadWithoutASessionFailWithNoSessionAndSendNothing)
{
    auto auth = makeAuth();
    const std::vector<std::pair<const char *, std::function<QCoro::Task<>()>>> calls = {
        {"sendEmailVerification", [&] { return auth->sendEmailVerification(); }},
        {"reload", [&] { return auth->reload(); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            await(call());
            ADD_FAILURE() << "expected a failure";
        } catch (const StateError &e) {
            EXPECT_STREQ(e.what(), "no session");
        }
    }
    EXPECT_TRUE(service->requests.empty());
}

} // namespace
} // namespace vesk::testing
