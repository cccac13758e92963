// Which proxy a connection takes: the environment's variables in the order
// and case curl reads them, the hosts no_proxy sends direct, loopback kept
// out of the environment's proxies, and the settings file's entry over all.

#include "platform/http/proxy_rules.h"
#include "vesk_app_utils/core/app_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vesk {
namespace {

using Env = ProxyRules::Environment;

// "direct", the proxy as describe() names it, or "problem" (the setting
// cannot be used, so the connection must fail rather than go around it).
QString outcome(const ProxyChoice &choice)
{
    if (!choice.problem.isEmpty())
        return QStringLiteral("problem");
    if (choice.proxy.type() == QNetworkProxy::NoProxy)
        return QStringLiteral("direct");
    return ProxyRules::describe(choice.proxy);
}

struct RuleCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> env;
    const char *setting; // null: the settings file has no "proxy"
    const char *url;
    const char *expected;
    const char *source = "";
};

class ProxyRuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ProxyRuleTable, ChoosesTheProxy)
{
    const RuleCase &c = GetParam();
    Env env;
    for (const auto &[name, value] : c.env)
        env.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    const QString setting = c.setting ? QString::fromUtf8(c.setting) : QString();
    const ProxyChoice choice = ProxyRules(env, setting).forUrl(QUrl(QString::fromUtf8(c.url)));
    EXPECT_EQ(outcome(choice), QString::fromUtf8(c.expected)) << choice.problem.toStdString();
    if (*c.source) {
        EXPECT_EQ(choice.source, QString::fromUtf8(c.source));
    }
}

const char kP[] = "http://p.example:3128";
const char kQ[] = "socks5h://q.example:1080";

