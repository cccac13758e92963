/*
 * Shows the plans a user can subscribe to and carries one pick through question, payment and
 * result. What is on screen follows from choice_, _error, outcome_ and _loading: the methods
 * change these fields, and rebuild_ then replaces the whole body with the matching view. A click
 * on a card leads to choose, the confirm button to subscribe, and the end of that coroutine to the
 * outcome or back to the list with an error line. The opener has to set the balance before the
 * first show, because setBalance alone redraws nothing.
 */
#include "vesk_gpt_desktop/widgets/balance/rate_selection.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"
#include "platform/core/owned_await.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/async_view.h"
#include "platform/widgets/card.h"
#include "platform/widgets/circular_progress.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/core/date_text.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_app_utils/ui/utils/launcher.h"
#include "vesk_app_utils/ui/utils/typography.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/widgets/balance/billing_text.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vesk {
namespace {

// The list itself has no spacing, so two neighbouring cards stand 10 + 10 = 20 apart.
constexpr int kCardMargin = 10;

// A rate card: clicking anywhere on it picks its plan, as its button does.
class RateCard : public Card {
public:
    RateCard(std::function<void()> pick) : pick_(std::move(pick))
    {
        setCursor(Qt::PointingHandCursor);
        billingCard(this);
    }

protected:
    // Remembers whether this press was a left one; a right press stores false, so its release
    // picks nothing. The base handler is not called, and accepting the event keeps it from the
    // parent widgets.
    void mousePressEvent(QMouseEvent *event) override
    {
        pressed_ = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // The pick needs a release inside the card: pressing, dragging out and letting go does
        // nothing. std::exchange clears the flag before pick_ runs, so one press gives at most one
        // pick.
        if (std::exchange(pressed_, false) && rect().contains(event->position().toPoint()))
            pick_();
    }

private:
    std::function<void()> pick_;
    bool pressed_ = false;
};

} // namespace

std::optional<QString> unaffordableText(const ApiRatePlan &plan, std::optional<double> balance)
{
    // An unknown balance blocks nothing, and a price equal to the balance is affordable.
    if (!balance || plan.price() <= *balance)
        return std::nullopt;
    // With a price of 500 and a balance of 300 the text gets 200, the missing part, and then 300.
    return t(QStringLiteral("billing.cannotAfford")).arg(moneyText(plan.price() - *balance), moneyText(*balance));
}

RateSelection::RateSelection(QWidget *parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The changed signal of _loading redraws the body, so subscribe has to store its result before
    // it lowers the flag.
    connect(&_loading, &ObservableBase::changed, this, &RateSelection::rebuild_);
}

void RateSelection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show builds the list, which sends a request; later shows keep whatever state
    // the dialog is in.
    if (!built_) {
        built_ = true;
        rebuild_();
    }
}

void RateSelection::choose(const ApiRatePlan &plan)
{
    // The price is checked again here because choose is public and need not come from an enabled
    // card. After a successful payment outcome_ blocks any further pick.
    if (_loading.value() || outcome_ || unaffordableText(plan, balance_))
        return;
    choice_ = plan;
    // Dropping the old failure here keeps its line from coming back when the user returns to the
    // list with cancelChoice.
    _error.reset();
    rebuild_();
}

void RateSelection::cancelChoice()
{
    if (_loading.value() || !choice_)
        return;
    choice_.reset();
    rebuild_();
}

// Picks the view by a fixed precedence: progress, then outcome, then question, then the list. An
// error line is part of the list only, so a failed payment becomes visible because subscribe
// clears choice_ as well as setting _error.
void RateSelection::rebuild_()
{
    if (body_) {
        // The old body may hold the card whose click got us here.
        body_->hide();
        body_->deleteLater();
        plans_ = nullptr;
    }
    body_ = new QWidget(this);
    auto *column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    layout_->addWidget(body_);

    if (_loading.value()) {
        auto *progress = new CircularProgress(metrics::iconL);
        progress->setObjectName(QStringLiteral("subscribing"));
        column->addWidget(progress, 0, Qt::AlignCenter);
        return;
    }
    if (outcome_) {
        column->addWidget(outcomeView_(*outcome_));
        body_->show();
        return;
    }
    if (choice_) {
        column->addWidget(confirmation_(*choice_));
        body_->show();
        return;
    }
    if (_error) {
        QLabel *line = billingLine(*_error, TextStyle::bodyMedium, ColorRole::error);
        line->setObjectName(QStringLiteral("errorLine"));
        column->addWidget(line);
        column->addSpacing(metrics::spaceS);
    }
    plans_ = new AsyncView;
    plans_->setErrorPrefix(billingErrorText({}));
    plans_->setDescribe(&billingFailureText);
    column->addWidget(plans_);
    body_->show();

    VeskApi *api = billingApi(this, plans_);
    if (!api)
        return;
    // The builder runs when the plans arrive, so the cards are judged against balance_ as it is
    // then.
    plans_->load(api->rates(), [this](const ApiBillingRates &rates) -> QWidget * {
        auto *list = new QWidget;
        list->setObjectName(QStringLiteral("planList"));
        auto *cards = new QVBoxLayout(list);
        cards->setContentsMargins(0, 0, 0, 0);
        cards->setSpacing(0);
        for (const ApiRatePlan &plan : rates.data())
            cards->addWidget(rateCard_(plan));
        return list;
    });
}

