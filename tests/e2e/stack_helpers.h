#pragma once
// Reaching the local stack from an e2e test: where the Auth emulator and the
// devserver are (from the environment the stack script sets), a fresh user
// of the emulator with an ID token, and the devserver's test hooks.

#include "platform/core/errors.h"
#include "platform/http/http_client.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk::test::stack {

struct Places {
    QString authHost;     // FIREBASE_AUTH_EMULATOR_HOST, e.g. 127.0.0.1:9099
    QString devserverUrl; // VESK_DEVSERVER_URL, e.g. http://127.0.0.1:8787
};

// The stack's places, or the reason they are missing (to fail the test with).
inline std::optional<Places> places(QString *why)
{
    Places p{qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST"), qEnvironmentVariable("VESK_DEVSERVER_URL")};
    if (p.authHost.isEmpty() || p.devserverUrl.isEmpty()) {
        *why = QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST and VESK_DEVSERVER_URL must name the running local "
                              "stack (start it with scripts/stack, or run ctest -L e2e through it)");
        return std::nullopt;
    }
    return p;
}

struct User {
    QString uid;
    QString email;
    QString idToken;
};

// Makes a new e-mail/password user in the emulator (its accounts:signUp).
inline QCoro::Task<User> signUp(QString authHost)
{
    HttpClient auth{QUrl(QStringLiteral("http://") + authHost)};
    const QString email =
        QStringLiteral("wire-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    nlohmann::ordered_json body = {
        {"email", email.toStdString()}, {"password", "secret-pass-1"}, {"returnSecureToken", true}};
    // Built before the co_await: GCC 12 cannot keep a string literal of the
    // awaiting expression in the coroutine frame.
    HttpRequest request{"POST", QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=fake-api-key"),
                        {{"Content-Type", "application/json"}}, QByteArray::fromStdString(body.dump())};
    QCoro::Task<HttpResponse> pending = auth.send(std::move(request));
    const HttpResponse r = co_await pending;
    const auto json = r.json();
    if (!json || !json->contains("idToken"))
        throw StateError(QStringLiteral("the emulator did not sign up a user: %1").arg(QString::fromUtf8(r.body)));
    co_return User{QString::fromStdString((*json)["localId"].get<std::string>()), email,
                   QString::fromStdString((*json)["idToken"].get<std::string>())};
}

// The account's chat service key, read from its service record the way the
// app reads it (never worked out from the account: it is random).
inline QCoro::Task<QString> serviceKey(QString devserverUrl, QString idToken)
{
    HttpClient dev{QUrl(devserverUrl)};
    HttpRequest request{"POST", QStringLiteral("/user/service"),
                        {{"Content-Type", "application/json"}, {"user_token", idToken.toUtf8()}}, QByteArrayLiteral("{}")};
    // Started before the co_await, as in hook() below.
    QCoro::Task<HttpResponse> pending = dev.send(std::move(request));
    const HttpResponse r = co_await pending;
    const auto json = r.json();
    if (!json || !json->contains("api_key") || !(*json)["api_key"].is_string())
        throw StateError(QStringLiteral("the devserver gave no service record (HTTP %1)").arg(r.status));
    co_return QString::fromStdString((*json)["api_key"].get<std::string>());
}

// A devserver test hook: POST (with a JSON body) or GET, answering its JSON.
inline QCoro::Task<nlohmann::ordered_json> hook(QString devserverUrl, QByteArray method, QString path,
                                                nlohmann::ordered_json body = nullptr)
{
    HttpClient dev{QUrl(devserverUrl)};
    // The hooks answer only requests that no web page could have sent.
    HttpRequest request{method, path, {{"X-Vesk-Test-Hook", "1"}}, {}};
    if (!body.is_null()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = QByteArray::fromStdString(body.dump());
    }
    // Started before the co_await: GCC 12 destroys by-value arguments of a
    // call inside a co_await expression twice.
    QCoro::Task<HttpResponse> pending = dev.send(std::move(request));
    const HttpResponse r = co_await pending;
    co_return r.json().value_or(nlohmann::ordered_json());
}

} // namespace vesk::test::stack
