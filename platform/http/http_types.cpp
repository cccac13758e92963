#include "platform/http/http_types.h"

#include "platform/core/errors.h"
#include "platform/core/json_bounds.h"
#include "platform/http/http_log.h"

namespace vesk {

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto &[n, v] : headers) {
        if (QByteArrayView(n).compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

QByteArray HttpResponse::mediaType() const
{
    QByteArray type = header("content-type");
    const qsizetype semicolon = type.indexOf(';');
    if (semicolon >= 0)
        type.truncate(semicolon);
    return type.trimmed().toLower();
}

bool HttpResponse::declaresJson() const
{
    const QByteArray type = mediaType();
    return type == "application/json" || (type.contains('/') && type.endsWith("+json"));
}

std::optional<nlohmann::ordered_json> HttpResponse::json() const
{
    if (!declaresJson())
        return std::nullopt;
    if (body.trimmed().isEmpty())
        return nlohmann::ordered_json(nullptr);
    return jsonbounds::parse(std::string_view(body.constData(), std::size_t(body.size())),
                             QStringLiteral("The answer from %1, which declares JSON,").arg(httplog::redactedUrl(url)));
}

} // namespace vesk
