#pragma once
// The chat models a request can name, and the one rule that decides which
// model a conversation's request names: the conversation's own choice while
// the person's plan has it, else the default of the plan.

#include <QList>
#include <QString>

namespace vesk {

// The model every request named before models could be chosen.
enum class VeskApiModel { openAiGpt35turbo };

// Wire name, also the text form: "openai/gpt-3.5-turbo".
QString value(VeskApiModel model);
inline QString toString(VeskApiModel model) { return value(model); }

// One model of the person's plan as the chat needs it: what to show, what
// to send, and its prices in roubles per 1,000 tokens.
struct VeskPlanModel {
    QString name;     // "GPT-4o"
    QString wireName; // gpt_uid, "openai/gpt-4o"
    double inPrice = 0;
    double outPrice = 0;

    friend bool operator==(const VeskPlanModel &, const VeskPlanModel &) = default;
};

// The plan's model with this wire name, or none.
const VeskPlanModel *findPlanModel(const QList<VeskPlanModel> &plan, const QString &wireName);

// The model of VeskApiModel when the plan has it, else the plan's first; an
// unknown (empty) plan gives the model of VeskApiModel.
QString defaultModel(const QList<VeskPlanModel> &plan);

struct VeskModelChoice {
    QString wireName;   // what the next request names
    bool fellBack = false; // the chosen model is not in the plan any more
};

// What a conversation whose kept choice is `chosen` (empty: none yet) sends
// on `plan`. While the plan is not known (empty) the choice stands as it is:
// only the back-end can refuse it then.
VeskModelChoice resolveModel(const QString &chosen, const QList<VeskPlanModel> &plan);

} // namespace vesk
