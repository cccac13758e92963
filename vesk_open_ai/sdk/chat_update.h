#pragma once
// One step of a streamed reply: append to, or replace, the text so far.

#include "vesk_open_ai/sdk/message.h"

#include <QMetaType>
#include <QString>

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk {

enum class VeskSdkTextUpdateMode { append = 0, replace = 1 };

// The name as it is written on the wire.
QString toString(VeskSdkTextUpdateMode mode);
// Exact, case-sensitive name; any other text reads as append.
VeskSdkTextUpdateMode textUpdateModeFromString(const QString &text);

struct VeskSdkChatUpdate {
    VeskSdkMessage message;
    VeskSdkTextUpdateMode mode = VeskSdkTextUpdateMode::append;

    // FormatError ("type error: ...") when "message" is not an object, "mode"
    // is not a string, or the message's "role"/"content" are not strings.
    static VeskSdkChatUpdate fromJson(const nlohmann::ordered_json &json);
    // The same reading straight from JSON text, without building a document
    // (the reply decoder's hot path): std::nullopt when the text is not a
    // JSON object at all, FormatError when it is one of the wrong shape.
    static std::optional<VeskSdkChatUpdate> fromJsonText(std::string_view text);

    // For the developer log: VeskSdkChatUpdate(mode: append, content: "...").
    QString toString() const;

    friend bool operator==(const VeskSdkChatUpdate &, const VeskSdkChatUpdate &) = default;
};

} // namespace vesk

Q_DECLARE_METATYPE(vesk::VeskSdkChatUpdate)