QWidget *RateSelection::rateCard_(const ApiRatePlan &plan)
{
    QPointer<RateSelection> self(this);
    // One closure serves both the card and its button. It keeps its own copy of the plan because
    // it runs long after this method has returned.
    const auto pick = [self, plan] {
        if (self)
            self->choose(plan);
    };
    const std::optional<QString> cannot = unaffordableText(plan, balance_);
    auto *outer = new QWidget;
    auto *margin = new QVBoxLayout(outer);
    margin->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);
    auto *card = new RateCard(pick);
    card->setObjectName(QStringLiteral("rateCard"));
    card->setProperty("rateId", plan.uid());
    card->setProperty("affordable", !cannot);
    // A plan out of reach stays readable but takes no click.
    card->setEnabled(!cannot);
    if (cannot)
        card->setCursor(Qt::ArrowCursor);
    margin->addWidget(card);

    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(metrics::spaceXl, metrics::spaceL, metrics::spaceXl, metrics::spaceL);
    row->setSpacing(metrics::spaceL);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(metrics::spaceXs);
    // A card's texts wrap freely.
    QLabel *name = billingLine(plan.name(), TextStyle::titleMedium);
    name->setObjectName(QStringLiteral("planName"));
    QLabel *price = billingLine(ratePriceText(plan), TextStyle::bodyMedium);
    price->setObjectName(QStringLiteral("planPrice"));
    texts->addWidget(name);
    texts->addWidget(price);
    if (cannot) {
        QLabel *why = billingLine(*cannot, TextStyle::bodyMedium, ColorRole::error);
        why->setObjectName(QStringLiteral("cannotAfford"));
        texts->addWidget(why);
    }
    row->addLayout(texts, 1);

    auto *button = new QPushButton(t(QStringLiteral("billing.subscribeRate")));
    button->setObjectName(QStringLiteral("subscribeRate"));
    setButtonVariant(button, ButtonVariant::outlined);
    button->setCursor(Qt::PointingHandCursor);
    button->setEnabled(!cannot);
    // The button takes its own left clicks, so the card's mouse handlers do not see them and the
    // plan is picked once.
    connect(button, &QPushButton::clicked, card, pick);
    row->addWidget(button, 0, Qt::AlignVCenter);
    return outer;
}

QWidget *RateSelection::confirmation_(const ApiRatePlan &plan)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("confirmation"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(metrics::spaceS);
    QLabel *question = billingLine(t(QStringLiteral("billing.confirmQuestion")).arg(plan.name()), TextStyle::titleMedium);
    question->setObjectName(QStringLiteral("confirmQuestion"));
    layout->addWidget(question);
    QLabel *price = billingLine(
        t(QStringLiteral("billing.confirmPrice")).arg(moneyText(plan.price())).arg(plan.duration()), TextStyle::bodyLarge);
    price->setObjectName(QStringLiteral("confirmPrice"));
    layout->addWidget(price);
    // Without a known balance the line is left out. With 800 on the balance and a price of 300 it
    // shows 800 and 500.
    if (balance_) {
        QLabel *after = billingLine(t(QStringLiteral("billing.confirmBalanceAfter"))
                                        .arg(moneyText(*balance_), moneyText(*balance_ - plan.price())),
                                    TextStyle::bodyLarge);
        after->setObjectName(QStringLiteral("confirmBalanceAfter"));
        layout->addWidget(after);
    }
    layout->addSpacing(metrics::spaceM);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(metrics::spaceS);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(t(QStringLiteral("cancel")));
    cancel->setObjectName(QStringLiteral("cancelSubscribe"));
    setButtonVariant(cancel, ButtonVariant::text);
    cancel->setCursor(Qt::PointingHandCursor);
    connect(cancel, &QPushButton::clicked, this, &RateSelection::cancelChoice);
    auto *confirm = new QPushButton(t(QStringLiteral("billing.confirmSubscribe")).arg(moneyText(plan.price())));
    confirm->setObjectName(QStringLiteral("confirmSubscribe"));
    setButtonVariant(confirm, ButtonVariant::filled);
    confirm->setCursor(Qt::PointingHandCursor);
    QPointer<RateSelection> self(this);
    connect(confirm, &QPushButton::clicked, this, [self, plan] {
        if (self)
            self->subscribe(plan);
    });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    return box;
}

