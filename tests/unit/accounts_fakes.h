#pragma once
// Stand-ins for the network and the OS secret store under the sign-in client,
// so that its own rules can be checked without a server. The client's logic
// (error wording, token expiry, session keeping) runs for real on top.

#include "platform/firebase_auth/auth_errors.h"
#include "platform/firebase_auth/firebase_auth.h"
#include "platform/firebase_auth/rest_transport.h"
#include "platform/firebase_auth/session_store.h"

#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QMap>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include <chrono>
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>

namespace vesk::testing {

struct FakeClock {
    QDateTime now = QDateTime(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC);
    std::function<QDateTime()> fn()
    {
        return [this] { return now; };
    }
    void advance(qint64 seconds) { now = now.addSecs(seconds); }
};

struct RecordedRequest {
    QUrl url;
    QString method; // "signUp", "lookup", "token"...
    QByteArray contentType;
    QByteArray body;
    nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body.begin(), body.end(), nullptr, false); }
    QUrlQuery form() const { return QUrlQuery(QString::fromUtf8(body)); }
};

// A tiny identity service: accounts with passwords, tokens that count up.
class FakeIdentityService : public firebase::RestTransport {
public:
    struct Account {
        QString uid;
        QString password;
        bool verified = false;
    };

    QMap<QString, Account> accounts; // by e-mail
    std::vector<RecordedRequest> requests;
    qint64 expiresIn = 3600;
    int tokenCounter = 0;
    // A canned answer for the next request of that method (then removed).
    QMap<QString, std::deque<firebase::RestReply>> scripted;
    // Answer nothing: the request fails as without a network.
    bool offline = false;

    static firebase::RestReply serviceError(const QString &message, int status = 400)
    {
        nlohmann::ordered_json body;
        body["error"]["code"] = status;
        body["error"]["message"] = message.toStdString();
        return {status, QByteArray::fromStdString(body.dump())};
    }

    int count(const QString &method) const
    {
        return int(std::count_if(requests.begin(), requests.end(), [&](const auto &r) { return r.method == method; }));
    }

    QCoro::Task<firebase::RestReply> post(QUrl url, QByteArray contentType, QByteArray body) override
    {
        // Answers come back on a later turn of the event loop, as real ones do.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        const QString path = url.path();
        const QString method = path.mid(path.lastIndexOf(QLatin1Char(path.contains(QLatin1Char(':')) ? ':' : '/')) + 1);
        requests.push_back({url, method, contentType, body});
        if (offline)
            throw firebase::networkAuthError();
        if (auto it = scripted.find(method); it != scripted.end() && !it->empty()) {
            firebase::RestReply reply = it->front();
            it->pop_front();
            co_return reply;
        }
        co_return answer(method, requests.back());
    }

private:
    firebase::RestReply ok(const nlohmann::ordered_json &json) { return {200, QByteArray::fromStdString(json.dump())}; }

    std::optional<QString> accountByToken(const QString &idToken)
    {
        // Tokens read "id-<n>-<uid>".
        const QStringList parts = idToken.split(QLatin1Char('-'));
        if (parts.size() < 3 || parts[0] != QLatin1String("id"))
            return std::nullopt;
        const QString uid = parts.mid(2).join(QLatin1Char('-'));
        for (auto it = accounts.begin(); it != accounts.end(); ++it)
            if (it->uid == uid)
                return it.key();
        return std::nullopt;
    }

    nlohmann::ordered_json tokensFor(const QString &email)
    {
        const Account &a = accounts[email];
        ++tokenCounter;
        nlohmann::ordered_json out;
        out["localId"] = a.uid.toStdString();
        out["email"] = email.toStdString();
        out["idToken"] = QStringLiteral("id-%1-%2").arg(tokenCounter).arg(a.uid).toStdString();
        out["refreshToken"] = QStringLiteral("rt-%1-%2").arg(tokenCounter).arg(a.uid).toStdString();
        out["expiresIn"] = QString::number(expiresIn).toStdString();
        return out;
    }

