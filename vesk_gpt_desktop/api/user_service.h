#pragma once
// The signed-in person's service record: balance, current plan, expiry.

#include "vesk_app_utils/core/iso8601.h"
#include "vesk_gpt_desktop/api/rate_plan.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk {

class UserApiService {
public:
    UserApiService() = default;
    // "created_at" must be a string but may fail to parse (then absent);
    // "expire_at" must parse, and is checked last, after the plan.
    static UserApiService fromJson(const nlohmann::ordered_json &json);

    const QString &apiKey() const { return apiKey_; }
    double balance() const { return balance_; }
    const ApiRatePlan &rate() const { return rate_; }
    const std::optional<DateTimeUs> &createdAt() const { return createdAt_; }
    const DateTimeUs &expireAt() const { return expireAt_; }

    // Strictly before now; an expiry equal to now is not expired. Compares
    // instants, so UTC and local expiries behave alike.
    bool isExpired(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;

private:
    QString apiKey_;
    double balance_ = 0;
    ApiRatePlan rate_;
    std::optional<DateTimeUs> createdAt_;
    DateTimeUs expireAt_;
};

} // namespace vesk
