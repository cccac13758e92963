// Scenes of the billing page: every tab with content, while loading and
// failing, and the top-up and subscribe dialogs in each of their states.
// The real widgets talk HTTP to a small canned back-end in this process, so
// the pictures do not depend on a running stack.

#include "platform/host/host.h"
#include "platform/plugins/plugins.h"
#include "platform/widgets/async_view.h"
#include "platform/widgets/loading_button.h"
#include "platform/widgets/outlined_text_field.h"
#include "scene_registry.h"
#include "tests/support/received_request.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_app_utils/core/iso8601.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/widgets/balance/balance_screen.h"
#include "vesk_gpt_desktop/widgets/balance/rate_selection.h"
#include "vesk_gpt_desktop/widgets/balance/rates_details.h"
#include "vesk_gpt_desktop/widgets/balance/subscription_view.h"
#include "vesk_gpt_desktop/widgets/balance/transactions.h"
#include "vesk_gpt_desktop/widgets/payments/onpay_order.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

using namespace vesk;
using Json = nlohmann::ordered_json;

namespace {

// What the canned back-end answers on a path; a hanging answer never comes.
struct Answer {
    int status = 200;
    QByteArray body;
    // serve() then neither writes nor closes the socket, so the client's request stays in flight
    // and its view keeps showing that it is loading.
    bool hang = false;
};

// An HTTP server on the loopback address, shared by the scenes of the process. A scene first calls
// reset(), then changes single entries of `answers`, and only then builds its page, so that the
// first request already meets the changed answer. Replies depend on the request path alone:
// method, headers and body are not looked at, and nothing a request sends changes a later answer.
class CannedBackEnd : public QObject {
public:
    // Made on first use and never deleted, so its sockets are not torn down during static
    // destruction, after the application object is gone. It serves through signals, so it answers
    // only while the event loop runs.
    static CannedBackEnd &instance()
    {
        static auto *backEnd = new CannedBackEnd;
        return *backEnd;
    }

    // The port is picked by the system at listen time and differs between runs, so the address has
    // to be asked for here.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    // Keyed by the request target exactly as it stands in the request line; a query string would
    // be part of the key. A path without an entry gets 404 with an empty object.
    QHash<QString, Answer> answers;

    // The usual answers of a person on the "Стандарт" plan.
    void reset(bool expired)
    {
        // The object outlives a scene, so a hanging or failing answer left by the previous scene
        // must go before the usual ones are put in.
        answers.clear();
        answers[QStringLiteral("/user/service")] = {200, QByteArray::fromStdString(service(expired).dump())};
        answers[QStringLiteral("/user/rates")] = {200, QByteArray::fromStdString(rates().dump())};
        answers[QStringLiteral("/user/transactions")] = {200, QByteArray::fromStdString(transactions().dump())};
        answers[QStringLiteral("/user/subscribe")] = {200, QByteArrayLiteral("{}")};
        // The amount is fixed: the reply says 200.0 whatever the form sent.
        answers[QStringLiteral("/user/create_pay_order")] = {
            200,
            QByteArrayLiteral(R"({"uid":"ord-5c1e9a","user_email":"anna@example.com","amount":200.0,"sign":null})")};
    }

