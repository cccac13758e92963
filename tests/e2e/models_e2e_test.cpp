// Choosing the conversation's model on the local stack, as a person on the
// "Стандарт" plan does: the title bar lists the plan's models as the
// devserver gives them, the request names GPT-4o once it is picked and the
// reply is charged at GPT-4o's prices; a model outside the plan is refused
// and told in one clear line. The page is fed its record as the shell feeds
// it (the same feed, over the real back-end client).

#include "platform/localization/catalogue.h"
#include "tests/e2e/chat_page_e2e.h"
#include "tests/e2e/stack_helpers.h"
#include "tests/unit/wire_support.h"
#include "vesk_app_utils/core/iso8601.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/models/token_estimate.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/chat_failure_bar.h"
#include "vesk_gpt_app/widgets/context_estimate.h"
#include "vesk_gpt_app/widgets/model_picker.h"
#include "vesk_gpt_app/widgets/promt_field.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/services/account_balance_feed.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>
#include <QVBoxLayout>

#include <cmath>

using namespace vesk;
using Json = nlohmann::ordered_json;

using test::e2e::isoIn;
using test::e2e::kWaitMs;

class ModelsE2eTest : public QObject {
    Q_OBJECT

    test::stack::Places places_;
    test::stack::User user_;
    std::shared_ptr<VeskApi> api_;

    Json hook(QByteArray method, const QString &path, Json body = nullptr)
    {
        return test::await(test::stack::hook(places_.devserverUrl, method, path, body));
    }
    void stage(Json account) { test::e2e::stage(places_, user_, std::move(account)); }
    struct Page : test::e2e::ChatPage {
        Page(const ModelsE2eTest &test, const QString &key) : ChatPage(key, test.places_.devserverUrl, test.api_) {}
    };
    // The chat's service key as the record gives it.
    QString serviceKey() { return test::await(api_->userService()).apiKey(); }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        const auto places = test::stack::places(&why);
        if (!places)
            QFAIL(qPrintable(why));
        places_ = *places;
        Catalogue::instance().load();
        VeskTheme::instance().apply(*qApp);
        VeskChatPreferences::keepConversations().set(false);
        user_ = test::await(test::stack::signUp(places_.authHost));
        api_ = test::e2e::apiFor(places_, user_);
    }
    void init() { hook("POST", QStringLiteral("/__test/reset"), Json::object()); }
    void cleanup() { hook("POST", QStringLiteral("/__test/reset"), Json::object()); }

    void gpt4oChosenOnAPlanThatHasItIsNamedAndChargedAtItsPrices()
    {
        stage({{"balance", 100.0}, {"expire_at", isoIn(30 * 86400)}, {"rate_id", "rate-standard"}});
        const UserApiService before = test::await(api_->userService());
        const ApiGptModel *gpt4o = nullptr;
        for (const ApiGptModel &model : before.rate().models())
            if (model.gptUid() == QLatin1String("openai/gpt-4o"))
                gpt4o = &model;
        QVERIFY2(gpt4o, "the Стандарт plan lists GPT-4o");

        Page page(*this, before.apiKey());
        page.feed.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(page.chat() && page.chat()->modelPicker()->isVisible(), kWaitMs);
        VeskModelPicker *picker = page.chat()->modelPicker();
        QCOMPARE(picker->models().size(), before.rate().models().size());
        QAction *pick = picker->modelMenu()->findChild<QAction *>(QStringLiteral("openai/gpt-4o"));
        QVERIFY(pick);
        pick->trigger();
        QCOMPARE(page.chat()->session()->api()->modelName(), QStringLiteral("openai/gpt-4o"));

        // The estimate is priced at GPT-4o's input price.
        const QString prompt = QStringLiteral("Привет, какая ты модель?");
        page.send(prompt);
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->isPromptEnabled(), kWaitMs);
        const VeskChatMessage &reply = page.chat()->chat().messages().last();
        QCOMPARE(reply.role, VeskChatRole::bot);
        QCOMPARE(reply.state, VeskMessageState::complete);

        // Charged as the devserver charges: the request's content in, the
        // reply as shown out, at GPT-4o's prices, rounded up to a kopeck.
        const double input = double(token_estimate::tokensOf(prompt));
        const double output = double(token_estimate::tokensOf(reply.text));
        const double expected =
            std::ceil((input * gpt4o->inPrice() + output * gpt4o->outPrice()) / 1000.0 * 100.0 - 1e-9) / 100.0;
        const UserApiService after = test::await(api_->userService());
        QVERIFY2(std::abs((before.balance() - after.balance()) - expected) < 0.005,
                 qPrintable(QStringLiteral("charged %1, expected %2").arg(before.balance() - after.balance()).arg(expected)));
        // At GPT-3.5's prices it would have cost far less.
        QVERIFY(expected > (input * 0.15 + output * 0.2) / 1000.0 + 0.01);

        // Kept for the next request of this conversation.
        page.send(QStringLiteral("Ещё раз"));
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->isPromptEnabled(), kWaitMs);
        QCOMPARE(page.chat()->session()->options().model, QStringLiteral("openai/gpt-4o"));
    }

    void aModelOutsideThePlanIsRefusedWithAClearLine()
    {
        // "Старт" has no GPT-4o; the conversation still asks for it, as one
        // kept from a plan that had it would before the record is read.
        stage({{"balance", 100.0}, {"expire_at", isoIn(30 * 86400)}, {"rate_id", "rate-start"}});
        Page page(*this, serviceKey());
        QTRY_VERIFY_WITH_TIMEOUT(page.chat() && page.chat()->isLoaded(), kWaitMs);
        page.chat()->chooseModel(QStringLiteral("openai/gpt-4o"));
        const double balance = test::await(api_->userService()).balance();
        page.send(QStringLiteral("Ответь моделью не из тарифа"));
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->failureBar()->isVisible(), kWaitMs);
        QVERIFY(page.chat()->failureBar()->failure()->kind == ChatFailureKind::modelNotInPlan);
        QCOMPARE(page.chat()->failureBar()->line()->text(), t(QStringLiteral("paid.failure.modelNotInPlan")));
        QVERIFY(!page.chat()->failureBar()->billingButton()->isVisible());
        QCOMPARE(test::await(api_->userService()).balance(), balance);

        // Once the record is read, the lost choice falls back with its line,
        // and the same prompt goes through.
        page.feed.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->modelNotice()->isVisible(), kWaitMs);
        QVERIFY2(page.chat()->modelNotice()->text().contains(QStringLiteral("openai/gpt-4o")),
                 qPrintable(page.chat()->modelNotice()->text()));
        QCOMPARE(page.chat()->modelPicker()->current(), QStringLiteral("openai/gpt-3.5-turbo"));
        QTest::mouseClick(page.chat()->failureBar()->repeatButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->isPromptEnabled(), kWaitMs);
        QVERIFY(!page.chat()->failureBar()->isVisible());
        QCOMPARE(page.chat()->chat().messages().last().state, VeskMessageState::complete);
    }
};

QTEST_MAIN(ModelsE2eTest)
#include "models_e2e_test.moc"
