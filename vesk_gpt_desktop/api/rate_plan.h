#pragma once
// One rate plan (a subscription tariff) and the models it gives access to.

#include "vesk_gpt_desktop/api/gpt_model.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace vesk {

class ApiRatePlan {
public:
    ApiRatePlan() = default;
    // "models" is an object whose member names are not used; the models keep
    // the order in which they are written. A member that is not an object
    // fails the whole plan.
    static ApiRatePlan fromJson(const nlohmann::ordered_json &json);

    const QString &uid() const { return uid_; }
    const QString &name() const { return name_; }
    double price() const { return price_; }
    const QString &currency() const { return currency_; }
    qint64 duration() const { return duration_; } // days
    const QList<ApiGptModel> &models() const { return models_; }

private:
    QString uid_;
    QString name_;
    double price_ = 0;
    QString currency_;
    qint64 duration_ = 0;
    QList<ApiGptModel> models_;
};

} // namespace vesk
