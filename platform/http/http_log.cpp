#include "platform/http/http_log.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace vesk::httplog {
namespace {

const QByteArray kRedacted = QByteArrayLiteral("<redacted>");

void redactJson(nlohmann::ordered_json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretName(QByteArrayView(it.key().data(), qsizetype(it.key().size()))))
                it.value() = kRedacted.toStdString();
            else
                redactJson(it.value());
        }
    } else if (value.is_array()) {
        for (auto &element : value)
            redactJson(element);
    }
}

QByteArray cut(QByteArray text)
{
    if (text.size() <= kMaxLoggedBody)
        return text;
    const qsizetype total = text.size();
    text.truncate(kMaxLoggedBody);
    return text + "... (" + QByteArray::number(total) + " bytes)";
}

} // namespace

bool isSecretName(QByteArrayView name)
{
    const QByteArray n = name.toByteArray().toLower();
    static const char *const exact[] = {"api_key", "apikey", "key", "x-goog-api-key", "assertion", "authorization",
                                        "proxy-authorization", "cookie", "set-cookie", "private_key", "oobcode",
                                        "sign"};
    for (const char *e : exact) {
        if (n == e)
            return true;
    }
    // "max_tokens" is a number and stays readable; "idToken", "user_token",
    // "refresh_token" and the like do not.
    return n.endsWith("token") || n.contains("password") || n.contains("secret");
}

QString redactedUrl(const QUrl &url)
{
    if (!url.hasQuery())
        return url.toString();
    QUrlQuery query(url);
    auto items = query.queryItems(QUrl::FullyEncoded);
    for (auto &item : items) {
        if (isSecretName(item.first.toUtf8()))
            item.second = QString::fromLatin1(kRedacted);
    }
    query.setQueryItems(items);
    QUrl copy = url;
    copy.setQuery(query);
    return copy.toString();
}

QByteArray redactedHeaders(const HttpHeaders &headers)
{
    QByteArray out;
    for (const auto &[name, value] : headers) {
        if (!out.isEmpty())
            out += "; ";
        out += name + ": " + (isSecretName(name) ? kRedacted : value);
    }
    return out;
}

QByteArray redactedBody(const QByteArray &body, QByteArrayView mediaType)
{
    if (body.isEmpty())
        return QByteArrayLiteral("(empty)");
    auto json = nlohmann::ordered_json::parse(body.begin(), body.end(), nullptr, false);
    if (!json.is_discarded()) {
        redactJson(json);
        return cut(QByteArray::fromStdString(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
    }
    if (mediaType == QByteArrayView("application/x-www-form-urlencoded")) {
        QList<QByteArray> fields = body.split('&');
        for (auto &field : fields) {
            const qsizetype eq = field.indexOf('=');
            const QByteArray name = QByteArray::fromPercentEncoding(field.left(eq < 0 ? field.size() : eq));
            if (eq >= 0 && isSecretName(name))
                field = field.left(eq + 1) + kRedacted;
        }
        return cut(fields.join('&'));
    }
    // Unknown text: hide anything that looks like name: value or name=value
    // where the name is a secret one.
    static const QRegularExpression pattern(
        QStringLiteral(R"re((["']?)([A-Za-z_\-]+)\1(\s*[:=]\s*)("[^"]*"|'[^']*'|[^\s&,;}"']+))re"));
    QString text = QString::fromUtf8(body);
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (!isSecretName(m.captured(2).toUtf8()))
            continue;
        out += QStringView(text).mid(last, m.capturedStart(4) - last);
        out += QString::fromLatin1(kRedacted);
        last = m.capturedEnd(4);
    }
    out += QStringView(text).mid(last);
    return cut(out.toUtf8());
}

} // namespace vesk::httplog
