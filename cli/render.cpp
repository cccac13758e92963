/*
 * Turns back-end records into ordered JSON, whose keys come out in the order they are assigned.
 * The overloads nest: a service renders its rate through the plan overload, and the billing rates
 * do the same for each plan they hold. They keep no state, so they can be called in any order.
 */
#include "cli/render.h"

#include "vesk_app_utils/core/iso8601.h"

namespace vesk::cli {
namespace {

using Json = nlohmann::ordered_json;

Json text(const QString &s) { return s.toStdString(); }
// An absent value becomes null, so the key stays in the output and differs from an empty string.
Json optionalText(const std::optional<QString> &s) { return s ? text(*s) : Json(nullptr); }

} // namespace

Json render(const UserApiService &service, bool showKey)
{
    Json o = Json::object();
    // The hidden form still gives the length, which QString counts in UTF-16 units.
    o["api_key"] = showKey ? text(service.apiKey())
                           : Json(QStringLiteral("(hidden, %1 characters; --show-key shows it)")
                                      .arg(service.apiKey().size())
                                      .toStdString());
    o["balance"] = service.balance();
    o["rate"] = render(service.rate());
    o["created_at"] = service.createdAt() ? text(iso8601::format(*service.createdAt())) : Json(nullptr);
    o["expire_at"] = text(iso8601::format(service.expireAt()));
    o["is_expired"] = service.isExpired();
    return o;
}

Json render(const ApiRatePlan &plan)
{
    Json models = Json::array();
    for (const auto &m : plan.models()) {
        Json model = Json::object();
        model["uid"] = text(m.uid());
        model["gpt_uid"] = text(m.gptUid());
        model["name"] = text(m.name());
        model["in_price"] = m.inPrice();
        model["out_price"] = m.outPrice();
        model["max_tokens"] = m.maxTokens();
        model["comment"] = optionalText(m.comment());
        models.push_back(std::move(model));
    }
    Json o = Json::object();
    o["uid"] = text(plan.uid());
    o["name"] = text(plan.name());
    o["price"] = plan.price();
    o["currency"] = text(plan.currency());
    o["duration"] = plan.duration();
    o["models"] = std::move(models);
    return o;
}

Json render(const ApiBillingRates &rates)
{
    Json data = Json::array();
    for (const auto &plan : rates.data())
        data.push_back(render(plan));
    // nlohmann reads a braced pair that starts with a string as key and value, so this is {"data":
    // [...]} and not an array.
    return Json{{"data", std::move(data)}};
}

Json render(const ApiBillingTransactions &transactions)
{
    Json data = Json::array();
    // Rows are added whole, with no field-by-field mapping as for plans.
    for (const auto &row : transactions.data())
        data.push_back(row);
    return Json{{"data", std::move(data)}};
}

Json render(const ApiPayOrder &order)
{
    Json o = Json::object();
    o["uid"] = text(order.uid());
    o["user_email"] = text(order.userEmail());
    o["amount"] = order.amount();
    o["sign"] = optionalText(order.sign());
    return o;
}

} // namespace vesk::cli