    static Json model(const char *uid, const char *name, double in, double out, int tokens, const char *comment)
    {
        Json m = {{"uid", uid},     {"gpt_uid", uid},   {"name", name},
                  {"in_price", in}, {"out_price", out}, {"max_tokens", tokens}};
        // A null comment leaves the key out altogether, so the plans hold models both with and
        // without a description.
        if (comment)
            m["comment"] = comment;
        return m;
    }
    static Json standard()
    {
        // A braced list whose items are all pairs starting with a string becomes a JSON object, so
        // "models" is an object with the keys a, b and c, not an array. The ordered JSON type
        // keeps them in this order.
        return {{"uid", "rate-standard"},
                {"name", "Стандарт"},
                {"price", 990.0},
                {"currency", "RUB"},
                {"duration", 30},
                {"models",
                 {{"a", model("m1", "GPT-3.5 Turbo", 0.1, 0.15, 4096, nullptr)},
                  {"b", model("m2", "GPT-4o mini", 0.25, 1.0, 16384, "Хороший баланс цены и качества")},
                  {"c", model("m3", "GPT-4o", 2.5, 10.0, 4096,
                              "Сложные задачи, анализ длинных текстов и таблиц, программный код и переводы")}}}};
    }
    static Json service(bool expired)
    {
        // Counted from the present moment, so the subscription is three days over or has 27 days
        // left on whatever day the scenes run. A fixed date would turn the active scenes into
        // expired ones in time.
        const QDateTime expiry = QDateTime::currentDateTimeUtc().addDays(expired ? -3 : 27);
        return {{"api_key", "uid-anna"},
                {"balance", 1234.5},
                {"rate", standard()},
                {"created_at", "2024-01-10T08:00:00.000Z"},
                {"expire_at", iso8601::format(expiry).toStdString()}};
    }
    static Json rates()
    {
        Json start = {{"uid", "rate-start"},
                      {"name", "Старт"},
                      {"price", 490.0},
                      {"currency", "RUB"},
                      {"duration", 30},
                      {"models",
                       {{"x", model("s1", "GPT-3.5 Turbo", 0.15, 0.2, 4096, "Быстрые ответы на повседневные вопросы")},
                        {"y", model("s2", "GPT-4o mini", 0.3, 1.2, 16384, nullptr)}}}};
        // The plan without models: "models" is still there, as an explicit empty object.
        Json pro = {{"uid", "rate-pro-quarter"},
                    {"name", "Профи на 3 месяца"},
                    {"price", 6690.0},
                    {"currency", "RUB"},
                    {"duration", 90},
                    {"models", Json::object()}};
        // Three objects in braces make an array, unlike the name and value pairs around them. The
        // middle one is the same standard() plan that service() names as the person's own, so the
        // current plan is among those offered.
        return {{"data", {start, standard(), pro}}};
    }
    static Json transactions()
    {
        Json data = Json::array();
        // `amount` is a Json and not a double so that 200.0 and 200 stay different: the first is
        // stored as a floating-point number, the second as an integer. The chat_usage row must
        // stay first, because the model and token counts are written into data[0] after the loop.
        const struct {
            Json amount;
            const char *at;
            const char *type;
        } rows[] = {
            {-37.5, "2026-12-14T18:02:11.000Z", "chat_usage"},    {200.0, "2026-12-12T09:30:00.000Z", "top_up"},
            {200, "2026-12-10T12:00:00.000Z", "top_up"}, // an integer amount: this row cannot be shown
            {-990.0, "2026-12-01T00:00:05.000Z", "subscription"}, {50.0, "2026-11-28T15:45:00.000Z", "refund"},
            {100.0, "2026-11-20T10:00:00.000Z", "promo_code"},    {490.0, "2026-11-17T08:00:00.000Z", "bonus"},
        };
        for (const auto &row : rows)
            data.push_back({{"amount", row.amount}, {"created_at", row.at}, {"type", row.type}});
        // A reply's charge names its model and tokens.
        data[0]["model"] = "gpt-4o";
        data[0]["input_tokens"] = 6756;
        data[0]["output_tokens"] = 412;
        return {{"data", data}};
    }

private:
    CannedBackEnd()
    {
        // Port 0 lets the system choose a free port, so several runs on one machine do not
        // collide.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                // The socket is also the context object, so the connection ends with it and
                // serve() is not called with a deleted pointer.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            }
        });
    }

    // Runs on each readyRead, which may bring just a part of a request. The parts are gathered per
    // socket until completeRequest() accepts them; then one answer is sent and the connection
    // closed.
    void serve(QTcpSocket *socket)
    {
        // A reference into the hash: it dangles once the entry is removed below, so the path has
        // to be taken out of the buffer before that.
        QByteArray &buffer = pending_[socket];
        buffer += socket->readAll();
        if (!testing::completeRequest(buffer))
            return;
        // The second word of the request line: "GET /user/rates HTTP/1.1" gives "/user/rates".
        // With no second word the path is empty and ends in the 404 below.
        const QByteArray path = buffer.left(buffer.indexOf('\n')).split(' ').value(1);
        pending_.remove(socket);
        const Answer answer = answers.value(QString::fromLatin1(path), Answer{404, QByteArrayLiteral("{}")});
        if (answer.hang)
            return;
        // The length is counted in bytes of the encoded body, not in letters: a Cyrillic letter
        // takes two bytes in UTF-8, and a count of letters would cut the JSON short.
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) +
                           " Canned\r\n"
                           "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
        socket->write(reply);
        // Qt first sends what is still waiting to be written and closes after that, so the reply
        // is not lost. The close matches the "Connection: close" header: one request per
        // connection.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QTcpSocket *, QByteArray> pending_;
};

