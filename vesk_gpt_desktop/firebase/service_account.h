#pragma once
// The Google service-account document the start-up exchanges for a token.
// It is deployment configuration: read from the file the settings name
// (serviceAccountFile), never part of the built application.

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace vesk {

class VeskGoogleAccount {
public:
    // Members in the document's order; every value is text.
    using Document = std::vector<std::pair<QString, QString>>;

    // Read on first use and kept unchanged; a document that could not be read
    // is not kept, so a later call tries again. Throws FormatError naming the
    // file (never its contents) when it is missing or not an object of texts.
    static const Document &creds();

    static Document readDocument(const QString &path);
    static std::optional<QString> value(const Document &document, const QString &key);
};

} // namespace vesk
