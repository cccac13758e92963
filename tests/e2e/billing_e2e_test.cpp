// The billing page on the local stack, through its real widgets: the balance
// and subscription, subscribing (asked first, plans out of reach, refused for
// too low a balance), topping up through the payment page and the amount check, the transactions and rates tabs, and
// what a failing back-end looks like. The browser is a URL handler that
// records what it is given.

#include "platform/host/host.h"
#include "platform/localization/catalogue.h"
#include "platform/plugins/plugins.h"
#include "platform/widgets/async_view.h"
#include "platform/widgets/error_view.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/loading_button.h"
#include "platform/widgets/outlined_text_field.h"
#include "tests/e2e/stack_helpers.h"
#include "tests/unit/wire_support.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_app_utils/core/date_text.h"
#include "vesk_app_utils/core/iso8601.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/widgets/balance/balance_screen.h"
#include "vesk_gpt_desktop/widgets/balance/billing_text.h"
#include "vesk_gpt_desktop/widgets/balance/rate_selection.h"
#include "vesk_gpt_desktop/widgets/balance/rate_table.h"
#include "vesk_gpt_desktop/widgets/balance/rates_details.h"
#include "vesk_gpt_desktop/widgets/balance/subscription_view.h"
#include "vesk_gpt_desktop/widgets/balance/transactions.h"
#include "vesk_gpt_desktop/widgets/payments/onpay_order.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTabBar>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace vesk;
using Json = nlohmann::ordered_json;

namespace {

// Upper limit in milliseconds for waits on the stack. The polling macros return as soon as their
// condition holds, so a large value only slows a run that is about to fail.
constexpr int kWaitMs = 30000;

// Wraps a token that is already known as the coroutine VeskApi asks for. The parameter is taken by
// value, so it lives in the coroutine's own frame and does not depend on the caller's variable.
QCoro::Task<std::optional<QString>> give(std::optional<QString> token)
{
    co_return token;
}

// The texts of FadingLabels with this object name, in layout order.
QStringList textsNamed(const QWidget *root, const QString &name)
{
    // Narrows the search to the content on show, as textNamed does, so that labels of a replaced
    // list are not counted twice. A root without an AsyncView, or whose view has no content yet,
    // is searched whole.
    if (auto *view = root->findChild<AsyncView *>(); view && view->current())
        root = view->current();
    QStringList texts;
    for (auto *label : root->findChildren<FadingLabel *>(name))
        texts.append(label->text());
    return texts;
}

// Looks only in what the view shows now: a replaced content lingers until
// the event loop deletes it.
QString textNamed(const QWidget *root, const QString &name)
{
    if (auto *view = root->findChild<AsyncView *>(); view && view->current())
        root = view->current();
    auto *label = root->findChild<FadingLabel *>(name);
    // A missing label gives a marker text rather than a null pointer, so a QCOMPARE on it fails
    // with a readable message instead of crashing the run.
    return label ? label->text() : QStringLiteral("<none>");
}

// What a tab's view shows now.
QWidget *shown(VeskSubscriptionView *view)
{
    // The result is good only until the view's next reload replaces its content. Tests therefore
    // call this again after anything that makes the page read its data anew.
    return view->asyncView()->current();
}

} // namespace

// One signed-up user and one VeskApi serve the whole run, while each test gets a reset devserver
// and a window of its own. A test usually stages the account, opens the screen, waits for the view
// to settle, drives real widgets, and then compares the screen with what the back-end says through
// api_ or the recorded last request. Staging has to come before openScreen(), because the page
// reads the account as it loads.
class BillingE2eTest : public QObject {
    Q_OBJECT

private:
    test::stack::Places places_;
    test::stack::User user_;
    // Shared by the page and the tests. Calls a test makes through it reach the same devserver as
    // the page's calls, so they too become the last request; checks on lastRequest() have to come
    // before them.
    std::shared_ptr<VeskApi> api_;
    // Owns the page and the dialogs opened over it. screen_ is a plain pointer into this tree and
    // is valid only while the window lives.
    std::unique_ptr<QWidget> window_;
    VeskBalanceScreen *screen_ = nullptr;
    QList<QUrl> opened_;
    // The answer the URL handler gives: false plays a system where no browser could be started.
    bool browserWorks_ = true;

    // Sends one control call to the devserver and blocks until the answer is in, so the next line
    // of a test can count on its effect. Without a body argument the body is a JSON null, not an
    // empty object.
    Json hook(QByteArray method, const QString &path, Json body = nullptr)
    {
        return test::await(test::stack::hook(places_.devserverUrl, method, path, body));
    }
    Json lastRequest() { return hook("GET", QStringLiteral("/__test/requests/last")); }
    // One text member of the last request the devserver recorded, empty when absent.
    QString lastRequestField(const char *name)
    {
        // The answer is kept in a local because the iterator points into it; searching a temporary
        // would leave the iterator dangling. A member that is not a string counts as absent.
        const Json request = lastRequest();
        const auto it = request.find(name);
        return it != request.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    }
    // Fills in the uid of the run's user, so tests name only the members they care about. The
    // account is taken by value, which leaves the caller's JSON untouched.
    void stage(Json account)
    {
        account["uid"] = user_.uid.toStdString();
        hook("POST", QStringLiteral("/__test/account"), account);
    }
    // An ISO 8601 time in UTC counted from now: -60 is a minute ago, 86400 a day ahead.
    static std::string isoIn(int seconds)
    {
        return iso8601::format(QDateTime::currentDateTimeUtc().addSecs(seconds)).toStdString();
    }