// Gives the API client a token without any sign-in. Its value does not matter here, as serve()
// does not look at headers.
QCoro::Task<std::optional<QString>> sceneToken() { co_return QStringLiteral("scene-token"); }

// A browser that never opens: for the payment view's error.
void useBrowser(bool works)
{
    // The registry is process-wide: the current one is used if there is one, otherwise a new one
    // is made and stays current for later scenes. Each call registers a fresh opener under the
    // same channel name, whose handler reports `works` for whatever address it is given.
    host::PluginRegistry *registry = host::PluginRegistry::current();
    if (!registry) {
        registry = new host::PluginRegistry;
        host::PluginRegistry::setCurrent(registry);
    }
    auto *opener = new plugins::UrlOpener(registry);
    opener->setHandler([works](const QUrl &) { return works; });
    registry->registrarFor(QStringLiteral("BillingScenesBrowser"))
        .addChannel(QString::fromLatin1(plugins::kUrlOpenerChannel), opener);
}

// Steps run one after another, each once its condition holds; the scene is
// ready after the last.
struct Step {
    // Asked again on each timer tick until it holds, so it must have no side effects and must cope
    // with widgets that do not exist yet.
    std::function<bool()> when;
    // Run once, in the same tick in which `when` held, so it may rely on what `when` has just
    // found without checking it again.
    std::function<void()> then;
};

// Plain pointers that own nothing. `window` is the parentless top widget handed on as the scene;
// `screen` sits inside it and is good for as long as the window lives.
struct Page {
    QWidget *window;
    VeskBalanceScreen *screen;
};

// Builds the page in a window of its own, with a fresh API client aimed at the canned back-end.
// The answers must be set up before this call, since the page may start asking for data from here
// on.
Page billingPage(VeskBalanceScreen::Tab tab)
{
    // A gateway set up as a deployment has it, whatever the machine's settings.
    AppConfig config = AppConfig::instance();
    // Just the two payment fields are replaced in the copy; the other settings stay as they were.
    // The changed configuration remains in force for the process after the scene.
    config.paymentGatewayUrl = QStringLiteral("https://secure.onpay.ru");
    config.paymentForm = QStringLiteral("vesk_shop");
    AppConfig::setInstance(config);

    auto *window = new QWidget;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto api = std::make_shared<VeskApi>(CannedBackEnd::instance().url(), [] { return sceneToken(); });
    auto *holder = new VeskApiData(api);
    layout->addWidget(holder);
    auto *screen = new VeskBalanceScreen;
    // The screen goes under the API holder before a tab is selected, so the tab's view is chosen
    // with the API already above it.
    holder->setChild(screen);
    screen->selectTab(tab);
    return {window, screen};
}

// Drives a scene by polling: every 50 ms at most one step is tried, and "sceneReady" turns true
// once the list is used up. There is no time limit here, so a condition that never holds leaves
// the scene unready for good.
QWidget *script(Page page, QList<Step> steps)
{
    QWidget *window = page.window;
    window->setProperty("sceneReady", false);
    // A child of the window, so the polling ends with the window and the captured pointer cannot
    // outlive it.
    auto *timer = new QTimer(window);
    // Shared because the list must outlive this function and be changed from within a lambda whose
    // own captures are constant.
    auto remaining = std::make_shared<QList<Step>>(std::move(steps));
    QObject::connect(timer, &QTimer::timeout, window, [window, timer, remaining] {
        // Checked before any step is tried, so readiness comes one tick after the last action and
        // its effects get a turn of the event loop. With a single step that holds at once, the
        // step runs at about 50 ms and the scene is ready at about 100 ms.
        if (remaining->isEmpty()) {
            timer->stop();
            window->setProperty("sceneReady", true);
            return;
        }
        if (remaining->first().when()) {
            // Taken off the list before it runs: should the action spin an event loop of its own,
            // a tick inside it would meet the next step and not this one again.
            const Step step = remaining->takeFirst();
            step.then();
        }
    });
    timer->start(50);
    return window;
}

