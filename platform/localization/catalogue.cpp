/*
 * Serves interface texts from one JSON tree held by a process-wide instance. load() feeds a file
 * to loadFromJson(), which parses it and swaps in the new tree; text() then searches that tree and
 * keeps dotted results in resolved_. That memo mirrors root_, so the two must change together.
 */
#include "platform/localization/catalogue.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace vesk {

Catalogue &Catalogue::instance()
{
    static Catalogue catalogue;
    return catalogue;
}

void Catalogue::load(const QString &path)
{
    // A failed load leaves loaded_ false, so a later call tries again.
    if (loaded_)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        loadError_ = QStringLiteral("Text catalogue %1 cannot be read: %2").arg(path, file.errorString());
        throw FormatError(loadError_);
    }
    loadFromJson(file.readAll(), path);
}

void Catalogue::loadFromJson(const QByteArray &json, const QString &origin)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        loaded_ = false;
        loadError_ = QStringLiteral("Text catalogue %1 is not valid JSON: %2 at offset %3")
                         .arg(origin, parseError.errorString())
                         .arg(parseError.offset);
        throw FormatError(loadError_);
    }
    if (!document.isObject()) {
        loaded_ = false;
        loadError_ = QStringLiteral("Text catalogue %1 is not a JSON object").arg(origin);
        throw FormatError(loadError_);
    }
    // Reached only after both checks, so a rejected document leaves the earlier tree and memo in
    // place. Memoised texts came from the old tree and must go with it.
    root_ = document.object();
    resolved_.clear();
    loaded_ = true;
    loadError_.clear();
}

void Catalogue::reset()
{
    root_ = {};
    resolved_.clear();
    loaded_ = false;
    loadError_.clear();
}

QString Catalogue::text(const QString &key) const
{
    const QJsonValue exact = root_.value(key);
    // A member that is not a string, such as a nested object, falls through to the path lookup.
    if (exact.isString())
        return exact.toString();

    if (const auto memo = resolved_.constFind(key); memo != resolved_.constEnd())
        return *memo;

    if (!key.contains(QLatin1Char('.'))) {
        qCWarning(log::l10n).noquote() << "Catalogue key not found:" << key;
        return key;
    }

    // For "billing.title" the walk goes from the root to the object "billing", then to its member
    // "title". A text or number met before the last part ends it as missing.
    QJsonValue node(root_);
    for (const QString &part : key.split(QLatin1Char('.'))) {
        if (!node.isObject()) {
            node = QJsonValue(QJsonValue::Undefined);
            break;
        }
        node = node.toObject().value(part);
    }
    if (!node.isString()) {
        qCWarning(log::l10n).noquote() << "Catalogue key not found:" << key;
        return key;
    }
    resolved_.insert(key, node.toString());
    return node.toString();
}

} // namespace vesk
