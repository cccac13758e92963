#include "platform/http/http_log.h"

#include "platform/core/json_bounds.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace vesk::httplog {
namespace {

const QByteArray kRedacted = QByteArrayLiteral("<redacted>");

// Parsed bodies nest at most jsonbounds::kMaxDepth levels; the guard keeps
// this walk safe for a value made any other way too.
void redactJson(nlohmann::ordered_json &value, int depth = 0)
{
    if (depth > jsonbounds::kMaxDepth) {
        value = kRedacted.toStdString();
        return;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretName(QByteArrayView(it.key().data(), qsizetype(it.key().size()))))
                it.value() = kRedacted.toStdString();
            else
                redactJson(it.value(), depth + 1);
        }
    } else if (value.is_array()) {
        for (auto &element : value)
            redactJson(element, depth + 1);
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
    QUrl copy = url;
    // user:password@host is a credential wherever it stands.
    if (!copy.userInfo().isEmpty())
        copy.setUserInfo(QStringLiteral("redacted"));
    if (!url.hasQuery())
        return copy.toString();
    QUrlQuery query(url);
    auto items = query.queryItems(QUrl::FullyEncoded);
    for (auto &item : items) {
        if (isSecretName(item.first.toUtf8()))
            item.second = QString::fromLatin1(kRedacted);
    }
    query.setQueryItems(items);
    copy.setQuery(query);
    return copy.toString();
}

QByteArray redactedHeaders(const HttpHeaders &headers)
{
    QByteArray out;
    for (const auto &[name, value] : headers) {
        if (!out.isEmpty())
            out += "; ";
        if (isSecretName(name))
            out += name + ": " + kRedacted;
        else if (name.compare("location", Qt::CaseInsensitive) == 0)
            out += name + ": " + redactedUrl(QUrl(QString::fromUtf8(value))).toUtf8();
        else
            out += name + ": " + value;
    }
    return out;
}

QByteArray redactedBody(const QByteArray &body, QByteArrayView mediaType)
{
    if (body.isEmpty())
        return QByteArrayLiteral("(empty)");
    // Too deep to be JSON we would read: it falls through to the text rule.
    if (auto json = jsonbounds::tryParse(std::string_view(body.constData(), std::size_t(body.size())))) {
        redactJson(*json);
        return cut(QByteArray::fromStdString(json->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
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
        QStringLiteral(R"re((["']?)([A-Za-z_\-]+)\1(\s*[:=]\s*)("[^"]*(?:"|$)|'[^']*(?:'|$)|[^\s&,;}"']+))re"));
    // Only what the log line shows is looked at, so a huge body costs no more
    // than a small one; a value cut at the end is still a value, and hidden.
    QString text = QString::fromUtf8(body.left(kMaxLoggedBody));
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
    QByteArray shown = out.toUtf8();
    if (body.size() > kMaxLoggedBody)
        shown += "... (" + QByteArray::number(body.size()) + " bytes)";
    return shown;
}

} // namespace vesk::httplog
