#pragma once
// The "type" of a reply message. Read and then ignored: nothing depends on it.

#include <QString>

namespace vesk {

enum class VeskSdkMessageType { ok, error };

// "ok" / "error".
QString value(VeskSdkMessageType type);
// Exact match of the wire value; anything else is ok.
VeskSdkMessageType messageTypeFromValue(const QString &text);

} // namespace vesk
