/*
 * Gathers the program's settings from a JSON file and the environment, and keeps one copy for the
 * process. load() finds and parses the file, has fromJson() fill in defaults, checks the proxy and
 * then applies the environment's overrides. instance() does this on first use, while setInstance()
 * puts in ready-made settings without these checks. Both also publish the proxy rules that go with
 * the stored settings. A missing file is fine, but one that cannot be read or parsed throws
 * ConfigError.
 */
#include "vesk_app_utils/core/app_config.h"

#include "platform/core/errors.h"
#include "platform/http/proxy_rules.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>

namespace vesk {
namespace {

// Empty until settings are first loaded or set. Returning a reference lets instance() and
// setInstance() work on the same object.
std::optional<AppConfig> &slot()
{
    static std::optional<AppConfig> config;
    return config;
}

// A variable that is set but empty counts as unset, so the environment cannot blank out a value
// from the file.
QString envOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

QString trimSlash(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

} // namespace

AppConfig AppConfig::fromJson(const QJsonObject &o)
{
    AppConfig c;
    c.backendUrl = trimSlash(o.value(QStringLiteral("backendUrl")).toString(QStringLiteral("https://api.vesk.chat")));
    c.appTitle = o.value(QStringLiteral("appTitle")).toString(QStringLiteral("vesk.chat"));
    // Falls back on the title read just above, so the two lines must stay in this order.
    c.loginTitle = o.value(QStringLiteral("loginTitle")).toString(c.appTitle);
    c.paymentGatewayUrl = trimSlash(o.value(QStringLiteral("paymentGatewayUrl")).toString(QStringLiteral("https://secure.onpay.ru")));
    c.paymentForm = o.value(QStringLiteral("paymentForm")).toString();
    // If the entry is absent or not an object, this is an empty object and all the fields below
    // become empty strings.
    const QJsonObject f = o.value(QStringLiteral("firebase")).toObject();
    c.firebase.apiKey = f.value(QStringLiteral("apiKey")).toString();
    c.firebase.appId = f.value(QStringLiteral("appId")).toString();
    c.firebase.messagingSenderId = f.value(QStringLiteral("messagingSenderId")).toString();
    c.firebase.projectId = f.value(QStringLiteral("projectId")).toString();
    c.firebase.storageBucket = f.value(QStringLiteral("storageBucket")).toString();
    c.firebase.iosBundleId = f.value(QStringLiteral("iosBundleId")).toString();
    c.serviceAccountFile = o.value(QStringLiteral("serviceAccountFile")).toString();
    c.cloudScope = o.value(QStringLiteral("cloudScope")).toString(QStringLiteral("https://www.googleapis.com/auth/cloud-platform"));
    // A locked keyring answers only once its prompt is; start-up does not wait that long.
    c.keptSignInWaitSeconds = std::clamp(o.value(QStringLiteral("keptSignInWaitSeconds")).toDouble(c.keptSignInWaitSeconds), 0.0, 60.0);
    // A value that is not text becomes empty here and looks like no proxy at all; load() therefore
    // checks the raw JSON type as well.
    c.proxy = o.value(QStringLiteral("proxy")).toString().trimmed();
    return c;
}

QString AppConfig::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("vesk/config.json"));
}

AppConfig AppConfig::load()
{
    const QString path = envOr("VESK_CONFIG", defaultPath());
    QJsonObject object;
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw ConfigError(QStringLiteral("Cannot read the settings file %1: %2").arg(path, file.errorString()),
                              QStringLiteral("VESK_CONFIG"), path);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            throw ConfigError(QStringLiteral("The settings file %1 is not a JSON object: %2").arg(path, error.errorString()),
                              QStringLiteral("VESK_CONFIG"), path);
        object = doc.object();
    }
    AppConfig c = fromJson(object);
    const QJsonValue proxy = object.value(QStringLiteral("proxy"));
    // The type check after this replaces the result, because a number or null has already been
    // turned into an empty string. Only a wholly absent entry escapes that check.
    QString problem = ProxyRules::settingProblem(c.proxy);
    if (!proxy.isUndefined() && !proxy.isString())
        problem = QStringLiteral("it is not a text");
    // A proxy the person asked for and we cannot use must not turn into
    // connections that go around it.
    if (!problem.isEmpty())
        throw ConfigError(QStringLiteral("The settings file %1 has a \"proxy\" that cannot be used: %2").arg(path, problem),
                          QStringLiteral("proxy"), path);
    // Trimmed again, since a value from the environment has not been through fromJson().
    c.backendUrl = trimSlash(envOr("VESK_BACKEND_URL", c.backendUrl));
    c.serviceAccountFile = envOr("VESK_SERVICE_ACCOUNT_FILE", c.serviceAccountFile);
    return c;
}

const AppConfig &AppConfig::instance()
{
    if (!slot()) {
        // If load() throws, the slot stays empty and the next call tries again.
        slot() = load();
        ProxyRules::setCurrent(ProxyRules(ProxyRules::processEnvironment(), slot()->proxy));
    }
    return *slot();
}

void AppConfig::setInstance(const AppConfig &config)
{
    slot() = config;
    ProxyRules::setCurrent(ProxyRules(ProxyRules::processEnvironment(), config.proxy));
}

} // namespace vesk