INSTANTIATE_TEST_SUITE_P(
    ProxyRules, ProxyRuleTable,
    ::testing::Values(
        // Which variable, and in which case.
        RuleCase{"https_uses_https_proxy", {{"https_proxy", kP}}, {}, "https://api.vesk.chat/x", "http://p.example:3128", "https_proxy"},
        RuleCase{"lower_case_wins", {{"https_proxy", kP}, {"HTTPS_PROXY", kQ}}, {}, "https://api.vesk.chat", "http://p.example:3128", "https_proxy"},
        RuleCase{"upper_case_when_no_lower", {{"HTTPS_PROXY", kQ}}, {}, "https://api.vesk.chat", "socks5h://q.example:1080", "HTTPS_PROXY"},
        RuleCase{"empty_lower_counts_as_unset", {{"https_proxy", ""}, {"HTTPS_PROXY", kQ}}, {}, "https://api.vesk.chat", "socks5h://q.example:1080"},
        RuleCase{"http_proxy_lower_case", {{"http_proxy", kP}}, {}, "http://api.vesk.chat", "http://p.example:3128", "http_proxy"},
        RuleCase{"HTTP_PROXY_is_never_read", {{"HTTP_PROXY", kP}}, {}, "http://api.vesk.chat", "direct"},
        RuleCase{"https_proxy_is_not_for_http", {{"https_proxy", kP}}, {}, "http://api.vesk.chat", "direct"},
        RuleCase{"all_proxy_as_fallback", {{"all_proxy", kQ}}, {}, "https://api.vesk.chat", "socks5h://q.example:1080", "all_proxy"},
        RuleCase{"ALL_PROXY_as_fallback", {{"ALL_PROXY", kQ}}, {}, "http://api.vesk.chat", "socks5h://q.example:1080", "ALL_PROXY"},
        RuleCase{"scheme_variable_beats_all_proxy", {{"all_proxy", kQ}, {"HTTPS_PROXY", kP}}, {}, "https://api.vesk.chat", "http://p.example:3128"},
        RuleCase{"nothing_set", {}, {}, "https://api.vesk.chat", "direct"},
        // Addresses without scheme or port.
        RuleCase{"bare_host_port_is_http", {{"https_proxy", "p.example:8080"}}, {}, "https://a.b", "http://p.example:8080"},
        RuleCase{"http_default_port", {{"https_proxy", "http://p.example"}}, {}, "https://a.b", "http://p.example:80"},
        RuleCase{"socks5_default_port", {{"https_proxy", "socks5://s.example"}}, {}, "https://a.b", "socks5://s.example:1080"},
        // Loopback never takes the environment's proxies.
        RuleCase{"loopback_v4", {{"http_proxy", kP}, {"all_proxy", kQ}}, {}, "http://127.0.0.1:8787/chat", "direct"},
        RuleCase{"loopback_v4_range", {{"https_proxy", kP}}, {}, "https://127.3.4.5", "direct"},
        RuleCase{"loopback_name", {{"http_proxy", kP}}, {}, "http://localhost:9099", "direct"},
        RuleCase{"loopback_v6", {{"https_proxy", kP}}, {}, "https://[::1]:8788", "direct"},
        // no_proxy forms.
        RuleCase{"no_proxy_star", {{"https_proxy", kP}, {"no_proxy", "*"}}, {}, "https://api.vesk.chat", "direct"},
        RuleCase{"no_proxy_domain_itself", {{"https_proxy", kP}, {"no_proxy", "vesk.chat"}}, {}, "https://vesk.chat", "direct"},
        RuleCase{"no_proxy_subdomain", {{"https_proxy", kP}, {"no_proxy", "other.org, vesk.chat"}}, {}, "https://api.vesk.chat", "direct"},
        RuleCase{"no_proxy_not_a_suffix_of_a_label", {{"https_proxy", kP}, {"no_proxy", "vesk.chat"}}, {}, "https://notvesk.chat", "http://p.example:3128"},
        RuleCase{"no_proxy_leading_dot", {{"https_proxy", kP}, {"no_proxy", ".vesk.chat"}}, {}, "https://vesk.chat", "direct"},
        RuleCase{"no_proxy_star_dot", {{"https_proxy", kP}, {"no_proxy", "*.vesk.chat"}}, {}, "https://api.vesk.chat", "direct"},
        RuleCase{"no_proxy_case_and_trailing_dot", {{"https_proxy", kP}, {"no_proxy", "VESK.Chat"}}, {}, "https://API.vesk.chat./", "direct"},
        RuleCase{"no_proxy_port_matches", {{"https_proxy", kP}, {"no_proxy", "vesk.chat:8443"}}, {}, "https://api.vesk.chat:8443", "direct"},
        RuleCase{"no_proxy_port_other", {{"https_proxy", kP}, {"no_proxy", "vesk.chat:8443"}}, {}, "https://api.vesk.chat", "http://p.example:3128"},
        RuleCase{"no_proxy_default_port", {{"https_proxy", kP}, {"no_proxy", "vesk.chat:443"}}, {}, "https://api.vesk.chat", "direct"},
        RuleCase{"no_proxy_ip", {{"https_proxy", kP}, {"no_proxy", "192.168.1.5"}}, {}, "https://192.168.1.5/x", "direct"},
        RuleCase{"no_proxy_ip_other", {{"https_proxy", kP}, {"no_proxy", "192.168.1.5"}}, {}, "https://192.168.1.6/x", "http://p.example:3128"},
        RuleCase{"no_proxy_ip_port", {{"https_proxy", kP}, {"no_proxy", "192.168.1.5:8443"}}, {}, "https://192.168.1.5/x", "http://p.example:3128"},
        RuleCase{"no_proxy_cidr", {{"https_proxy", kP}, {"no_proxy", "10.0.0.0/8"}}, {}, "https://10.20.30.40", "direct"},
        RuleCase{"no_proxy_cidr_outside", {{"https_proxy", kP}, {"no_proxy", "10.0.0.0/8"}}, {}, "https://11.0.0.1", "http://p.example:3128"},
        RuleCase{"no_proxy_v6_port", {{"https_proxy", kP}, {"no_proxy", "[2001:db8::1]:443"}}, {}, "https://[2001:db8::1]", "direct"},
        RuleCase{"no_proxy_v6_bare", {{"https_proxy", kP}, {"no_proxy", "2001:db8::1"}}, {}, "https://[2001:db8::1]:8443", "direct"},
        RuleCase{"no_proxy_name_does_not_match_an_ip", {{"https_proxy", kP}, {"no_proxy", "vesk.chat"}}, {}, "https://10.0.0.1", "http://p.example:3128"},
        RuleCase{"NO_PROXY_when_no_lower", {{"https_proxy", kP}, {"NO_PROXY", "vesk.chat"}}, {}, "https://api.vesk.chat", "direct"},
        RuleCase{"no_proxy_lower_wins", {{"https_proxy", kP}, {"no_proxy", "other.org"}, {"NO_PROXY", "vesk.chat"}}, {}, "https://api.vesk.chat", "http://p.example:3128"},
        RuleCase{"no_proxy_spaces_as_separators", {{"https_proxy", kP}, {"no_proxy", "a.org  vesk.chat"}}, {}, "https://api.vesk.chat", "direct"},
        // The settings file's entry decides alone.
        RuleCase{"setting_over_environment", {{"https_proxy", kP}}, "socks5://s.example:9050", "https://api.vesk.chat", "socks5://s.example:9050", "\"proxy\" in the settings file"},
        RuleCase{"setting_applies_to_loopback", {}, "http://127.0.0.1:3128", "http://127.0.0.1:8787", "http://127.0.0.1:3128"},
        RuleCase{"setting_ignores_no_proxy", {{"no_proxy", "*"}}, kP, "https://api.vesk.chat", "http://p.example:3128"},
        RuleCase{"setting_direct", {{"https_proxy", kP}, {"all_proxy", kQ}}, "direct", "https://api.vesk.chat", "direct", "\"proxy\" in the settings file"},
        RuleCase{"empty_setting_is_no_setting", {{"https_proxy", kP}}, "", "https://api.vesk.chat", "http://p.example:3128"},
        // What cannot be used is a problem, never a direct connection.
        RuleCase{"socks4_variable", {{"https_proxy", "socks4://s.example:1080"}}, {}, "https://api.vesk.chat", "problem"},
        RuleCase{"tls_proxy_variable", {{"https_proxy", "https://p.example:443"}}, {}, "https://api.vesk.chat", "problem"},
        RuleCase{"unknown_scheme_variable", {{"all_proxy", "ftp://p.example"}}, {}, "https://api.vesk.chat", "problem"},
        RuleCase{"no_host", {{"https_proxy", "http://:3128"}}, {}, "https://api.vesk.chat", "problem"},
        RuleCase{"bad_setting", {}, "socks4a://s.example", "https://api.vesk.chat", "problem"}),
    [](const auto &info) { return std::string(info.param.name); });