    // A fresh billing page in a window of its own, first tab shown.
    void openScreen()
    {
        window_ = std::make_unique<QWidget>();
        window_->resize(1000, 800);
        auto *layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto *holder = new VeskApiData(api_);
        // The holder carries api_ to the widgets beneath it, so it is in the window before the
        // screen is made and handed to it.
        layout->addWidget(holder);
        screen_ = new VeskBalanceScreen;
        holder->setChild(screen_);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Waits until the tab on show is of the asked type, which is needed right after selectTab() or
    // openScreen(). The result is null when the wait runs out.
    template <typename View>
    View *currentTab()
    {
        // A helper that returns a value cannot use QTRY_VERIFY; the caller's
        // QVERIFY on the result reports the wait that ran out.
        (void)QTest::qWaitFor([this] { return qobject_cast<View *>(screen_->currentView()) != nullptr; }, kWaitMs);
        return qobject_cast<View *>(screen_->currentView());
    }
    // Both conditions are needed: a view that has not begun its first load is not loading either,
    // and generation() above 0 rules that out. Settled does not mean successful, since an error
    // box counts too; tests that care check phase() or the content. The function is void because
    // the QTRY macros return without a value on failure.
    static void settle(AsyncView *view)
    {
        QTRY_VERIFY_WITH_TIMEOUT(view->generation() > 0 && !view->isLoading(), kWaitMs);
    }
    // The balance tab once its load has ended, with content or with an error; null when the tab
    // never came up.
    VeskSubscriptionView *settledBalance()
    {
        auto *view = currentTab<VeskSubscriptionView>();
        if (view)
            settle(view->asyncView());
        return view;
    }
    // Finds an overlay for as long as the object exists, even one already closed. Waiting for
    // !dialog() thus waits until it has really been destroyed, while inDialog() stops seeing it as
    // soon as it is closed.
    DialogOverlay *dialog() const { return window_->findChild<DialogOverlay *>(); }
    // Looks up a widget in the open dialog; an empty name matches the first one of that type. Null
    // without a dialog makes it fit for polling.
    template <typename T>
    T *inDialog(const QString &name = {}) const
    {
        DialogOverlay *overlay = dialog();
        return overlay && !overlay->isClosed() ? overlay->findChild<T *>(name) : nullptr;
    }

private Q_SLOTS:
    // Runs once before all tests. The places come first since the sign-up and the API need their
    // addresses, and when they are missing QFAIL ends the run here, before any test function
    // starts.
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
        // Copied into the callback below, so every request of the run carries this one token; it
        // is not renewed.
        const std::optional<QString> token = user_.idToken;
        api_ = std::make_shared<VeskApi>(places_.devserverUrl, [token] { return give(token); });

        // The browser: records each URL and answers as the test says.
        auto *registry = new host::PluginRegistry(this);
        auto *opener = new plugins::UrlOpener(registry);
        opener->setHandler([this](const QUrl &url) {
            opened_.append(url);
            return browserWorks_;
        });
        registry->registrarFor(QStringLiteral("UrlLauncherPlugin"))
            .addChannel(QString::fromLatin1(plugins::kUrlOpenerChannel), opener);
        // Made current only after the handler is registered, so the first lookup by a page already
        // finds it. The test object owns the registry and the registry owns the opener, so both
        // outlast every window.
        host::PluginRegistry::setCurrent(registry);
        QVERIFY2(!AppConfig::instance().paymentGatewayUrl.isEmpty(), "the stack's config names the payment page");
    }

    // Qt Test calls this before every test function and every data row, so neither staged accounts
    // and faults nor recorded URLs carry over. Whatever a test stages has to come after it.
    void init()
    {
        hook("POST", QStringLiteral("/__test/reset"), Json::object());
        opened_.clear();
        browserWorks_ = true;
    }

    // Also runs after a test that failed halfway, since a failed check only returns from the test
    // function. Destroying the window takes any dialog left open with it, so the next test starts
    // without one.
    void cleanup()
    {
        window_.reset();
        screen_ = nullptr;
    }

