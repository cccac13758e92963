#include "vesk_gpt_desktop/widgets/balance/billing_text.h"

#include "platform/core/errors.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/async_view.h"
#include "platform/widgets/card.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_desktop/api/rate_plan.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QFrame>
#include <QScrollArea>

namespace vesk {

using Json = nlohmann::ordered_json;

QString ratePriceText(const ApiRatePlan &plan)
{
    return numberText(plan.price()) + QLatin1Char(' ') + plan.currency() + QStringLiteral(" за ") +
           QString::number(plan.duration()) + QStringLiteral(" дней");
}

QString billingErrorText(const QString &printed) { return QStringLiteral("Billing Error: ") + printed; }

void billingCard(Card *card)
{
    constexpr int shadow = Card::kShadowMargin;
    card->setContentsMargins(shadow, shadow, shadow, shadow);
}

QWidget *billingScrollColumn(QWidget *column)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(column);
    return scroll;
}

VeskApi *billingApi(const QWidget *view, AsyncView *shownIn)
{
    try {
        return &VeskApiData::of(view).api();
    } catch (const std::exception &e) {
        shownIn->fail(printedForm(e));
        return nullptr;
    }
}

QString jsonTextForm(const Json *value)
{
    if (!value || value->is_null())
        return QStringLiteral("null");
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    if (value->is_boolean())
        return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value->is_number_float())
        return numberText(value->get<double>());
    if (value->is_number_integer() || value->is_number_unsigned())
        return QString::fromStdString(value->dump());
    return QString::fromStdString(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

TransactionTexts transactionTexts(const Json &row)
{
    const auto member = [&row](const char *key) -> const Json * {
        const auto it = row.find(key);
        return it == row.end() ? nullptr : &*it;
    };
    const Json *amount = member("amount");
    if (!amount || !amount->is_number_float())
        throw FormatError(QStringLiteral("amount must be a floating number, found %1").arg(jsonTextForm(amount)));
    return {numberText(amount->get<double>()),
            jsonTextForm(member("created_at")) + QStringLiteral(", ") + t(jsonTextForm(member("type")))};
}

} // namespace vesk