// Null while the screen has no current view, or when that view holds no AsyncView.
AsyncView *tabView(VeskBalanceScreen *screen)
{
    return screen->currentView() ? screen->currentView()->findChild<AsyncView *>() : nullptr;
}

// Holds once a load has ended, whether with content or with an error, so the failing scenes use it
// too. Not loading is not enough by itself: a view that has not begun yet is not loading either,
// and the generation above 0 rules that out. The view is looked up anew on each call, since it may
// appear later.
std::function<bool()> tabSettled(VeskBalanceScreen *screen)
{
    return [screen] {
        AsyncView *view = tabView(screen);
        return view && view->generation() > 0 && !view->isLoading();
    };
}

// For scenes with a hanging answer, where tabSettled() would never hold.
std::function<bool()> tabLoading(VeskBalanceScreen *screen)
{
    return [screen] {
        AsyncView *view = tabView(screen);
        return view && view->isLoading();
    };
}

// The search starts at the overlay, so a widget of the same type in the page beneath is not taken
// by mistake. Null while no dialog is open or the dialog has no such widget.
template <typename T> T *inDialog(QWidget *window)
{
    auto *overlay = window->findChild<DialogOverlay *>();
    return overlay ? overlay->findChild<T *>() : nullptr;
}

// The balance tab's view of the page.
VeskSubscriptionView *subscriptionOf(VeskBalanceScreen *screen)
{
    // Null if another tab is current. dialogScene() opens the balance tab and waits for it to
    // settle before it calls this.
    return qobject_cast<VeskSubscriptionView *>(screen->currentView());
}

// A scene of one tab without a dialog. `adjust` changes the usual answers after the reset and
// before the page exists. Pass `settled` as false together with a hanging answer: the scene is
// then ready while the tab is still loading.
QWidget *tabScene(VeskBalanceScreen::Tab tab, bool expired, std::function<void(CannedBackEnd &)> adjust = {},
                  bool settled = true)
{
    CannedBackEnd::instance().reset(expired);
    if (adjust)
        adjust(CannedBackEnd::instance());
    Page page = billingPage(tab);
    return script(page, {{settled ? tabSettled(page.screen) : tabLoading(page.screen), [] {}}});
}

Answer failure(int status, const char *body) { return {status, QByteArray(body)}; }

using Then = std::function<QList<Step>(QWidget *window)>;

// A dialog opened from the balance tab (`expired`: over an expired
// subscription), once `open` has run and `opened` says it is up, then the
// given steps.
QWidget *dialogScene(bool expired, std::function<void(VeskSubscriptionView *)> open,
                     std::function<bool(QWidget *)> opened, std::function<void(CannedBackEnd &)> adjust, Then then)
{
    CannedBackEnd::instance().reset(expired);
    if (adjust)
        adjust(CannedBackEnd::instance());
    Page page = billingPage(VeskBalanceScreen::balanceTab);
    QWidget *window = page.window;
    // The dialog is opened only after the tab beneath has settled, so the picture does not depend
    // on which of the two loads first. The second step does nothing but hold back what follows
    // until the dialog is there.
    QList<Step> steps{{tabSettled(page.screen), [screen = page.screen, open] { open(subscriptionOf(screen)); }},
                      {[window, opened] { return opened(window); }, [] {}}};
    // Called now, while the dialog does not exist yet. It may only build steps; the widgets have
    // to be looked up inside them, through the window.
    if (then)
        steps.append(then(window));
    return script(page, steps);
}