    void theBalanceAndTheCurrentPlanShow_data()
    {
        QTest::addColumn<double>("balance");
        QTest::addColumn<int>("expiresIn");
        QTest::addColumn<QString>("balanceText");
        // The two rows sit a minute to either side of the expiry, far enough that a slow start
        // does not turn one case into the other. The texts also pin the number format: a whole
        // amount keeps one decimal, and thousands are not grouped.
        QTest::newRow("expired a minute ago") << 0.0 << -60 << "0.0";
        QTest::newRow("expires in a minute") << 1234.5 << 60 << "1234.5";
    }
    void theBalanceAndTheCurrentPlanShow()
    {
        QFETCH(double, balance);
        QFETCH(int, expiresIn);
        QFETCH(QString, balanceText);
        // Kept in a variable because the page must show this very instant; a second call to
        // isoIn() could fall in the next second.
        const std::string expireAt = isoIn(expiresIn);
        stage({{"balance", balance}, {"expire_at", expireAt}, {"rate_id", "rate-standard"}});
        openScreen();
        QCOMPARE(screen_->tabBar()->count(), 3);
        QCOMPARE(screen_->tabBar()->currentIndex(), 0);
        QCOMPARE(screen_->tabBar()->tabText(0), t(QStringLiteral("billing.balance")));
        QCOMPARE(screen_->tabBar()->tabText(1), t(QStringLiteral("billing.details")));
        QCOMPARE(screen_->tabBar()->tabText(2), t(QStringLiteral("billing.ratesInfo")));

        VeskSubscriptionView *view = settledBalance();
        QVERIFY(view);
        QCOMPARE(view->asyncView()->phase(), AsyncView::Phase::content);
        QCOMPARE(lastRequestField("path"), QStringLiteral("/user/service"));
        QCOMPARE(textNamed(view, QStringLiteral("balance")), balanceText);
        QCOMPARE(textNamed(view, QStringLiteral("ratePlan")), QStringLiteral("Стандарт"));
        QCOMPARE(textNamed(view, QStringLiteral("ratePrice")), QStringLiteral("990.0 RUB за 30 дней"));
        // The instant differs on every run, so the expected text is worked out from the staged
        // value instead of being written down.
        QCOMPARE(textNamed(view, QStringLiteral("expireAt")),
                 dateText(iso8601::parseStrict(QString::fromStdString(expireAt))));
        const bool expired = expiresIn < 0;
        auto *card = shown(view)->findChild<QWidget *>(QStringLiteral("subscriptionCard"));
        QVERIFY(card);
        QCOMPARE(card->property("expired").toBool(), expired);
        // The button is there exactly when the plan has run out: present in the row with -60,
        // absent in the row with 60.
        QCOMPARE(shown(view)->findChild<QPushButton *>(QStringLiteral("subscribeButton")) != nullptr, expired);
        // The current plan's price table, its models in the plan's order.
        auto *table = shown(view)->findChild<RateTableWidget *>();
        QVERIFY(table);
        // Row 0 is the header, so four rows mean three models, in rows 1 to 3.
        QCOMPARE(table->rowCount(), 4);
        QCOMPARE(table->cellText(1, 0), QStringLiteral("GPT-3.5 Turbo"));
        QCOMPARE(table->cellText(3, 0), QStringLiteral("GPT-4o"));
    }

