#pragma once
// One HTTP client for every back-end call: a base URL, a connect time-out and
// a receive time-out, the status rule (anything outside 200-299 fails with
// HttpStatusError), JSON decoding only when the answer says it is JSON, and a
// raw byte-stream mode for the chat reply. TLS is always verified and plain
// http is refused for anything but loopback, so a mistyped base URL cannot
// leak a token in clear.

#include "platform/http/http_types.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

namespace vesk {

class HttpByteStream;
class HttpCanceller;

class HttpClient {
public:
    struct Options {
        int connectTimeoutS = 30;
        int receiveTimeoutS = 120;
        HttpLogDetail logDetail = HttpLogDetail::RequestsOnly;
        // First word of every log line: the class that owns this client.
        QString logName = QStringLiteral("HttpClient");
        // send() refuses an answer (and openStream() a failing status's
        // body) past maxAnswerBytes, and openStream() a body past
        // maxStreamBytes, with FormatError.
        qint64 maxAnswerBytes = 16 * 1024 * 1024;
        qint64 maxStreamBytes = 64 * 1024 * 1024;
    };

    HttpClient(QUrl baseUrl, Options options);
    explicit HttpClient(QUrl baseUrl) : HttpClient(std::move(baseUrl), Options{}) {}
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    const QUrl &baseUrl() const;

    // Sends the request and waits for the whole answer, which must arrive
    // within the receive time-out. Fails with NetworkError (refused URL,
    // transport), TimeoutError (Connect or Receive), FormatError (answer too
    // large) or HttpStatusError (status outside 200-299, with the body; a
    // redirect is never followed).
    //
    // The coroutine does not touch the client after it has started the
    // request, so the client may go away while a request is in flight: the
    // request then still completes (the network manager lives until its last
    // request ends).
    //
    // With a canceller, the request is aborted when the canceller is told to
    // or goes away, and send() fails with CancelledError at once. The
    // canceller is only used before the first suspension.
    QCoro::Task<HttpResponse> send(HttpRequest request, HttpCanceller *canceller = nullptr);

    // Sends the request and completes once a 2xx status and the headers have
    // arrived; the body then arrives through the returned stream. A non-2xx
    // answer is read whole and fails with HttpStatusError, as send() does.
    // The receive time-out bounds the wait for the headers and every gap
    // between two pieces of the body.
    //
    // The answer travels over a connection of its own, read strictly as
    // HTTP/1.1: a transfer cut short (a broken chunk, a close before the last
    // chunk or the declared length) fails the stream with NetworkError rather
    // than ending it; a compressed answer, or a head past 64 KiB or 100
    // fields, fails with FormatError. The request asks for no compression.
    //
    // A canceller aborts the request as it does for send(); once the stream
    // is handed out, it stops the stream too.
    QCoro::Task<std::unique_ptr<HttpByteStream>> openStream(HttpRequest request, HttpCanceller *canceller = nullptr);

    // The absolute URL of a path under the base URL; throws NetworkError when
    // the result is not https, or http to a loopback host.
    QUrl resolve(const QString &path) const;

    // Whether plain http may be used towards this host (127.0.0.0/8, ::1, localhost).
    static bool isLoopbackHost(const QString &host);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace vesk
