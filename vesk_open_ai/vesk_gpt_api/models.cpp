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

} // namespace vesk
