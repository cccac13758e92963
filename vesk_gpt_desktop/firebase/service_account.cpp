/*
 * Reads the service-account document from the configured path into a list of text pairs and looks
 * members up in it. creds() keeps the first successful result, readDocument() checks the setting,
 * the file and the JSON in that order, and value() searches a finished document.
 */
#include "vesk_gpt_desktop/firebase/service_account.h"

#include "platform/core/errors.h"
#include "platform/core/json_bounds.h"
#include "vesk_app_utils/core/app_config.h"

#include <QFile>
#include <nlohmann/json.hpp>

namespace vesk {

const VeskGoogleAccount::Document &VeskGoogleAccount::creds()
{
    // Assigned only after readDocument() has returned, and not replaced afterwards, so references
    // handed out stay valid and a later change of the setting has no effect.
    static std::optional<Document> document;
    if (!document)
        document = readDocument(AppConfig::instance().serviceAccountFile);
    return *document;
}

VeskGoogleAccount::Document VeskGoogleAccount::readDocument(const QString &path)
{
    const QString setting = QStringLiteral("serviceAccountFile");
    if (path.isEmpty())
        throw ConfigError(QStringLiteral("No service-account document is configured (serviceAccountFile)"), setting);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConfigError(QStringLiteral("The service-account document %1 cannot be read: %2").arg(path, file.errorString()),
                          setting, path);
    const QByteArray bytes = file.readAll();
    const auto json = jsonbounds::tryParse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!json || !json->is_object())
        throw ConfigError(QStringLiteral("The service-account document %1 is not a JSON object").arg(path), setting, path);
    Document out;
    for (const auto &[key, value] : json->items()) {
        // One member such as a number or a nested object rejects the whole document; the message
        // names the key but not its value.
        if (!value.is_string())
            throw ConfigError(QStringLiteral("The service-account document %1 has a member \"%2\" that is not text")
                                  .arg(path, QString::fromStdString(key)),
                              setting, path);
        out.emplace_back(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return out;
}

std::optional<QString> VeskGoogleAccount::value(const Document &document, const QString &key)
{
    // The first member with exactly this name wins.
    for (const auto &[name, text] : document)
        if (name == key)
            return text;
    return std::nullopt;
}

} // namespace vesk