// The top-up dialog over the balance tab, then the given steps.
QWidget *topUpScene(std::function<void(CannedBackEnd &)> adjust, Then then = {})
{
    // Over an active subscription, unlike the subscribe dialog, which is opened over an expired
    // one.
    return dialogScene(
        false, [](VeskSubscriptionView *view) { view->startTopUp(); },
        [](QWidget *window) { return inDialog<VeskOnPayOrder>(window) != nullptr; }, std::move(adjust),
        std::move(then));
}

QWidget *subscribeScene(std::function<void(CannedBackEnd &)> adjust, Then then = {})
{
    return dialogScene(
        true, [](VeskSubscriptionView *view) { view->startSubscribe(); },
        [](QWidget *window) { return inDialog<RateSelection>(window) != nullptr; }, std::move(adjust), std::move(then));
}

std::function<bool()> plansSettled(QWidget *window)
{
    // The dialog's counterpart of tabSettled(): it also holds after a failed load, and is false
    // while the dialog or its list of plans is missing.
    return [window] {
        RateSelection *selection = inDialog<RateSelection>(window);
        return selection && selection->plans() && selection->plans()->generation() > 0 &&
               !selection->plans()->isLoading();
    };
}

std::function<void()> pickSecondPlan(QWidget *window)
{
    return [window] {
        RateSelection *selection = inDialog<RateSelection>(window);
        // Index 1 must exist, so this may only follow plansSettled() with at least two plans
        // listed. The click goes through the real button, as a person's would.
        selection->findChildren<QPushButton *>(QStringLiteral("subscribeRate")).at(1)->click();
    };
}

// True once the question is shown, told by its confirm button being there.
std::function<bool()> asking(QWidget *window)
{
    return [window] {
        RateSelection *selection = inDialog<RateSelection>(window);
        return selection && selection->findChild<QPushButton *>(QStringLiteral("confirmSubscribe"));
    };
}

// Nothing is checked for null here: use it in a step whose condition is asking().
std::function<void()> confirm(QWidget *window)
{
    return [window] {
        inDialog<RateSelection>(window)->findChild<QPushButton *>(QStringLiteral("confirmSubscribe"))->click();
    };
}

VeskOnPayOrder *orderOf(QWidget *window) { return inDialog<VeskOnPayOrder>(window); }

Step createOrder(QWidget *window)
{
    // No waiting needed: topUpScene() puts these steps after the one that has seen the dialog
    // open. The call just starts the order; a following step has to wait for payOrder() or
    // error().
    return {[] { return true; }, [window] { orderOf(window)->createPayOrder(); }};
}

} // namespace

constexpr int kWidth = 1000;
constexpr int kHeight = 760;

// ---- the tabs ------------------------------------------------------------------------

VESK_SCENE("billing_balance_expired", kWidth, kHeight, [] { return tabScene(VeskBalanceScreen::balanceTab, true); });
VESK_SCENE("billing_balance_active", kWidth, kHeight, [] { return tabScene(VeskBalanceScreen::balanceTab, false); });
VESK_SCENE("billing_balance_narrow", 520, kHeight, [] { return tabScene(VeskBalanceScreen::balanceTab, true); });
VESK_SCENE("billing_balance_loading", kWidth, kHeight, [] {
    // The hanging answer and the final `false` belong together: with the default the scene would
    // wait for a load that never ends.
    return tabScene(
        VeskBalanceScreen::balanceTab, false,
        [](CannedBackEnd &b) { b.answers[QStringLiteral("/user/service")].hang = true; }, false);
});
VESK_SCENE("billing_balance_error", kWidth, kHeight, [] {
    return tabScene(VeskBalanceScreen::balanceTab, false, [](CannedBackEnd &b) {
        b.answers[QStringLiteral("/user/service")] = failure(
            500, R"({"error":"internal","message":"the database is locked"})");
    });
});
VESK_SCENE("billing_transactions", kWidth, kHeight, [] { return tabScene(VeskBalanceScreen::detailsTab, false); });
VESK_SCENE("billing_transactions_error", kWidth, kHeight, [] {
    return tabScene(VeskBalanceScreen::detailsTab, false, [](CannedBackEnd &b) {
        b.answers[QStringLiteral("/user/transactions")] = failure(
            400, R"({"error":"bad_request","message":"since and till must be ISO 8601 date-times"})");
    });
});
VESK_SCENE("billing_rates", kWidth, kHeight, [] { return tabScene(VeskBalanceScreen::ratesTab, false); });
VESK_SCENE("billing_rates_error", kWidth, kHeight, [] {
    return tabScene(VeskBalanceScreen::ratesTab, false, [](CannedBackEnd &b) {
        // The status is 200, so this failure comes from the content: the plan has a uid but no
        // name, price or any of the other fields the usual plans carry.
        b.answers[QStringLiteral("/user/rates")] = {200, QByteArrayLiteral(R"({"data":[{"uid":"x"}]})")};
    });
});

