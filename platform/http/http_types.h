#pragma once
// Plain values that travel through HttpClient.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace vesk {

// Header name/value pairs in the order they are sent or were received.
using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = QByteArrayLiteral("POST");
    // Resolved against the client's base URL; may carry a query.
    QString path;
    HttpHeaders headers;
    QByteArray body;
};

struct HttpResponse {
    int status = 0;
    QUrl url;
    HttpHeaders headers;
    QByteArray body;

    // Value of the first header with this name (case-insensitive), empty when absent.
    QByteArray header(QByteArrayView name) const;
    // The Content-Type without its parameters, lower-case: "application/json".
    QByteArray mediaType() const;
    // application/json or any */*+json type.
    bool declaresJson() const;
    // The answer decoded as JSON when it declares a JSON content type, with
    // member order and integer/floating kinds kept; std::nullopt when it does
    // not (the body then stays raw bytes). An empty JSON body decodes as null;
    // a malformed one throws FormatError. Decoding is on demand so a caller
    // that ignores the body (subscribing) cannot fail on it.
    std::optional<nlohmann::ordered_json> json() const;
};

// How much the debug logger writes. The chat client never logs headers or
// bodies (the conversation and the service key stay out of the log); the
// account client also logs them, with secret values replaced.
enum class HttpLogDetail { RequestsOnly, HeadersAndBodies };

} // namespace vesk
