/*
 * Reads the service record strictly, the plan included, and tells whether it has expired.
 */
#include "vesk_gpt_desktop/api/user_service.h"

#include "vesk_gpt_desktop/api/json_read.h"

namespace vesk {

UserApiService UserApiService::fromJson(const nlohmann::ordered_json &json)
{
    static constexpr const char *kRecord = "UserApiService";
    const auto &o = jsonread::requireObject(json, kRecord);
    UserApiService s;
    s.apiKey_ = jsonread::string(o, kRecord, "api_key");
    s.balance_ = jsonread::floating(o, kRecord, "balance");
    // Two checks in turn: a "rate" that is no object is reported under UserApiService, while a bad
    // member inside it is reported under ApiRatePlan or ApiGptModel.
    s.rate_ = ApiRatePlan::fromJson(jsonread::object(o, kRecord, "rate"));
    s.createdAt_ = iso8601::parseLenient(jsonread::string(o, kRecord, "created_at"));
    s.expireAt_ = iso8601::parseStrict(jsonread::string(o, kRecord, "expire_at"));
    return s;
}

bool UserApiService::isExpired(const QDateTime &now) const
{
    // Equal milliseconds with extra microseconds still lie after now.
    return expireAt_.dateTime < now;
}

} // namespace vesk