    firebase::RestReply answer(const QString &method, const RecordedRequest &request)
    {
        const auto json = request.json();
        const auto text = [&](const char *key) {
            return json.is_object() && json.contains(key) ? QString::fromStdString(json[key].get<std::string>()) : QString();
        };
        if (method == QLatin1String("signUp")) {
            const QString email = text("email");
            if (accounts.contains(email))
                return serviceError(QStringLiteral("EMAIL_EXISTS"));
            if (text("password").size() < 6)
                return serviceError(QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters"));
            accounts.insert(email, Account{QStringLiteral("uid%1").arg(accounts.size() + 1), text("password"), false});
            return ok(tokensFor(email));
        }
        if (method == QLatin1String("signInWithPassword")) {
            const QString email = text("email");
            if (!accounts.contains(email))
                return serviceError(QStringLiteral("EMAIL_NOT_FOUND"));
            if (accounts[email].password != text("password"))
                return serviceError(QStringLiteral("INVALID_PASSWORD"));
            return ok(tokensFor(email));
        }
        if (method == QLatin1String("lookup")) {
            const auto email = accountByToken(text("idToken"));
            if (!email)
                return serviceError(QStringLiteral("INVALID_ID_TOKEN"));
            nlohmann::ordered_json user;
            user["localId"] = accounts[*email].uid.toStdString();
            user["email"] = email->toStdString();
            user["emailVerified"] = accounts[*email].verified;
            nlohmann::ordered_json out;
            out["users"] = nlohmann::ordered_json::array({user});
            return ok(out);
        }
        if (method == QLatin1String("sendOobCode")) {
            if (text("requestType") == QLatin1String("VERIFY_EMAIL") && !accountByToken(text("idToken")))
                return serviceError(QStringLiteral("INVALID_ID_TOKEN"));
            if (text("requestType") == QLatin1String("PASSWORD_RESET") && !accounts.contains(text("email")))
                return serviceError(QStringLiteral("EMAIL_NOT_FOUND"));
            return ok({{"email", "x"}});
        }
        if (method == QLatin1String("token")) {
            const QString refresh = request.form().queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
            const QString uid = refresh.section(QLatin1Char('-'), 2);
            for (auto it = accounts.begin(); it != accounts.end(); ++it) {
                if (it->uid != uid)
                    continue;
                const auto t = tokensFor(it.key());
                nlohmann::ordered_json out;
                out["id_token"] = t["idToken"];
                out["refresh_token"] = t["refreshToken"];
                out["expires_in"] = t["expiresIn"];
                out["user_id"] = t["localId"];
                return ok(out);
            }
            return serviceError(QStringLiteral("INVALID_REFRESH_TOKEN"));
        }
        return serviceError(QStringLiteral("UNKNOWN_METHOD"), 404);
    }
};

class MemorySessionStore : public firebase::SessionStore {
public:
    std::optional<firebase::KeptSession> kept;
    int saves = 0;
    int clears = 0;

    QCoro::Task<std::optional<firebase::KeptSession>> load() override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return kept;
    }
    QCoro::Task<> save(firebase::KeptSession session) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        ++saves;
        kept = std::move(session);
    }
    QCoro::Task<> clear() override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        ++clears;
        kept.reset();
    }
};

// A secret store that never answers, as a keyring sitting on its unlock
// prompt; release() answers everything asked so far and from then on.
class SilentSessionStore : public firebase::SessionStore {
public:
    std::optional<firebase::KeptSession> kept;
    int asked = 0;

    QCoro::Task<std::optional<firebase::KeptSession>> load() override
    {
        co_await answered();
        co_return kept;
    }
    QCoro::Task<> save(firebase::KeptSession session) override
    {
        co_await answered();
        kept = std::move(session);
    }
    QCoro::Task<> clear() override
    {
        co_await answered();
        kept.reset();
    }
    void release()
    {
        if (!gate_.future().isFinished())
            gate_.finish();
    }

private:
    QCoro::Task<> answered()
    {
        ++asked;
        // A future rather than a Qt signal: Qt's own signals carry a private
        // tag that the coroutine wrapper hands on as a null reference.
        if (!gate_.future().isFinished())
            co_await gate_.future();
    }
    QPromise<void> gate_ = [] {
        QPromise<void> promise;
        promise.start();
        return promise;
    }();
};

// The sign-in is written to the store behind the person's back; tests that
// look at the store wait for that writing to end.
inline void waitUntilKept(const firebase::FirebaseAuth &auth)
{
    QDeadlineTimer deadline(5000);
    while (auth.isKeepingSignIn() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace vesk::testing