// The address's parts, credentials percent-decoded, and who resolves names.
TEST(ProxyRules, ReadsAddresses)
{
    struct Case {
        const char *address;
        QNetworkProxy::ProxyType type;
        const char *host;
        int port;
        const char *user;
        const char *password;
        bool proxyResolvesNames;
    };
    const Case cases[] = {
        {"http://u:pw@p.example:3128", QNetworkProxy::HttpProxy, "p.example", 3128, "u", "pw", true},
        {"socks5://us%40er:p%3As%2Fs@10.0.0.2:1081", QNetworkProxy::Socks5Proxy, "10.0.0.2", 1081, "us@er", "p:s/s", false},
        {"socks5h://only-user@s.example", QNetworkProxy::Socks5Proxy, "s.example", 1080, "only-user", "", true},
        {"SOCKS5H://S.Example:1", QNetworkProxy::Socks5Proxy, "s.example", 1, "", "", true},
        {"[::1]:3128", QNetworkProxy::HttpProxy, "::1", 3128, "", "", true},
        // Written without encoding: everything up to the last "@" is the
        // credentials, a "://" in them included, and no scheme was written.
        {"me:se://cret@p.example:3128", QNetworkProxy::HttpProxy, "p.example", 3128, "me", "se://cret", true},
        {"socks5://me:a@b/c:d@p.example", QNetworkProxy::Socks5Proxy, "p.example", 1080, "me", "a@b/c:d", false},
        {"http://p.example:3128/", QNetworkProxy::HttpProxy, "p.example", 3128, "", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        QString why;
        const auto proxy = ProxyRules::parse(QString::fromUtf8(c.address), &why);
        ASSERT_TRUE(proxy) << why.toStdString();
        EXPECT_EQ(proxy->type(), c.type);
        EXPECT_EQ(proxy->hostName(), QString::fromUtf8(c.host));
        EXPECT_EQ(proxy->port(), c.port);
        EXPECT_EQ(proxy->user(), QString::fromUtf8(c.user));
        EXPECT_EQ(proxy->password(), QString::fromUtf8(c.password));
        EXPECT_EQ(proxy->capabilities().testFlag(QNetworkProxy::HostNameLookupCapability), c.proxyResolvesNames);
        // Error texts name the proxy without its credentials.
        EXPECT_FALSE(ProxyRules::describe(*proxy).contains(QLatin1Char('@')));
    }
}

// A setting that cannot be used says so, and never repeats its password.
TEST(ProxyRules, ProblemsNameTheSettingButNotThePassword)
{
    const ProxyChoice choice = ProxyRules({{QStringLiteral("HTTPS_PROXY"), QStringLiteral("socks4://me:hunter2@s.example")}})
                                   .forUrl(QUrl(QStringLiteral("https://api.vesk.chat")));
    EXPECT_TRUE(choice.problem.contains(QLatin1String("HTTPS_PROXY")));
    EXPECT_TRUE(choice.problem.contains(QLatin1String("SOCKS version 5")));
    EXPECT_FALSE(choice.problem.contains(QLatin1String("hunter2")));
    for (const char *setting : {"https://me:hunter2@p.example", "socks4://me:hun/ter2@p.example", "me:hunter2@@p.example:x",
                                "ftp://me:hun@ter2@p.example"}) {
        const QString problem = ProxyRules::settingProblem(QString::fromUtf8(setting));
        EXPECT_FALSE(problem.isEmpty()) << setting;
        EXPECT_FALSE(problem.contains(QLatin1String("ter2"))) << problem.toStdString();
    }
}

// Whatever shape a setting has, what is shown of it (the problem with it, or
// the proxy's name in a failure) never carries the user name or password:
// the credentials here are "m3user" and "s3cr3t", some written without
// percent-encoding. A usable one reads back with its credentials whole.
struct CredentialCase {
    const char *name;
    const char *setting;
    const char *password; // as read back; null: the setting cannot be used
};

class ProxyCredentialsStayHidden : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(ProxyCredentialsStayHidden, InEveryText)
{
    const CredentialCase &c = GetParam();
    const QString setting = QString::fromUtf8(c.setting);
    const auto hidden = [](const QString &text) {
        return !text.contains(QLatin1String("m3user")) && !text.contains(QLatin1String("s3cr3t"));
    };
    QString why;
    const std::optional<QNetworkProxy> proxy = ProxyRules::parse(setting, &why);
    EXPECT_TRUE(hidden(why)) << why.toStdString();
    const QString problem = ProxyRules::settingProblem(setting);
    EXPECT_TRUE(hidden(problem)) << problem.toStdString();
    const ProxyChoice fromEnvironment = ProxyRules({{QStringLiteral("https_proxy"), setting}})
                                            .forUrl(QUrl(QStringLiteral("https://api.vesk.chat")));
    EXPECT_TRUE(hidden(fromEnvironment.problem)) << fromEnvironment.problem.toStdString();
    if (!c.password) {
        EXPECT_FALSE(proxy) << "read as " << ProxyRules::describe(*proxy).toStdString();
        EXPECT_FALSE(problem.isEmpty());
        EXPECT_FALSE(fromEnvironment.problem.isEmpty());
        return;
    }
    ASSERT_TRUE(proxy) << why.toStdString();
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_EQ(proxy->user(), QStringLiteral("m3user"));
    EXPECT_EQ(proxy->password(), QString::fromUtf8(c.password));
    EXPECT_EQ(proxy->hostName(), QStringLiteral("p.example"));
    for (QAbstractSocket::SocketError error : {QAbstractSocket::ProxyAuthenticationRequiredError,
                                               QAbstractSocket::ProxyConnectionRefusedError,
                                               QAbstractSocket::ProxyNotFoundError}) {
        const QString text = proxyFailureText(error, *proxy, QStringLiteral("detail"));
        EXPECT_TRUE(text.contains(QLatin1String("p.example"))) << text.toStdString();
        EXPECT_TRUE(hidden(text)) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    ProxyRules, ProxyCredentialsStayHidden,
    ::testing::Values(
        CredentialCase{"no_scheme_password_with_scheme_mark", "m3user:s3cr3t://x@p.example:3128", "s3cr3t://x"},
        CredentialCase{"no_scheme_password_is_a_url", "m3user:https://s3cr3t@p.example", "https://s3cr3t"},
        CredentialCase{"scheme_and_password_with_scheme_mark", "socks5h://m3user:s3cr3t://@p.example", "s3cr3t://"},
        CredentialCase{"password_with_at_and_slash", "m3user:s3/cr@3t@p.example:8080", "s3/cr@3t"},
        CredentialCase{"encoded_password", "http://m3user:s3cr3t%3A%2F%2F@p.example", "s3cr3t://"},
        CredentialCase{"no_scheme_bad_port", "m3user:s3cr3t://x@p.example:port", nullptr},
        CredentialCase{"no_scheme_port_out_of_range", "m3user:s3cr3t://x@p.example:65536", nullptr},
        CredentialCase{"no_host_after_credentials", "m3user:s3cr3t://x@", nullptr},
        CredentialCase{"no_host_at_all", "m3user:s3cr3t", nullptr},
        CredentialCase{"double_at", "m3user:s3cr3t@@p.example:x", nullptr},
        CredentialCase{"unclosed_bracket", "m3user:s3cr3t://x@[::1", nullptr},
        CredentialCase{"bare_ipv6_with_port", "m3user:s3cr3t@::1:3128", nullptr},
        CredentialCase{"unusable_scheme", "socks4://m3user:s3cr3t://x@p.example", nullptr},
        CredentialCase{"tls_proxy", "https://m3user:s3cr3t@p.example", nullptr},
        CredentialCase{"unknown_scheme", "ftp://m3user:s3cr3t@p.example", nullptr},
        CredentialCase{"host_with_a_space", "m3user:s3cr3t@p.exa mple", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The settings file: a usable entry becomes the rules of every connection;
// one that cannot be used stops the start with the setting named.
TEST(ProxyRules, SettingsFileEntry)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    qputenv("VESK_CONFIG", path.toUtf8());
    const auto write = [&](const QByteArray &json) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    };

    write(R"({"proxy": "socks5h://u:p@127.0.0.1:1080"})");
    AppConfig::setInstance(AppConfig::load());
    EXPECT_EQ(outcome(ProxyRules::current().forUrl(QUrl(QStringLiteral("https://api.vesk.chat")))),
              QStringLiteral("socks5h://127.0.0.1:1080"));

    for (const QByteArray &json : {QByteArray(R"({"proxy": "socks4://u:secret@h"})"), QByteArray(R"({"proxy": 3128})")}) {
        write(json);
        try {
            AppConfig::load();
            ADD_FAILURE() << "accepted " << json.constData();
        } catch (const ConfigError &e) {
            EXPECT_EQ(e.setting(), QStringLiteral("proxy"));
            EXPECT_FALSE(e.text().contains(QLatin1String("secret")));
        }
    }
    qunsetenv("VESK_CONFIG");
}

} // namespace
} // namespace vesk