// ---- the top-up dialog ------------------------------------------------------------------

VESK_SCENE("billing_topup_1_form", kWidth, kHeight, [] { return topUpScene({}); });
VESK_SCENE("billing_topup_2_required", kWidth, kHeight, [] {
    return topUpScene({}, [](QWidget *window) {
        return QList<Step>{{[] { return true; },
                            [window] {
                                // Validation is called directly on the field and createPayOrder()
                                // is not, so the picture shows the form before any order is made.
                                OutlinedTextField *field = orderOf(window)->amountField();
                                field->setText(QStringLiteral("150,5"));
                                field->validate();
                            }}};
    });
});
// The order is refused by the back-end: the form shows its error.
QWidget *orderRefusedScene()
{
    return topUpScene(
        [](CannedBackEnd &b) {
            b.answers[QStringLiteral("/user/create_pay_order")] = failure(
                400,
                R"({"error":"invalid_amount","message":"amount must be a number of roubles from 0.01 to 1000000.0"})");
        },
        [](QWidget *window) {
            // The second step has no action; it keeps the scene from being ready until the refusal
            // has arrived.
            return QList<Step>{createOrder(window), {[window] { return orderOf(window)->error().has_value(); }, [] {}}};
        });
}

// The order is made, but no browser can open the payment page.
QWidget *noBrowserScene()
{
    return topUpScene({}, [](QWidget *window) {
        return QList<Step>{createOrder(window),
                           {[window] { return orderOf(window)->payOrder().has_value(); },
                            [window] {
                                // The failing browser is in place for this one call. The working
                                // one is put back at once, because the registry is shared with the
                                // scenes that come after.
                                useBrowser(false);
                                orderOf(window)->goToPayment();
                                useBrowser(true);
                            }}};
    });
}

VESK_SCENE("billing_topup_3_creating", kWidth, kHeight, [] {
    return topUpScene([](CannedBackEnd &b) { b.answers[QStringLiteral("/user/create_pay_order")].hang = true; },
                      [](QWidget *window) { return QList<Step>{createOrder(window)}; });
});
VESK_SCENE("billing_topup_4_order_error", kWidth, kHeight, [] { return orderRefusedScene(); });
VESK_SCENE("billing_topup_5_payment", kWidth, kHeight, [] {
    return topUpScene({}, [](QWidget *window) {
        // Waits for the order to arrive, then leaves the payment view untouched.
        return QList<Step>{createOrder(window), {[window] { return orderOf(window)->payOrder().has_value(); }, [] {}}};
    });
});
VESK_SCENE("billing_topup_6_no_browser", kWidth, kHeight, [] { return noBrowserScene(); });

// The payment page opened in the browser: the dialog says so.
VESK_SCENE("billing_topup_8_page_opened", kWidth, kHeight, [] {
    return topUpScene({}, [](QWidget *window) {
        return QList<Step>{createOrder(window),
                           {[window] { return orderOf(window)->payOrder().has_value(); },
                            [window] { orderOf(window)->goToPayment(); }}};
    });
});
// Back from the browser: the balance read again.
VESK_SCENE("billing_topup_9_back", kWidth, kHeight, [] {
    return topUpScene({}, [](QWidget *window) {
        return QList<Step>{createOrder(window),
                           {[window] { return orderOf(window)->payOrder().has_value(); },
                            [window] {
                                orderOf(window)->goToPayment();
                                // Called by hand in place of a real return from the browser; the
                                // next step waits for the balance to come in.
                                orderOf(window)->readBalance();
                            }},
                           {[window] { return orderOf(window)->balance().has_value(); }, [] {}}};
    });
});
// A zero amount is refused with the allowed range before any request.
VESK_SCENE("billing_topup_2_zero", kWidth, kHeight, [] {
    return topUpScene({}, [](QWidget *window) {
        return QList<Step>{{[] { return true; },
                            [window] {
                                OutlinedTextField *field = orderOf(window)->amountField();
                                field->setText(QStringLiteral("0"));
                                field->validate();
                            }}};
    });
});