    // Subscribing asks first, with the plan, its price and the balance after;
    // going back charges nothing; the confirmation charges once and the dialog
    // says until when the plan runs.
    void subscribingAsksFirstAndSaysWhatHappened()
    {
        // The expired plan is what brings up the subscribe button, and starting from rate-start
        // makes the later change to the standard plan visible on the page.
        stage({{"balance", 1000.0}, {"expire_at", isoIn(-60)}, {"rate_id", "rate-start"}});
        openScreen();
        VeskSubscriptionView *view = settledBalance();
        QVERIFY(view);
        auto *subscribe = shown(view)->findChild<QPushButton *>(QStringLiteral("subscribeButton"));
        QVERIFY(subscribe);
        subscribe->click();

        QTRY_VERIFY_WITH_TIMEOUT(inDialog<RateSelection>(), kWaitMs);
        RateSelection *selection = inDialog<RateSelection>();
        settle(selection->plans());
        // Checked before the test's own api_->rates() below, which would be recorded as the last
        // request and hide what the dialog asked for.
        QCOMPARE(lastRequestField("path"), QStringLiteral("/user/rates"));
        const ApiBillingRates rates = test::await(api_->rates());
        QList<QWidget *> cards;
        for (auto *card : selection->findChildren<QWidget *>(QStringLiteral("rateCard")))
            cards.append(card);
        QCOMPARE(cards.size(), rates.data().size());
        QCOMPARE(cards[1]->property("rateId").toString(), QStringLiteral("rate-standard"));
        const ApiRatePlan standard = rates.data()[1];
        // A condition for the rest of the test: a plan dearer than the balance has a disabled
        // card, and the click below would do nothing. Index 1 means this same plan for the cards,
        // the rates and the buttons.
        QVERIFY(standard.price() <= 1000.0);

        // A click anywhere on the card asks; nothing is sent yet.
        QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY_WITH_TIMEOUT(selection->findChild<QWidget *>(QStringLiteral("confirmation")), kWaitMs);
        // Searches on every call because the dialog swaps its content between list, question and
        // outcome. A label that exists but is hidden counts as missing.
        const auto lineOf = [selection](const char *name) {
            auto *label = selection->findChild<QLabel *>(QString::fromLatin1(name));
            return label && label->isVisible() ? label->text() : QStringLiteral("<none>");
        };
        QCOMPARE(lineOf("confirmQuestion"), t(QStringLiteral("billing.confirmQuestion")).arg(standard.name()));
        QCOMPARE(lineOf("confirmPrice"),
                 t(QStringLiteral("billing.confirmPrice")).arg(moneyText(standard.price())).arg(standard.duration()));
        // The standard plan costs 990, so the line must name 1000 now and 10 afterwards.
        QCOMPARE(lineOf("confirmBalanceAfter"), t(QStringLiteral("billing.confirmBalanceAfter"))
                                                    .arg(moneyText(1000.0), moneyText(1000.0 - standard.price())));
        QCOMPARE(lastRequestField("path"), QStringLiteral("/user/rates"));

        // Cancel: back to the list, nothing charged, nothing asked of the back-end.
        selection->findChild<QPushButton *>(QStringLiteral("cancelSubscribe"))->click();
        // The list is not there while the question is shown, so the test waits for plans() to be
        // non-null before it settles the view.
        QTRY_VERIFY_WITH_TIMEOUT(selection->plans(), kWaitMs);
        settle(selection->plans());
        QVERIFY(!selection->choice());
        QCOMPARE(test::await(api_->userService()).balance(), 1000.0);

        // Asked again and confirmed: subscribed once, and said so.
        auto *again = selection->plans()->findChildren<QPushButton *>(QStringLiteral("subscribeRate")).at(1);
        again->click();
        QTRY_VERIFY_WITH_TIMEOUT(selection->findChild<QPushButton *>(QStringLiteral("confirmSubscribe")), kWaitMs);
        auto *confirm = selection->findChild<QPushButton *>(QStringLiteral("confirmSubscribe"));
        QCOMPARE(confirm->text(), t(QStringLiteral("billing.confirmSubscribe")).arg(moneyText(standard.price())));
        confirm->click();
        QTRY_VERIFY_WITH_TIMEOUT(selection->outcome().has_value(), kWaitMs);
        const UserApiService record = test::await(api_->userService());
        // The balance comes from the back-end, not from the dialog. Exactly one price is gone,
        // 1000 - 990 = 10, which rules out a missing charge as well as a double one.
        QCOMPARE(record.balance(), 1000.0 - standard.price());
        QVERIFY(!record.isExpired());
        QCOMPARE(*selection->outcome(), t(QStringLiteral("billing.subscribed"))
                                            .arg(record.rate().name(), dateText(record.expireAt()),
                                                 moneyText(record.balance())));
        QTRY_COMPARE_WITH_TIMEOUT(lineOf("outcomeLine"), *selection->outcome(), kWaitMs);
        QVERIFY(dialog()); // it stays to be read

        // The page behind has read the record again meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(textNamed(currentTab<VeskSubscriptionView>(), QStringLiteral("ratePlan")),
                                  QStringLiteral("Стандарт"), kWaitMs);
        selection->findChild<QPushButton *>(QStringLiteral("doneButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog(), kWaitMs);
        view = settledBalance();
        QVERIFY(!shown(view)->findChild<QPushButton *>(QStringLiteral("subscribeButton")));
        QCOMPARE(textNamed(view, QStringLiteral("balance")), numberText(record.balance()));
        QCOMPARE(textNamed(view, QStringLiteral("expireAt")), dateText(record.expireAt()));
    }

    // Plans the balance cannot pay say why and take no click; one that the
    // back-end refuses all the same (the balance fell meanwhile) is told in
    // Russian, wrapped, above the list.
    void plansTheBalanceCannotPayCannotBeChosen()
    {
        // The balance of 100 and the expired plan are both needed: the first puts some plans out
        // of reach, the second brings up the button that opens the list.
        stage({{"balance", 100.0}, {"expire_at", isoIn(-60)}, {"rate_id", "rate-start"}});
        openScreen();
        VeskSubscriptionView *view = settledBalance();
        QVERIFY(view);
        shown(view)->findChild<QPushButton *>(QStringLiteral("subscribeButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(inDialog<RateSelection>(), kWaitMs);
        RateSelection *selection = inDialog<RateSelection>();
        settle(selection->plans());
        const ApiBillingRates rates = test::await(api_->rates());
        const auto cards = selection->plans()->findChildren<QWidget *>(QStringLiteral("rateCard"));
        QCOMPARE(cards.size(), rates.data().size());
        int unaffordable = 0;
        // Card i belongs to plan i, because the dialog lists the plans in the order the back-end
        // gives them.
        for (qsizetype i = 0; i < cards.size(); ++i) {
            const ApiRatePlan &plan = rates.data()[i];
            const bool affordable = plan.price() <= 100.0;
            QCOMPARE(cards[i]->property("affordable").toBool(), affordable);
            QCOMPARE(cards[i]->isEnabled(), affordable);
            auto *why = cards[i]->findChild<QLabel *>(QStringLiteral("cannotAfford"));
            QCOMPARE(why != nullptr, !affordable);
            if (!affordable) {
                ++unaffordable;
                QCOMPARE(why->text(), *unaffordableText(plan, 100.0));
                QVERIFY(why->wordWrap());
                QVERIFY(!cards[i]->findChild<QPushButton *>(QStringLiteral("subscribeRate"))->isEnabled());
            }
        }
        // Without at least one plan out of reach the loop above would prove nothing, and find_if
        // below would return the end, making dear an index past the last card.
        QVERIFY(unaffordable > 0);
        // A click on a plan out of reach does nothing at all.
        const qsizetype dear = std::distance(rates.data().begin(),
                                             std::find_if(rates.data().begin(), rates.data().end(),
                                                          [](const ApiRatePlan &p) { return p.price() > 100.0; }));
        QTest::mouseClick(cards[dear], Qt::LeftButton, {}, QPoint(5, 5));
        // The click tests the disabled card; the direct call tests that choose() itself turns the
        // plan down, whichever way it is reached.
        selection->choose(rates.data()[dear]);
        QVERIFY(!selection->choice());
        QVERIFY(!selection->findChild<QWidget *>(QStringLiteral("confirmation")));
        // That something is not sent cannot be polled for, so a stray request gets a moment to
        // arrive before the check. The path is read before userService(), which would overwrite
        // it.
        QTest::qWait(200);
        QVERIFY(lastRequestField("path") != QStringLiteral("/user/subscribe"));
        QCOMPARE(test::await(api_->userService()).balance(), 100.0);

        // The dialog judged by a balance of 1000; the back-end has 100 by now.
        selection->setBalance(1000.0);
        selection->choose(rates.data()[dear]);
        QTRY_VERIFY_WITH_TIMEOUT(selection->findChild<QPushButton *>(QStringLiteral("confirmSubscribe")), kWaitMs);
        // A QPointer turns null when the old list is deleted. A plain pointer could dangle, and a
        // new list allocated at the same address would look like the old one.
        const QPointer<AsyncView> firstList = selection->plans();
        selection->findChild<QPushButton *>(QStringLiteral("confirmSubscribe"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(selection->error().has_value(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!selection->isLoading(), kWaitMs);
        QCOMPARE(*selection->error(), t(QStringLiteral("billingFailure.insufficientFunds")));
        QVERIFY(dialog());
        auto *line = selection->findChild<QLabel *>(QStringLiteral("errorLine"));
        QVERIFY(line && line->isVisible() && line->wordWrap());
        QCOMPARE(line->text(), *selection->error());
        // The list stands under it again, asked for anew; nothing was charged.
        QTRY_VERIFY_WITH_TIMEOUT(selection->plans() && selection->plans() != firstList.data(), kWaitMs);
        settle(selection->plans());
        QCOMPARE(lastRequestField("path"), QStringLiteral("/user/rates"));
        QCOMPARE(test::await(api_->userService()).balance(), 100.0);

        // The visible close button closes it; the balance tab asks again.
        auto *close = dialog()->findChild<QPushButton *>(QStringLiteral("closeDialog"));
        QVERIFY(close && close->isVisible());
        QCOMPARE(close->text(), t(QStringLiteral("dismiss")));
        close->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(lastRequestField("path"), QStringLiteral("/user/service"), kWaitMs);
    }

    // Escape closes either dialog at any step, and a question left that way
    // charges nothing.
    void escapeLeavesTheQuestionWithNothingCharged()
    {
        stage({{"balance", 1000.0}, {"expire_at", isoIn(-60)}, {"rate_id", "rate-start"}});
        openScreen();
        VeskSubscriptionView *view = settledBalance();
        QVERIFY(view);
        shown(view)->findChild<QPushButton *>(QStringLiteral("subscribeButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(inDialog<RateSelection>(), kWaitMs);
        RateSelection *selection = inDialog<RateSelection>();
        settle(selection->plans());
        selection->plans()->findChildren<QPushButton *>(QStringLiteral("subscribeRate")).at(1)->click();
        QTRY_VERIFY_WITH_TIMEOUT(selection->findChild<QPushButton *>(QStringLiteral("confirmSubscribe")), kWaitMs);
        // From the focused confirm button, as a person presses it.
        auto *confirm = selection->findChild<QPushButton *>(QStringLiteral("confirmSubscribe"));
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog(), kWaitMs);
        // Leaves time for a subscription sent by mistake to reach the back-end before the record
        // is read.
        QTest::qWait(200);
        const UserApiService record = test::await(api_->userService());
        QCOMPARE(record.balance(), 1000.0);
        QVERIFY(record.isExpired());

        shown(settledBalance())->findChild<QPushButton *>(QStringLiteral("topUpButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(inDialog<VeskOnPayOrder>(), kWaitMs);
        QVERIFY(dialog()->findChild<QPushButton *>(QStringLiteral("closeDialog")));
        // The key goes to the line edit inside the dialog, so this also shows that the field does
        // not keep Escape to itself.
        QTest::keyClick(inDialog<VeskOnPayOrder>()->amountField()->lineEdit(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog(), kWaitMs);
    }

    void aTopUpIsPaidInTheBrowserAndShowsOnActivation()
    {
        // The plan runs for another day, so only the balance matters here: 10 now, and 210 after
        // the default top-up of 200.
        stage({{"balance", 10.0}, {"expire_at", isoIn(86400)}, {"rate_id", "rate-start"}});
        openScreen();
        VeskSubscriptionView *view = settledBalance();
        QVERIFY(view);
        shown(view)->findChild<QPushButton *>(QStringLiteral("topUpButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(inDialog<VeskOnPayOrder>(), kWaitMs);
        VeskOnPayOrder *order = inDialog<VeskOnPayOrder>();
        QCOMPARE(order->amountField()->text(), QStringLiteral("200"));
        order->findChild<LoadingButton *>(QStringLiteral("createBill"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(order->payOrder().has_value(), kWaitMs);
        // Compared as text, so the order of the members and the form of the amount, 200.0 and not
        // 200, are part of the check.
        QCOMPARE(lastRequestField("body"), QString::fromUtf8(R"({"amount":200.0,"gateway":"onpay","platform":"macos"})"));
        auto *go = order->findChild<QPushButton *>(QStringLiteral("goToPayment"));
        QTRY_VERIFY(go && go->isVisible());

        // No browser: the payment view says so, and the button stays.
        browserWorks_ = false;
        go->click();
        // The handler records the URL before it answers, so a refused launch counts too. The click
        // needs no wait: the handler has run by the time click() returns.
        QCOMPARE(opened_.size(), 1);
        const QString launchError = order->error().value_or(QString());
        QCOMPARE(launchError, t(QStringLiteral("pay.browserFailed")));
        QVERIFY(!order->outcome());
        const auto lines = order->findChildren<QLabel *>(QStringLiteral("errorLine"));
        // The dialog can hold several labels with this name, one per view, so it is enough that a
        // visible one carries the message.
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [&](QLabel *l) { return l->isVisible() && l->text() == launchError && l->wordWrap(); }));

        browserWorks_ = true;
        // Pressing the same button again is the retry: it has to clear the error of the first
        // attempt and open the page without a new order.
        go->click();
        QCOMPARE(opened_.size(), 2);
        QVERIFY(!order->error());
        QCOMPARE(order->outcome().value_or(QString()), t(QStringLiteral("pay.pageOpened")));
        auto *outcome = order->findChild<QLabel *>(QStringLiteral("outcomeLine"));
        QVERIFY(outcome && outcome->isVisible() && outcome->wordWrap());
        QCOMPARE(outcome->text(), t(QStringLiteral("pay.pageOpened")));
        const QUrl url = opened_.last();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.path(), QStringLiteral("/pay/") + AppConfig::instance().paymentForm);
        const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        QStringList keys;
        for (const auto &[key, value] : items)
            keys.append(key);
        // queryItems() keeps the order of the URL, so this pins the order of the parameters as
        // well as their names.
        QCOMPARE(keys, (QStringList{QStringLiteral("price_final"), QStringLiteral("user_email"),
                                    QStringLiteral("pay_mode"), QStringLiteral("pay_for"), QStringLiteral("price"),
                                    QStringLiteral("currency"), QStringLiteral("note")}));
        const auto value = [&](const char *key) { return QUrlQuery(url).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded); };
        QCOMPARE(value("price"), QStringLiteral("200.0"));
        QCOMPARE(value("user_email"), order->payOrder()->userEmail());
        QCOMPARE(value("pay_for"), order->payOrder()->uid());
        // QUrlQuery does not decode a plus sign as a space, so a note encoded either way is
        // brought to the same text before the comparison.
        QCOMPARE(value("note").replace(QLatin1Char('+'), QLatin1Char(' ')),
                 QStringLiteral("Пополнение счета Lirna на 200.0 руб"));

        // The payment page, trusted through the stack's own certificate only.
        QNetworkAccessManager network;
        QNetworkRequest request(url);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The certificate lies in the same directory as the file VESK_CONFIG names. The TLS
        // settings go on this one request, so the application's defaults stay as they are.
        const QString cert = QFileInfo(qEnvironmentVariable("VESK_CONFIG")).dir().filePath(QStringLiteral("tls-cert.pem"));
        tls.setCaCertificates(QSslCertificate::fromPath(cert));
        request.setSslConfiguration(tls);
        std::unique_ptr<QNetworkReply> page(network.get(request));
        QTRY_VERIFY_WITH_TIMEOUT(page->isFinished(), kWaitMs);
        QCOMPARE(page->error(), QNetworkReply::NoError);
        // Fetching this page is what pays the order here: nothing else happens before the balance
        // is expected to rise.
        QVERIFY(QString::fromUtf8(page->readAll()).contains(QStringLiteral("Оплата прошла")));

        // Back from the browser: the application is active again. (The
        // offscreen platform never leaves the active state, so the test
        // delivers the platform's notification itself.)
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        // The staged 10 plus the paid 200, read by the page itself after the activation signal.
        QTRY_COMPARE_WITH_TIMEOUT(textNamed(currentTab<VeskSubscriptionView>(), QStringLiteral("balance")),
                                  QStringLiteral("210.0"), kWaitMs);
        QVERIFY(dialog()); // the dialog stays until the person closes it
        // ...and says what the balance is now.
        QTRY_COMPARE_WITH_TIMEOUT(order->outcome().value_or(QString()),
                                  t(QStringLiteral("pay.balanceNow")).arg(moneyText(210.0)), kWaitMs);
        QCOMPARE(outcome->text(), *order->outcome());

        // Another tab on screen: activation asks nothing.
        QTest::keyClick(dialog(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog(), kWaitMs);
        screen_->selectTab(VeskBalanceScreen::ratesTab);
        settle(currentTab<VeskBillingRates>()->asyncView());
        // Going inactive first makes this a real return to the application. If the hidden balance
        // tab reloaded, the last path would become /user/service; it has to stay at the rates
        // tab's request.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QTest::qWait(200);
        QCOMPARE(lastRequestField("path"), QStringLiteral("/user/rates"));
    }

    // The form takes whole roubles from 1 to 1,000,000 typed as digits;
    // anything else, 0 included, is refused with the range before any request.
    void theAmountIsCheckedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // the body's amount; empty: nothing is sent
        // The limits are tested from both sides: 1 and 1000000 pass, 0 and 1000001 do not. Text
        // that a number parser might accept, such as 1e3 or 12.5, is refused because only whole
        // numbers in plain digits count.
        QTest::newRow("plain") << "150" << "150.0";
        QTest::newRow("spaces around") << " 150 " << "150.0";
        QTest::newRow("least") << "1" << "1.0";
        QTest::newRow("most") << "1000000" << "1000000.0";
        QTest::newRow("zero") << "0" << "";
        QTest::newRow("over the most") << "1000001" << "";
        QTest::newRow("negative") << "-5" << "";
        QTest::newRow("fraction") << "12.5" << "";
        QTest::newRow("decimal comma") << "150,5" << "";
        QTest::newRow("exponent") << "1e3" << "";
        QTest::newRow("not a number") << "NaN" << "";
        QTest::newRow("letters") << "sto" << "";
        QTest::newRow("empty") << "" << "";
    }
    void theAmountIsCheckedBeforeAnyRequest()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        openScreen();
        VeskSubscriptionView *view = settledBalance();
        QVERIFY(view);
        shown(view)->findChild<QPushButton *>(QStringLiteral("topUpButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(inDialog<VeskOnPayOrder>(), kWaitMs);
        VeskOnPayOrder *order = inDialog<VeskOnPayOrder>();
        QLineEdit *edit = order->amountField()->lineEdit();
        // The field opens with 200 in it, so it is emptied first. The comparison after typing
        // shows that the field keeps every character; if it filtered input, the rows with letters
        // or signs would test some other text.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), typed);
        order->findChild<LoadingButton *>(QStringLiteral("createBill"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!order->isLoading(), kWaitMs);

        if (sent.isEmpty()) {
            QTest::qWait(200);
            // The last request is still the one the page made while loading, so no order went out.
            // The complaint belongs to the field, which is why the form's own error() stays empty
            // below.
            QCOMPARE(lastRequestField("path"), QStringLiteral("/user/service"));
            QVERIFY(!order->payOrder());
            QCOMPARE(order->amountField()->errorText(), topUpAmountRule());
            QVERIFY(!order->error());
        } else {
            // Parsing and dumping evens out whitespace, while ordered_json keeps the members in
            // the order they were sent. For the row " 150 " the body must carry 150.0.
            const Json body = Json::parse(lastRequest()["body"].get<std::string>());
            QCOMPARE(QString::fromStdString(body.dump()),
                     QStringLiteral(R"({"amount":%1,"gateway":"onpay","platform":"macos"})").arg(sent));
            QTRY_VERIFY_WITH_TIMEOUT(order->payOrder().has_value(), kWaitMs);
            QVERIFY(!order->error());
            QVERIFY(order->amountField()->errorText().isEmpty());
        }
    }

    void theTransactionsTabListsTheLast30Days()
    {
        openScreen();
        // Lets the balance load finish before the tab changes; otherwise its request could be
        // recorded after the one of the transactions tab.
        settledBalance();
        screen_->selectTab(VeskBalanceScreen::detailsTab);
        auto *tab = currentTab<VeskBillingTransactions>();
        QVERIFY(tab);
        settle(tab->asyncView());
        const Json sent = lastRequest();
        QCOMPARE(QString::fromStdString(sent["path"].get<std::string>()), QStringLiteral("/user/transactions"));
        const Json body = Json::parse(sent["body"].get<std::string>());
        const QString since = QString::fromStdString(body["since"].get<std::string>());
        const QString till = QString::fromStdString(body["till"].get<std::string>());
        // Local date-times without a zone, 30 x 24 hours apart.
        QVERIFY2(!since.endsWith(QLatin1Char('Z')) && !till.endsWith(QLatin1Char('Z')), qPrintable(since));
        const qint64 span = iso8601::parseStrict(since).dateTime.secsTo(iso8601::parseStrict(till).dateTime);
        // Thirty times 24 hours is 2,592,000 seconds; one second more is accepted, as the two ends
        // need not fall in the same second.
        QVERIFY2(span >= VeskBillingTransactions::kWindowSeconds && span <= VeskBillingTransactions::kWindowSeconds + 1,
                 qPrintable(QString::number(span)));

        auto *list = tab->findChild<QListView *>(QStringLiteral("transactionList"));
        QVERIFY(list);
        // Asks for the very window the tab sent, so both lists cover the same transactions. A
        // window worked out anew would lie slightly later.
        const ApiBillingTransactions expected = test::await(api_->transactions(
            iso8601::parseStrict(since).dateTime, iso8601::parseStrict(till).dateTime));
        QAbstractItemModel *model = list->model();
        QCOMPARE(model->rowCount(), int(expected.data().size()));
        // Keeps the loop below from passing on an empty list without checking anything.
        QVERIFY(model->rowCount() > 0);
        for (int row = 0; row < model->rowCount(); ++row) {
            const Json &element = expected.data()[std::size_t(row)];
            const QModelIndex index = model->index(row, 0);
            QCOMPARE(index.data().toString(), numberText(element["amount"].get<double>()));
            const QString detail = index.data(TransactionListModel::DetailRole).toString();
            const QString base = QString::fromStdString(element["created_at"].get<std::string>()) + QStringLiteral(", ") +
                                 t(QString::fromStdString(element["type"].get<std::string>()));
            // A row is the time and the translated type, optionally followed by more after a
            // middle dot. Any other tail fails.
            QVERIFY2(detail == base || detail.startsWith(base + QStringLiteral(" · ")), qPrintable(detail));
            // A reply's row names the model it was charged as, when the back-end says.
            if (element.contains("model") && element["model"].is_string())
                QVERIFY2(detail.contains(QString::fromStdString(element["model"].get<std::string>())), qPrintable(detail));
            // Every type the devserver sends has a text of its own.
            QVERIFY(index.data(TransactionListModel::DetailRole).toString() !=
                    QString::fromStdString(element["created_at"].get<std::string>() + ", " + element["type"].get<std::string>()));
        }
    }

    void theRatesTabListsEveryPlanAndModelInOrder()
    {
        openScreen();
        settledBalance();
        screen_->selectTab(VeskBalanceScreen::ratesTab);
        auto *tab = currentTab<VeskBillingRates>();
        QVERIFY(tab);
        settle(tab->asyncView());
        QCOMPARE(textNamed(tab, QStringLiteral("billingRules")), t(QStringLiteral("billing.billingRules")));
        const ApiBillingRates rates = test::await(api_->rates());
        QStringList names;
        QStringList prices;
        for (const ApiRatePlan &plan : rates.data()) {
            names.append(plan.name());
            // For the standard plan this gives "990.0 RUB за 30 дней".
            prices.append(numberText(plan.price()) + QLatin1Char(' ') + plan.currency() + QStringLiteral(" за ") +
                          QString::number(plan.duration()) + QStringLiteral(" дней"));
        }
        QCOMPARE(textsNamed(tab, QStringLiteral("planName")), names);
        QCOMPARE(textsNamed(tab, QStringLiteral("planPrice")), prices);
        const auto tables = tab->findChildren<RateTableWidget *>();
        QCOMPARE(tables.size(), rates.data().size());
        for (qsizetype i = 0; i < tables.size(); ++i) {
            const QList<ApiGptModel> &models = rates.data()[i].models();
            // One row more than there are models, for the header; hence model m is in row m + 1
            // below.
            QCOMPARE(tables[i]->rowCount(), int(models.size()) + 1);
            for (qsizetype m = 0; m < models.size(); ++m) {
                QCOMPARE(tables[i]->cellText(int(m) + 1, 0), models[m].name());
                // A plan's model may come without a comment, and its cell is then empty.
                QCOMPARE(tables[i]->cellText(int(m) + 1, 4), models[m].comment().value_or(QString()));
            }
        }
    }

    void aFailingBackEndShowsTheBillingErrorBoxes()
    {
        // Three faults for three tabs: the balance, transactions and rates views each use one up
        // with their first load, and the fourth request is answered normally. Set before the page
        // opens, since its first load has to meet the fault.
        hook("POST", QStringLiteral("/__test/fault"), {{"fault", "status_500"}, {"times", 3}});
        openScreen();
        // Reads the text of the error box on show. Any other content gives a marker text, so a tab
        // that loaded after all fails with a clear message.
        const auto errorOf = [](AsyncView *view) {
            auto *box = qobject_cast<ErrorView *>(view->current());
            return box ? box->text() : QStringLiteral("<no error box>");
        };
        // A Russian line with what to do; the raw answer stays off the screen.
        const QString expected = t(QStringLiteral("billingFailure.serverFailure"));
        VeskSubscriptionView *balance = settledBalance();
        QVERIFY(balance);
        QCOMPARE(errorOf(balance->asyncView()), expected);
        screen_->selectTab(VeskBalanceScreen::detailsTab);
        auto *transactions = currentTab<VeskBillingTransactions>();
        settle(transactions->asyncView());
        QCOMPARE(errorOf(transactions->asyncView()), expected);
        screen_->selectTab(VeskBalanceScreen::ratesTab);
        auto *rates = currentTab<VeskBillingRates>();
        settle(rates->asyncView());
        QCOMPARE(errorOf(rates->asyncView()), expected);

        // The fault is spent: the next visit of a tab asks again and shows the content.
        screen_->selectTab(VeskBalanceScreen::balanceTab);
        balance = settledBalance();
        QCOMPARE(balance->asyncView()->phase(), AsyncView::Phase::content);
    }

    void aDialogClosedWhileItsOrderIsPendingDropsTheAnswer()
    {
        openScreen();
        VeskSubscriptionView *view = settledBalance();
        QVERIFY(view);
        // Set only after the balance has loaded, so the delay meets the order and not the page's
        // own request.
        hook("POST", QStringLiteral("/__test/fault"), {{"fault", "delay_headers"}, {"param", 500}});
        shown(view)->findChild<QPushButton *>(QStringLiteral("topUpButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(inDialog<VeskOnPayOrder>(), kWaitMs);
        VeskOnPayOrder *order = inDialog<VeskOnPayOrder>();
        order->findChild<LoadingButton *>(QStringLiteral("createBill"))->click();
        // Shows that the order is still under way when Escape is pressed; without this the test
        // could pass on an answer that had already arrived.
        QVERIFY(order->isLoading());
        QTest::keyClick(dialog(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog(), kWaitMs);
        // The late answer lands in nothing; the page goes on as before.
        QTest::qWait(1000);
        // The page behind must still work after the late answer: its tab is in place, settled, and
        // shows content and not an error.
        settle(currentTab<VeskSubscriptionView>()->asyncView());
        QCOMPARE(currentTab<VeskSubscriptionView>()->asyncView()->phase(), AsyncView::Phase::content);
    }
};

// Supplies main() with a QApplication, which the widgets and the theme need. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(BillingE2eTest)
#include "billing_e2e_test.moc"
