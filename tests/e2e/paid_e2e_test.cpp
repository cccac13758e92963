// The chat page of a paying person on the local stack: the devserver refuses
// chat with 402 once the plan has expired or the money has run out, charges
// each completed reply, and fails on request. The page is fed its balance as
// the shell feeds it (the same feed, over the real back-end client).

#include "platform/localization/catalogue.h"
#include "tests/e2e/chat_page_e2e.h"
#include "tests/e2e/stack_helpers.h"
#include "tests/unit/wire_support.h"
#include "vesk_app_utils/core/iso8601.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/balance_badge.h"
#include "vesk_gpt_app/widgets/chat_failure_bar.h"
#include "vesk_gpt_app/widgets/promt_field.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/services/account_balance_feed.h"

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

using namespace vesk;
using Json = nlohmann::ordered_json;

using test::e2e::isoIn;
using test::e2e::kWaitMs;

class PaidE2eTest : public QObject {
    Q_OBJECT

    test::stack::Places places_;
    test::stack::User user_;
    QString key_; // the chat's service key, from the account's record
    std::shared_ptr<VeskApi> api_;

    Json hook(QByteArray method, const QString &path, Json body = nullptr)
    {
        return test::await(test::stack::hook(places_.devserverUrl, method, path, body));
    }
    void stage(Json account) { test::e2e::stage(places_, user_, std::move(account)); }
    // The chat page with its service key, fed the record as the shell feeds it.
    struct Page : test::e2e::ChatPage {
        Page(const PaidE2eTest &test) : ChatPage(test.key_, test.places_.devserverUrl, test.api_) {}
        VeskChatFailureBar *bar() const { return chat()->failureBar(); }
        VeskBalanceBadge *badge() const { return chat()->balanceBadge(); }
        QString shownBalance() const { return badge()->amountLabel()->text(); }
    };

    static QString balanceText(double balance) { return t(QStringLiteral("paid.balance")).arg(numberText(balance)); }