VESK_SCENE("billing_topup_7_gateway_not_set_up", kWidth, kHeight, [] {
    return topUpScene({}, [](QWidget *window) {
        return QList<Step>{createOrder(window),
                           {[window] { return orderOf(window)->payOrder().has_value(); },
                            [window] {
                                // The order is made first with a working configuration, and the
                                // gateway address is missing just for goToPayment(). The kept
                                // configuration is restored because it is process-wide.
                                const AppConfig kept = AppConfig::instance();
                                AppConfig broken = kept;
                                broken.paymentGatewayUrl.clear();
                                AppConfig::setInstance(broken);
                                orderOf(window)->goToPayment();
                                AppConfig::setInstance(kept);
                            }}};
    });
});

// A narrow window: the dialogs still fit whole, nothing cut off.
constexpr int kNarrow = 420;

// The same functions as the wide scenes, so both widths go through the same steps and differ in
// nothing but the window.
VESK_SCENE("billing_topup_narrow_form", kNarrow, kHeight, [] { return orderRefusedScene(); });
VESK_SCENE("billing_topup_narrow_payment", kNarrow, kHeight, [] { return noBrowserScene(); });

// ---- the subscribe dialog ---------------------------------------------------------------

VESK_SCENE("billing_subscribe_1_loading", kWidth, kHeight, [] {
    // Only the plans hang. The service answer must still come, as the dialog is opened after the
    // balance tab has settled. With no further steps, the scene is ready soon after the dialog
    // appears.
    return subscribeScene([](CannedBackEnd &b) { b.answers[QStringLiteral("/user/rates")].hang = true; });
});
VESK_SCENE("billing_subscribe_2_plans", kWidth, kHeight, [] {
    return subscribeScene({}, [](QWidget *window) { return QList<Step>{{plansSettled(window), [] {}}}; });
});
VESK_SCENE("billing_subscribe_3_subscribing", kWidth, kHeight, [] {
    return subscribeScene([](CannedBackEnd &b) { b.answers[QStringLiteral("/user/subscribe")].hang = true; },
                          [](QWidget *window) {
                              // Ends with the click: the subscribe request hangs, so the dialog is
                              // still waiting when the scene becomes ready.
                              return QList<Step>{{plansSettled(window), pickSecondPlan(window)},
                                                 {asking(window), confirm(window)}};
                          });
});
VESK_SCENE("billing_subscribe_4_refused", kWidth, kHeight, [] {
    return subscribeScene(
        [](CannedBackEnd &b) {
            // The refusal is canned, its sums included: the back-end compares no balance with a
            // price. The two raw strings are joined into one JSON body, the first ending in the
            // middle of the message.
            b.answers[QStringLiteral("/user/subscribe")] = failure(
                402, R"({"error":"insufficient_funds","message":"Недостаточно средств: на балансе 100.0 RUB, )"
                     R"(тариф стоит 990.0 RUB"})");
        },
        [](QWidget *window) {
            // After the error has shown up the plans are waited for once more, so the picture is
            // not taken while the list is loading again.
            return QList<Step>{{plansSettled(window), pickSecondPlan(window)},
                               {asking(window), confirm(window)},
                               {[window] { return inDialog<RateSelection>(window)->error().has_value(); }, [] {}},
                               {plansSettled(window), [] {}}};
        });
});
VESK_SCENE("billing_subscribe_5_plans_error", kWidth, kHeight, [] {
    return subscribeScene(
        [](CannedBackEnd &b) {
            b.answers[QStringLiteral("/user/rates")] = failure(
                500, R"({"error":"internal","message":"upstream unavailable"})");
        },
        [](QWidget *window) {
            // The failed load counts as settled, so this condition holds with the error on view.
            return QList<Step>{{plansSettled(window), [] {}}};
        });
});
VESK_SCENE("billing_subscribe_narrow", kNarrow, kHeight, [] {
    return subscribeScene(
        [](CannedBackEnd &b) {
            b.answers[QStringLiteral("/user/subscribe")] = failure(
                402, R"({"error":"insufficient_funds","message":"Недостаточно средств: на балансе 100.0 RUB, )"
                     R"(тариф стоит 990.0 RUB"})");
        },
        [](QWidget *window) {
            return QList<Step>{{plansSettled(window), pickSecondPlan(window)},
                               {asking(window), confirm(window)},
                               {[window] { return inDialog<RateSelection>(window)->error().has_value(); }, [] {}},
                               {plansSettled(window), [] {}}};
        });
});

