#pragma once
// One message as the chat wire carries it.

#include <QString>

#include <nlohmann/json.hpp>

namespace vesk {

struct VeskSdkMessage {
    QString role;    // "user" or "assistant"
    QString content;

    // {"role":..,"content":..}, exactly these two members in this order.
    nlohmann::ordered_json toJson() const;
    // "role" and "content" must be strings (FormatError otherwise); "type"
    // is read as text and looked up, but has no effect.
    static VeskSdkMessage fromJson(const nlohmann::ordered_json &json);

    friend bool operator==(const VeskSdkMessage &, const VeskSdkMessage &) = default;
};

} // namespace vesk