    // The amounts of the back-end's chat transactions of the last hour.
    std::multiset<double> chatUsages()
    {
        const ApiBillingTransactions list = test::await(api_->transactions(
            QDateTime::currentDateTimeUtc().addSecs(-3600), QDateTime::currentDateTimeUtc().addSecs(60)));
        std::multiset<double> amounts;
        for (const auto &entry : list.data())
            if (entry.value("type", std::string()) == "chat_usage")
                amounts.insert(entry.value("amount", 0.0));
        return amounts;
    }
    // The one chat transaction that `after` has and `before` had not.
    static std::optional<double> added(const std::multiset<double> &before, std::multiset<double> after)
    {
        for (double amount : before)
            if (auto found = after.find(amount); found != after.end())
                after.erase(found);
        if (after.size() != 1)
            return std::nullopt;
        return *after.begin();
    }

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
        user_ = test::await(test::stack::signUp(places_.authHost));
        key_ = test::await(test::stack::serviceKey(places_.devserverUrl, user_.idToken));
        api_ = test::e2e::apiFor(places_, user_);
    }
    void init() { hook("POST", QStringLiteral("/__test/reset"), Json::object()); }
    void cleanup() { hook("POST", QStringLiteral("/__test/reset"), Json::object()); }

    void anExpiredPlanIsRefusedAndAfterPayingTheChatWorksAndIsCharged()
    {
        stage({{"balance", 100.0}, {"expire_at", isoIn(-3600)}, {"rate_id", "rate-start"}});
        Page page(*this);
        page.feed.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(page.chat() && page.badge()->isVisible(), kWaitMs);
        QVERIFY(page.badge()->isWarning());
        QVERIFY(page.badge()->toolTip().contains(t(QStringLiteral("paid.expired")).section(QLatin1Char('%'), 0, 0)));

        QSignalSpy billing(page.app->state(), &VeskRootAppState::billingRequested);
        page.send(QStringLiteral("Сколько стоит ответ?"));
        QTRY_VERIFY_WITH_TIMEOUT(page.bar()->isVisible(), kWaitMs);
        QVERIFY(page.bar()->failure()->kind == ChatFailureKind::paymentRequired);
        QCOMPARE(page.bar()->line()->text(), t(QStringLiteral("paid.failure.paymentRequired")));
        QVERIFY(page.bar()->billingButton()->isVisible());
        QTest::mouseClick(page.bar()->billingButton(), Qt::LeftButton);
        QCOMPARE(billing.size(), 1);

        // Paid and subscribed (the billing page's own tests do it through its
        // dialogs); back on the chat the record is read again.
        stage({{"balance", 500.0}, {"expire_at", isoIn(30 * 86400)}, {"rate_id", "rate-start"}});
        page.feed.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(page.shownBalance(), balanceText(500.0), kWaitMs);
        QVERIFY(!page.badge()->isWarning());

        // The line has gone by itself: the account allows chatting again. The
        // same prompt again works now, and the completed reply is charged.
        QTRY_VERIFY_WITH_TIMEOUT(!page.bar()->isVisible(), kWaitMs);
        page.send(QStringLiteral("Сколько стоит ответ?"));
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->isPromptEnabled(), kWaitMs);
        QVERIFY(!page.bar()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(page.shownBalance() != balanceText(500.0), kWaitMs);
        const UserApiService record = test::await(api_->userService());
        QVERIFY(record.balance() < 500.0);
        QCOMPARE(page.shownBalance(), balanceText(record.balance()));
    }

    // The chat's own reading after a refusal: the title bar stops showing a
    // balance the back-end no longer has.
    void aRefusalForMoneyReadsTheAccountAgain()
    {
        stage({{"balance", 39.99}, {"expire_at", isoIn(30 * 86400)}, {"rate_id", "rate-start"}});
        Page page(*this);
        page.feed.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(page.shownBalance(), balanceText(39.99), kWaitMs);
        // Emptied behind the app's back (another device, the service).
        stage({{"balance", 0.0}});
        page.send(QStringLiteral("Привет"));
        QTRY_VERIFY_WITH_TIMEOUT(page.bar()->isVisible(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(page.shownBalance(), balanceText(0.0), kWaitMs);
        QVERIFY(page.badge()->isWarning());
        QVERIFY(page.bar()->isVisible());
    }

    // Each reply read alone shows what it cost, equal to the back-end's
    // transaction, and the conversation's total is their sum.
    void aCompletedReplyShowsItsChargeAndTheTotalAddsUp()
    {
        stage({{"balance", 500.0}, {"expire_at", isoIn(30 * 86400)}, {"rate_id", "rate-start"}});
        Page page(*this);
        page.feed.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(page.shownBalance(), balanceText(500.0), kWaitMs);
        // The page opens the newest kept conversation, an earlier test's: this one starts afresh.
        page.chat()->library()->startNew();
        const qint64 key = page.chat()->library()->currentKey();
        double total = 0;
        for (const QString &prompt : {QStringLiteral("Сколько стоит ответ?"), QStringLiteral("А второй?")}) {
            const std::multiset<double> before = chatUsages();
            page.send(prompt);
            QTRY_VERIFY_WITH_TIMEOUT(page.chat()->isPromptEnabled(), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(page.chat()->chat().messages().last().charge.has_value(), kWaitMs);
            const double charge = *page.chat()->chat().messages().last().charge;
            QCOMPARE(std::optional<double>(-charge), added(before, chatUsages()));
            total += charge;
        }
        const UserApiService record = test::await(api_->userService());
        QCOMPARE(std::round((500.0 - record.balance()) * 100) / 100, std::round(total * 100) / 100);
        const auto entries = page.chat()->library()->conversations();
        const auto entry = std::find_if(entries.begin(), entries.end(), [key](const auto &e) { return e.key == key; });
        QVERIFY(entry != entries.end() && entry->spent);
        QCOMPARE(std::round(*entry->spent * 100), std::round(total * 100));
    }

    // Two replies on their way at once, in two conversations: their charges
    // cannot be told apart, so neither shows one; a later reply alone does.
    void twoRepliesAtOnceShowNoCharges()
    {
        stage({{"balance", 500.0}, {"expire_at", isoIn(30 * 86400)}, {"rate_id", "rate-start"}});
        Page page(*this);
        page.feed.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(page.shownBalance(), balanceText(500.0), kWaitMs);
        // The local responder quotes the prompt word by word: a long prompt
        // keeps the first reply streaming while the second one starts.
        QString story = QStringLiteral("Расскажи длинную историю про море");
        for (int i = 0; i < 60; ++i)
            story += QStringLiteral(" волна");
        page.chat()->library()->startNew();
        const qint64 firstKey = page.chat()->library()->currentKey();
        const std::multiset<double> before = chatUsages();
        page.send(story);
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->isStreaming(), kWaitMs);
        // Goes with its conversation once that is neither shown nor replying.
        QPointer<ChatSession> first = page.chat()->session();
        page.chat()->library()->startNew();
        const qint64 secondKey = page.chat()->library()->currentKey();
        page.send(QStringLiteral("А теперь про горы"));
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->isStreaming(), kWaitMs);
        QVERIFY2(first && first->isReplying(), "the two replies were not on their way together");
        QPointer<ChatSession> second = page.chat()->session();
        QTRY_VERIFY_WITH_TIMEOUT((!first || !first->isReplying()) && !second->isReplying(), kWaitMs);
        // Both were charged, and the balance was read after them.
        QTRY_VERIFY_WITH_TIMEOUT(chatUsages().size() == before.size() + 2, kWaitMs);
        const UserApiService record = test::await(api_->userService());
        QTRY_COMPARE_WITH_TIMEOUT(page.shownBalance(), balanceText(record.balance()), kWaitMs);
        QCOMPARE(second->messages().last().charge, std::optional<double>());
        for (const auto &entry : page.chat()->library()->conversations()) {
            if (entry.key == firstKey || entry.key == secondKey) {
                QCOMPARE(entry.spent, std::optional<double>());
            }
        }

        // Alone again: this one is told.
        const std::multiset<double> beforeThird = chatUsages();
        page.send(QStringLiteral("И коротко о реках"));
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->isPromptEnabled(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->chat().messages().last().charge.has_value(), kWaitMs);
        QCOMPARE(std::optional<double>(-*page.chat()->chat().messages().last().charge),
                 added(beforeThird, chatUsages()));
    }

    void anEmptyBalanceIsRefusedToo()
    {
        stage({{"balance", 0.0}, {"expire_at", isoIn(30 * 86400)}, {"rate_id", "rate-start"}});
        Page page(*this);
        page.feed.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(page.chat() && page.badge()->isVisible(), kWaitMs);
        QVERIFY(page.badge()->isWarning());
        page.send(QStringLiteral("Привет"));
        QTRY_VERIFY_WITH_TIMEOUT(page.bar()->isVisible(), kWaitMs);
        QVERIFY(page.bar()->failure()->kind == ChatFailureKind::paymentRequired);
    }

    void aServerFailureIsRepeatedWithTheSamePrompt()
    {
        stage({{"balance", 500.0}, {"expire_at", isoIn(30 * 86400)}, {"rate_id", "rate-start"}});
        Page page(*this);
        hook("POST", QStringLiteral("/__test/fault"), {{"fault", "status_500"}});
        page.send(QStringLiteral("Расскажи о погоде"));
        QTRY_VERIFY_WITH_TIMEOUT(page.bar()->isVisible(), kWaitMs);
        QCOMPARE(page.bar()->line()->text(), t(QStringLiteral("paid.failure.serverFailure")));
        QVERIFY(!page.bar()->billingButton()->isVisible());

        // The raw line is the failure's folded details, not a bubble, and
        // stays out of the exports unless asked for.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(page.chat()->messageList());
        QAccessibleInterface *details = list->child(list->childCount() - 1);
        QCOMPARE(details->text(QAccessible::Name), t(QStringLiteral("paid.details.title")));
        QCOMPARE(details->childCount(), 1);
        QVERIFY(page.chat()->chat().messages().last().text.startsWith(QStringLiteral("ERROR: HTTP 500")));
        const qint64 key = page.chat()->library()->currentKey();
        QVERIFY(!page.chat()->library()->exportMarkdown(key).contains(QStringLiteral("ERROR: ")));
        QVERIFY(!page.chat()->library()->exportJson(key).contains("ERROR: "));
        QVERIFY(page.chat()->library()->exportMarkdown(key, true).contains(QStringLiteral("ERROR: HTTP 500")));

        QTest::mouseClick(page.bar()->repeatButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page.chat()->isPromptEnabled(), kWaitMs);
        QVERIFY(!page.bar()->isVisible());
        // The same prompt went again as a new message and was answered; the
        // local responder quotes what it received. (The devserver's last
        // request may already be the balance read that follows a reply.)
        const QList<VeskChatMessage> &messages = page.chat()->chat().messages();
        qsizetype sent = 0;
        for (const VeskChatMessage &m : messages)
            sent += m.role == VeskChatRole::user && m.text == QStringLiteral("Расскажи о погоде");
        QCOMPARE(sent, 2);
        QVERIFY(messages.last().role == VeskChatRole::bot);
        QCOMPARE(messages.last().state, VeskMessageState::complete);
        QVERIFY2(messages.last().text.contains(QStringLiteral("Расскажи о погоде")), qPrintable(messages.last().text));
    }
};

QTEST_MAIN(PaidE2eTest)
#include "paid_e2e_test.moc"
