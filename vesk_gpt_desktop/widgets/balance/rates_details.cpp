/*
 * Shows the billing rules followed by a card per rate plan, built afresh from each answer.
 * showEvent leads to rebuild, which hands the AsyncView a request and a builder; when the plans
 * arrive, the builder calls content_, and that calls rateInfo_ for each plan. The AsyncView is
 * made once in the constructor, and only what it shows is replaced.
 */
#include "vesk_gpt_desktop/widgets/balance/rates_details.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/async_view.h"
#include "platform/widgets/card.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/sideways_scroll.h"
#include "vesk_app_utils/ui/utils/typography.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/widgets/balance/billing_text.h"
#include "vesk_gpt_desktop/widgets/balance/rate_table.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QShowEvent>
#include <QVBoxLayout>

namespace vesk {
namespace {

constexpr int kEdge = 20;      // the column's distance from every edge
constexpr int kCardInner = 20; // the inner space of a plan's card
constexpr int kRulesLines = 10;
constexpr int kNameToPrice = 5;
constexpr int kPriceToTable = 10;
constexpr int kBetweenCards = metrics::spaceS;

} // namespace

VeskBillingRates::VeskBillingRates(QWidget *parent) : QWidget(parent), view_(new AsyncView(this))
{
    view_->setErrorPrefix(billingErrorText({}));
    view_->setDescribe(&billingFailureText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

void VeskBillingRates::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming into sight is a build; a window brought back from the dock is not.
    if (!event->spontaneous())
        rebuild();
}

void VeskBillingRates::rebuild()
{
    // Without a client there is nothing to ask, so no load is started.
    VeskApi *api = billingApi(this, view_);
    if (!api)
        return;
    view_->load(api->rates(), [this](const ApiBillingRates &rates) { return content_(rates); });
}

QWidget *VeskBillingRates::content_(const ApiBillingRates &rates) const
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("ratesColumn"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(kEdge, kEdge, kEdge, kEdge);
    layout->setSpacing(0);

    // _billingRules
    FadingLabel *rules = VeskText::text(t(QStringLiteral("billing.billingRules")), kRulesLines);
    rules->setObjectName(QStringLiteral("billingRules"));
    auto *rulesBox = new QWidget;
    auto *rulesLayout = new QVBoxLayout(rulesBox);
    // The rules get kEdge twice, from the column and from their own box: 20 + 20 = 40, the same as
    // kEdge + kCardInner for the texts in the cards below.
    rulesLayout->setContentsMargins(kEdge, kEdge, kEdge, kEdge);
    rulesLayout->addWidget(rules);
    layout->addWidget(rulesBox);

    for (const ApiRatePlan &plan : rates.data()) {
        // The gap comes before each card, so it also separates the first one from the rules; with
        // no plans the rules stand alone.
        layout->addSpacing(kBetweenCards);
        layout->addWidget(rateInfo_(plan));
    }
    // Takes up the spare height so that the cards stay together at the top.
    layout->addStretch(1);

    return billingScrollColumn(column);
}

QWidget *VeskBillingRates::rateInfo_(const ApiRatePlan &plan)
{
    auto *card = new Card;
    billingCard(card);
    card->setObjectName(QStringLiteral("rateInfo"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(kCardInner, kCardInner, kCardInner, kCardInner);
    layout->setSpacing(0);
    FadingLabel *name = VeskText::text(plan.name(), 1, TextStyle::headlineSmall);
    name->setObjectName(QStringLiteral("planName"));
    layout->addWidget(name);
    layout->addSpacing(kNameToPrice);
    FadingLabel *price = VeskText::text(ratePriceText(plan), 1, TextStyle::titleMedium);
    price->setObjectName(QStringLiteral("planPrice"));
    layout->addWidget(price);
    layout->addSpacing(kPriceToTable);
    // The table has a minimum width taken from its longest words; the scroll lets a narrower
    // window move it sideways instead of forcing the card wider.
    layout->addWidget(new SidewaysScroll(new RateTableWidget(plan)));
    return card;
}

} // namespace vesk