// The last view of the dialog: no method clears outcome_ again, so from here the dialog can only
// be closed.
QWidget *RateSelection::outcomeView_(const QString &text)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(metrics::spaceM);
    QLabel *line = billingLine(text, TextStyle::bodyLarge);
    line->setObjectName(QStringLiteral("outcomeLine"));
    layout->addWidget(line);
    auto *done = new QPushButton(t(QStringLiteral("billing.done")));
    done->setObjectName(QStringLiteral("doneButton"));
    setButtonVariant(done, ButtonVariant::filled);
    done->setCursor(Qt::PointingHandCursor);
    connect(done, &QPushButton::clicked, this, [this] { VeskLauncher::closeDialog(this); });
    layout->addWidget(done, 0, Qt::AlignRight);
    return box;
}

// Raises _loading, pays, reads the account record again, stores an error or an outcome, and lowers
// _loading last so that a single rebuild shows the result. When the widget is destroyed during one
// of the waits, the coroutine leaves without touching a member.
QCoro::Task<> RateSelection::subscribe(const ApiRatePlan &plan)
{
    if (_loading.value() || outcome_)
        co_return;
    const QString rateId = plan.uid();
    // Setting the flag swaps the question for the progress ring through rebuild_. From here on
    // choose, cancelChoice and a second subscribe return at once.
    _loading.set(true);
    std::optional<QString> failure;
    std::shared_ptr<VeskApi> api;
    try {
        api = VeskApiData::of(this).sharedApi();
        QCoro::Task<std::optional<bool>> pending = forOwner(this, api->subscribe(rateId));
        if (!co_await pending)
            co_return; // gone meanwhile
    } catch (const std::exception &e) {
        qCInfo(log::app).noquote() << "RateSelection subscribe failed:" << typeNameOf(e);
        failure = billingFailureText(e);
    }
    if (failure) {
        // Both fields change while _loading is still true; the rebuild at the end then finds no
        // choice and shows the list under the error line.
        _error = failure;
        choice_.reset();
    } else {
        // Say what happened with the record as the back-end now has it: the
        // date the plan runs to and what is left on the balance.
        QString said = t(QStringLiteral("billing.subscribedNoDate")).arg(plan.name());
        // The payment has already gone through, so a failure to read the record must not be
        // reported as a failed subscription: the catch below only logs it, and the sentence
        // without a date stays.
        try {
            QCoro::Task<std::optional<UserApiService>> reading = forOwner(this, api->userService());
            const std::optional<UserApiService> record = co_await reading;
            if (!record)
                co_return; // gone meanwhile
            balance_ = record->balance();
            said = t(QStringLiteral("billing.subscribed"))
                       .arg(record->rate().name().isEmpty() ? plan.name() : record->rate().name(),
                            dateText(record->expireAt()), moneyText(record->balance()));
        } catch (const std::exception &e) {
            qCInfo(log::app).noquote() << "RateSelection record after subscribing unread:" << typeNameOf(e);
        }
        outcome_ = said;
        choice_.reset();
        if (onSubscribed_) {
            // The callback is the opener's code and may destroy this widget, so members are
            // touched afterwards only if the guarded pointer still holds.
            const QPointer<RateSelection> alive(this);
            onSubscribed_();
            if (!alive)
                co_return;
        }
    }
    // A dialog closed meanwhile is on its way out: building it again would
    // ask for plans nobody sees. One merely out of sight still shows the outcome.
    const DialogOverlay *dialog = DialogOverlay::containing(this);
    if (dialog && dialog->isClosed())
        _loading.setSilently(false);
    else
        _loading.set(false);
}

} // namespace vesk
