/*
 * Picks the wire name a request carries, comparing names exactly against the plan's list.
 */
#include "vesk_open_ai/vesk_gpt_api/models.h"

namespace vesk {

QString value(VeskApiModel model)
{
    switch (model) {
    case VeskApiModel::openAiGpt35turbo:
        break;
    }
    return QStringLiteral("openai/gpt-3.5-turbo");
}

// The pointer leads into the caller's list, so it holds only while that list lives unchanged.
// Among duplicates the first wins.
const VeskPlanModel *findPlanModel(const QList<VeskPlanModel> &plan, const QString &wireName)
{
    for (const VeskPlanModel &model : plan) {
        if (model.wireName == wireName)
            return &model;
    }
    return nullptr;
}

QString defaultModel(const QList<VeskPlanModel> &plan)
{
    const QString old = value(VeskApiModel::openAiGpt35turbo);
    if (plan.isEmpty() || findPlanModel(plan, old))
        return old;
    return plan.first().wireName;
}

VeskModelChoice resolveModel(const QString &chosen, const QList<VeskPlanModel> &plan)
{
    if (chosen.isEmpty())
        return VeskModelChoice{defaultModel(plan), false};
    if (plan.isEmpty() || findPlanModel(plan, chosen))
        return VeskModelChoice{chosen, false};
    // With a plan of only "a", the choice "b" gives "a" and fellBack true.
    return VeskModelChoice{defaultModel(plan), true};
}

} // namespace vesk