// Picked: the question with the plan, its price and the balance after.
VESK_SCENE("billing_subscribe_6_confirm", kWidth, kHeight, [] {
    return subscribeScene({}, [](QWidget *window) {
        // Stops at the question: the confirm button is waited for but not clicked, so nothing is
        // bought.
        return QList<Step>{{plansSettled(window), pickSecondPlan(window)}, {asking(window), [] {}}};
    });
});
VESK_SCENE("billing_subscribe_6_confirm_narrow", kNarrow, kHeight, [] {
    return subscribeScene({}, [](QWidget *window) {
        return QList<Step>{{plansSettled(window), pickSecondPlan(window)}, {asking(window), [] {}}};
    });
});
// Confirmed: what happened, with the date the plan now runs to.
VESK_SCENE("billing_subscribe_7_done", kWidth, kHeight, [] {
    return subscribeScene({}, [](QWidget *window) {
        return QList<Step>{{plansSettled(window), pickSecondPlan(window)},
                           {asking(window),
                            [window] {
                                // The service answer is swapped before the click, so a read after
                                // the purchase finds the new state: an expiry 27 days ahead in
                                // place of one three days past, and a balance of 744.5 in place of
                                // 1234.5.
                                CannedBackEnd &b = CannedBackEnd::instance();
                                Json renewed = CannedBackEnd::service(false);
                                renewed["balance"] = 744.5;
                                b.answers[QStringLiteral("/user/service")] = {200,
                                                                              QByteArray::fromStdString(renewed.dump())};
                                // confirm() only makes the action; the second pair of brackets
                                // runs it. Without them no button would be clicked.
                                confirm(window)();
                            }},
                           {[window] { return inDialog<RateSelection>(window)->outcome().has_value(); }, [] {}}};
    });
});
// A balance too low for some plans: they say why and cannot be picked.
VESK_SCENE("billing_subscribe_8_cannot_afford", kWidth, kHeight, [] {
    return subscribeScene(
        [](CannedBackEnd &b) {
            // Of the three prices, 490.0 is within a balance of 500.0, while 990.0 and 6690.0 are
            // above it, so the list shows both kinds of plan. The subscription stays expired, as
            // in the other subscribe scenes.
            Json poor = CannedBackEnd::service(true);
            poor["balance"] = 500.0;
            b.answers[QStringLiteral("/user/service")] = {200, QByteArray::fromStdString(poor.dump())};
        },
        [](QWidget *window) { return QList<Step>{{plansSettled(window), [] {}}}; });
});

// ---- narrow tabs --------------------------------------------------------------------------

VESK_SCENE("billing_rates_narrow", kNarrow, kHeight, [] { return tabScene(VeskBalanceScreen::ratesTab, false); });
VESK_SCENE("billing_transactions_narrow", kNarrow, kHeight,
           [] { return tabScene(VeskBalanceScreen::detailsTab, false); });
VESK_SCENE("billing_transactions_loading", kWidth, kHeight, [] {
    // As with the loading balance, the hanging answer goes with `false`, so the scene waits for
    // the loading state and not for its end.
    return tabScene(
        VeskBalanceScreen::detailsTab, false,
        [](CannedBackEnd &b) { b.answers[QStringLiteral("/user/transactions")].hang = true; }, false);
});
