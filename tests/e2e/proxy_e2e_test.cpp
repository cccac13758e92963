// Sign-in against the real Auth emulator, through a loopback HTTP proxy and
// a loopback SOCKS5 proxy that both want a user name and password, as the
// settings file's "proxy" sends it; and a proxy that turns the credentials
// down fails the sign-in with words that say so.

#include "accounts_emulator.h"
#include "platform/firebase_auth/firebase_app.h"
#include "platform/firebase_auth/firebase_auth.h"
#include "platform/firebase_auth/rest_transport.h"
#include "platform/firebase_auth/session_store.h"
#include "platform/http/proxy_rules.h"
#include "tests/support/loopback_proxies.h"

#include <gtest/gtest.h>

namespace vesk::testing {
namespace {

namespace emu = emulator;

class NothingKept : public firebase::SessionStore {
public:
    QCoro::Task<std::optional<firebase::KeptSession>> load() override { co_return std::nullopt; }
    QCoro::Task<> save(firebase::KeptSession) override { co_return; }
    QCoro::Task<> clear() override { co_return; }
};

struct Case {
    const char *name;
    LoopbackProxy::Kind kind;
    const char *scheme;
    const char *givenPassword;
    const char *fails; // null: signs in
};

class ProxySignIn : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { ProxyRules::setCurrent(ProxyRules()); }
};

TEST_P(ProxySignIn, ThroughTheProxy)
{
    const Case &c = GetParam();
    ASSERT_FALSE(emu::host().isEmpty()) << "the local stack is not running";
    const QString email = emu::uniqueEmail("proxy");
    const QString password = QStringLiteral("proxy-Pass-1");
    emu::createAccount(email, password, true);

    LoopbackProxy proxy({c.kind, QStringLiteral("vesk"), QStringLiteral("right-one"), false});
    ProxyRules::setCurrent(ProxyRules({}, proxy.address(QStringLiteral("vesk"), QString::fromUtf8(c.givenPassword),
                                                        QString::fromUtf8(c.scheme))));
    firebase::FirebaseApp app(QStringLiteral("[DEFAULT]"),
                              firebase::FirebaseAppOptions{QStringLiteral("fake-api-key"), {}, {}, QString::fromLatin1(emu::kProject), {}, {}});
    firebase::FirebaseAuth auth(app, std::make_shared<firebase::NetworkRestTransport>(), std::make_shared<NothingKept>());

    try {
        const firebase::FirebaseUser user = await(auth.signInWithEmailAndPassword(email, password));
        EXPECT_FALSE(c.fails) << "signed in through a proxy that should have refused";
        EXPECT_EQ(user.email, email);
    } catch (const AuthError &e) {
        ASSERT_TRUE(c.fails) << e.code().toStdString() << ": " << e.text().toStdString();
        EXPECT_EQ(e.code(), QStringLiteral("NETWORK_REQUEST_FAILED"));
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.fails))) << e.text().toStdString();
    }
    // Whatever the outcome, the way went through the proxy, to the emulator.
    const QString port = emu::host().section(QLatin1Char(':'), -1);
    ASSERT_EQ(proxy.requests.isEmpty(), bool(c.fails)) << proxy.requests.join(QLatin1Char(' ')).toStdString();
    if (!c.fails) {
        EXPECT_TRUE(proxy.requests.first().contains(QLatin1Char(':') + port)) << proxy.requests.first().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxySignIn,
    ::testing::Values(Case{"http_proxy", LoopbackProxy::Kind::Http, "http", "right-one", nullptr},
                      Case{"socks5h_proxy", LoopbackProxy::Kind::Socks5, "socks5h", "right-one", nullptr},
                      Case{"http_proxy_wrong_password", LoopbackProxy::Kind::Http, "http", "wrong",
                           "did not accept the user name and password"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vesk::testing
