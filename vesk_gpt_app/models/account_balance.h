#pragma once
// What the chat page shows of the person's service record: the balance, the
// plan's end and what a typical reply costs on that plan. The shell reads it
// from the record it holds and hands it down; the chat page never asks the
// back-end for it.

#include "vesk_app_utils/core/iso8601.h"
#include "vesk_open_ai/vesk_gpt_api/models.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace vesk {

struct VeskAccountBalance {
    double balance = 0;  // roubles
    DateTimeUs expireAt; // the plan's end
    QString planName;
    // The price of a typical reply on the plan, in roubles; none when the plan
    // lists no price for the chat's model.
    std::optional<double> typicalReplyPrice;
    // The plan's models in the plan's order: what the chat may choose from.
    QList<VeskPlanModel> models;

    // As the billing page decides it: strictly before now.
    bool isExpired(const QDateTime &now = QDateTime::currentDateTimeUtc()) const { return expireAt.dateTime < now; }
    // Less money than one typical reply costs; without a price, not positive.
    bool isLow() const { return typicalReplyPrice ? balance < *typicalReplyPrice : balance <= 0; }

    friend bool operator==(const VeskAccountBalance &, const VeskAccountBalance &) = default;
};

} // namespace vesk
