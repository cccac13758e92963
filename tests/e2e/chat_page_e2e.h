#pragma once
// The chat page against the local stack, as the signed-in shell shows it:
// its service key, the back-end's base URL and the account record fed by
// AccountBalanceFeed; plus the test hooks that stage an account's plan and
// balance. Shared by the end-to-end tests of money and models.

#include "tests/e2e/stack_helpers.h"
#include "tests/unit/wire_support.h"
#include "vesk_app_utils/core/iso8601.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/promt_field.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/services/account_balance_feed.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QTextEdit>
#include <QtTest>
#include <QVBoxLayout>

#include <memory>

namespace vesk::test::e2e {

constexpr int kWaitMs = 30000;

inline QCoro::Task<std::optional<QString>> give(std::optional<QString> token) { co_return token; }

// An expiry time `seconds` from now, as the hooks take it.
inline std::string isoIn(int seconds)
{
    return iso8601::format(QDateTime::currentDateTimeUtc().addSecs(seconds)).toStdString();
}

// The back-end client of a signed-in account.
inline std::shared_ptr<VeskApi> apiFor(const stack::Places &places, const stack::User &user)
{
    const std::optional<QString> token = user.idToken;
    return std::make_shared<VeskApi>(places.devserverUrl, [token] { return give(token); });
}

// Sets members of the account's record (plan, balance, expiry) through the test hooks.
inline void stage(const stack::Places &places, const stack::User &user, nlohmann::ordered_json account)
{
    account["uid"] = user.uid.toStdString();
    await(stack::hook(places.devserverUrl, "POST", QStringLiteral("/__test/account"), account));
}

struct ChatPage {
    QWidget window;
    VeskGptApp *app;
    AccountBalanceFeed feed;

    ChatPage(const QString &key, const QString &devserverUrl, std::shared_ptr<VeskApi> api)
        : app(new VeskGptApp(VeskService{key, devserverUrl}, &window)), feed(std::move(api))
    {
        feed.serve(app->state());
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(app);
        window.resize(1000, 720);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    VeskChatScreen *chat() const { return app->state()->gate()->chatScreen(); }
    void send(const QString &text) const
    {
        QTRY_VERIFY_WITH_TIMEOUT(chat() && chat()->isLoaded() && chat()->promptField(), kWaitMs);
        // Cyrillic arrives the way a keyboard layout's input method commits it.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(chat()->promptField()->edit(), &commit);
        QTest::keyClick(chat()->promptField()->edit(), Qt::Key_Return, Qt::ControlModifier);
    }
};

} // namespace vesk::test::e2e
