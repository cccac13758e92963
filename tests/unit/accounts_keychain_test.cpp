// Keeping a sign-in between runs in the OS secret store. Run twice by ctest:
// inside a D-Bus session with an unlocked GNOME keyring (a real Secret
// Service), and with no session bus at all, where nothing may be kept and the
// log says so once.

#include "accounts_await.h"
#include "accounts_fakes.h"
#include "platform/firebase_auth/firebase_auth.h"
#include "platform/firebase_auth/session_store.h"

#include <QCoreApplication>
#include <QUuid>
#include <gtest/gtest.h>

namespace vesk::testing {
namespace {

using firebase::FirebaseAuth;
using firebase::KeptSession;
using firebase::KeychainSessionStore;

// Global because a Qt message handler is a plain function and can carry no state of its own.
QStringList g_log;
void recordLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Lines of other categories are dropped, so the tests count and search only what the sign-in
    // code logs.
    if (QByteArray(context.category) == "vesk.auth")
        g_log.append(message);
}

// Compares with the exact word: any other value, including none, selects the expectations for a
// run without a store.
bool storeExpected() { return qEnvironmentVariable("VESK_SECRET_STORE") == QLatin1String("present"); }

const firebase::FirebaseApp kApp(QStringLiteral("[DEFAULT]"), {QStringLiteral("k"), {}, {}, QStringLiteral("p"), {}, {}});

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        // A fresh key for each test keeps entries left in a real keyring by another test or an
        // earlier run from being read here.
        key = QStringLiteral("test/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        service->accounts.insert(QStringLiteral("a@b.c"), {QStringLiteral("uid-a"), QStringLiteral("pw-Kx93q"), true});
        g_log.clear();
    }

    // One run of the program: a client over a fresh view of the secret store.
    std::unique_ptr<FirebaseAuth> run()
    {
        // The client and its store object are new on each call, while the key and the fake service
        // stay the same within a test. What a second run knows of the first must therefore have
        // come through the secret store.
        auto client = std::make_unique<FirebaseAuth>(kApp, service, std::make_shared<KeychainSessionStore>(QStringLiteral("vesk-test"), key));
        // Awaited before the client is handed out, so a test can look at currentUser() at once.
        await(client->restoreKeptSignIn());
        return client;
    }

    QString key;
    std::shared_ptr<FakeIdentityService> service = std::make_shared<FakeIdentityService>();
};

TEST_F(KeychainTest, SavedSessionReadsBackAndIsGoneAfterClear)
{
    KeychainSessionStore store(QStringLiteral("vesk-test"), key);
    // A non-ASCII address and a token with "/", "=" and "+" show that the fields survive storing
    // unchanged.
    const KeptSession session{QStringLiteral("uid-1"), QStringLiteral("ü@b.c"), true, QStringLiteral("refresh/=+token")};
    await(store.save(session));
    const auto loaded = await(store.load());
    if (storeExpected()) {
        EXPECT_EQ(loaded, session);
        EXPECT_TRUE(store.available());
    } else {
        EXPECT_EQ(loaded, std::nullopt);
        EXPECT_FALSE(store.available());
    }
    // Runs in both environments: without a store, clearing must still finish and loading must
    // still give nothing.
    await(store.clear());
    EXPECT_EQ(await(store.load()), std::nullopt);
}

TEST_F(KeychainTest, ASignInIsKeptForTheNextRunOnlyWhereThereIsASecretStore)
{
    {
        auto first = run();
        await(first->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("pw-Kx93q")));
        ASSERT_TRUE(first->currentUser().has_value());
        // The client is destroyed at the end of this block, so the test first waits for the
        // keeping to settle; otherwise the second run could look too early.
        waitUntilKept(*first);
    }
    auto second = run();
    if (storeExpected()) {
        ASSERT_TRUE(second->currentUser().has_value());
        EXPECT_EQ(second->currentUser()->uid, QStringLiteral("uid-a"));
        EXPECT_TRUE(second->currentUser()->emailVerified);
        // The kept refresh token really works for the next run's first token.
        EXPECT_TRUE(await(second->getIdToken()).has_value());
        await(second->signOut());
        // The sign-out has to reach the store before the third run reads it, or that run might
        // still find the old session.
        waitUntilKept(*second);
        EXPECT_FALSE(run()->currentUser().has_value()) << "a sign-out must not come back";
    } else {
        EXPECT_FALSE(second->currentUser().has_value());
    }
}

TEST_F(KeychainTest, WithoutASecretStoreTheLogSaysSoOnceAndNeverShowsTheToken)
{
    auto client = run();
    await(client->signInWithEmailAndPassword(QStringLiteral("a@b.c"), QStringLiteral("pw-Kx93q")));
    await(client->getIdToken(true));
    await(client->signOut());
    waitUntilKept(*client);

    const QStringList notKept = g_log.filter(QStringLiteral("not kept"));
    // Several steps above could each report the missing store, yet one line in total is expected;
    // with a store there must be none.
    EXPECT_EQ(notKept.size(), storeExpected() ? 0 : 1) << g_log.join(QLatin1Char('\n')).toStdString();
    for (const QString &line : g_log) {
        EXPECT_FALSE(line.contains(QStringLiteral("rt-"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("id-"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("pw-Kx93q"))) << line.toStdString();
    }
}

} // namespace
} // namespace vesk::testing

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Replaces Qt's default handler for the whole process, so Qt messages go to recordLog() and
    // are no longer printed.
    qInstallMessageHandler(vesk::testing::recordLog);
    ::testing::InitGoogleTest(&argc, argv);
    // Refuses to guess the environment: an unset variable would otherwise read as "no store" and
    // test the wrong expectations.
    if (qEnvironmentVariableIsEmpty("VESK_SECRET_STORE")) {
        fprintf(stderr, "VESK_SECRET_STORE must be \"present\" or \"absent\"; run through ctest\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
