/*
 * Reads one model strictly, member by member; the first one that does not fit throws, so no
 * half-filled model is returned.
 */
#include "vesk_gpt_desktop/api/gpt_model.h"

#include "vesk_gpt_desktop/api/json_read.h"

namespace vesk {

ApiGptModel ApiGptModel::fromJson(const nlohmann::ordered_json &json)
{
    static constexpr const char *kRecord = "ApiGptModel";
    const auto &o = jsonread::requireObject(json, kRecord);
    ApiGptModel m;
    m.uid_ = jsonread::string(o, kRecord, "uid");
    m.gptUid_ = jsonread::string(o, kRecord, "gpt_uid");
    m.name_ = jsonread::string(o, kRecord, "name");
    // Prices need a fraction part: 5.0 reads, 5 throws.
    m.inPrice_ = jsonread::floating(o, kRecord, "in_price");
    m.outPrice_ = jsonread::floating(o, kRecord, "out_price");
    m.maxTokens_ = jsonread::integer(o, kRecord, "max_tokens");
    // The one member that may be absent or null; a number here still throws.
    m.comment_ = jsonread::optionalString(o, kRecord, "comment");
    return m;
}

} // namespace vesk
