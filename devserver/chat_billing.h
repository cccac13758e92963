#pragma once
// What a chat reply costs. Nobody counts tokens the way the model's own
// tokenizer does without that tokenizer, so the local back-end estimates them
// from the text by one fixed rule (devserver/README.md): one token for every
// started four characters (Unicode code points) of a text. The request's
// tokens are those of every message's content it sends, the reply's those of
// the text the person is finally shown. The plan's model prices are roubles
// per 1,000 tokens; the sum is rounded up to a whole kopeck.

#include "devserver/store.h"

#include <cstdint>
#include <string_view>

namespace vesk::devserver {

std::int64_t estimateTokens(std::string_view utf8);

// Kopecks for these tokens at the model's prices, rounded up; exact in
// integers for prices given to the micro-rouble.
std::int64_t chatCostKopecks(const Model &model, std::int64_t inputTokens, std::int64_t outputTokens);

// The plan's model that the request names by its wire name ("gpt_uid"); a
// plan without it answers with its first model, so that every plan can chat
// with whatever model the client asks for. Null for a plan without models.
const Model *chatModel(const RatePlan &plan, std::string_view requested);

} // namespace vesk::devserver
