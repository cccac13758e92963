#include "platform/http/http_exchange.h"

#include "platform/core/log.h"
#include "platform/http/http_canceller.h"
#include "platform/http/http_log.h"
#include "platform/http/proxy_rules.h"

#include <QPointer>

#include <algorithm>

namespace vesk {
namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

QString mib(qint64 bytes) { return QStringLiteral("%1 MiB").arg(double(bytes) / (1024 * 1024), 0, 'g', 4); }

bool hasHeader(const HttpHeaders &headers, QByteArrayView name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &header) { return QByteArrayView(header.first).compare(name, Qt::CaseInsensitive) == 0; });
}

// The length the head declares for the body; a Transfer-Encoding overrides
// any Content-Length, which then says nothing about the body's size.
std::optional<qint64> declaredLength(const HttpResponse &response)
{
    if (hasHeader(response.headers, "transfer-encoding"))
        return std::nullopt;
    bool ok = false;
    const qint64 length = response.header("content-length").trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(length) : std::nullopt;
}

// A 204 ends with its head; one that announces a body anyway (the network
// manager drops it unread) must not pass for an empty success.
bool announcesForbiddenBody(const HttpResponse &response)
{
    if (response.status != 204)
        return false;
    const std::optional<qint64> length = declaredLength(response);
    return hasHeader(response.headers, "transfer-encoding") || (length && *length > 0);
}

} // namespace

HttpExchange::HttpExchange(HttpTransportPtr transport, Mode mode, Settings settings, const HttpRequest &request)
    : transport_(std::move(transport)), mode_(mode), settings_(std::move(settings))
{
    HttpTransport *t = transport_.get();
    response_.url = t->url();
    connectTimer_.setSingleShot(true);
    connectTimer_.setInterval(settings_.connectTimeoutS * 1000);
    receiveTimer_.setSingleShot(true);
    receiveTimer_.setInterval(settings_.receiveTimeoutS * 1000);
    deadlineTimer_.setSingleShot(true);
    deadlineTimer_.setInterval(settings_.receiveTimeoutS * 1000);
    connect(&connectTimer_, &QTimer::timeout, this, [this] { onTimeout_(TimeoutKind::Connect); });
    connect(&receiveTimer_, &QTimer::timeout, this, [this] { onTimeout_(TimeoutKind::Receive); });
    connect(&deadlineTimer_, &QTimer::timeout, this, &HttpExchange::onDeadline_);

    // "Connected" is the moment the request has gone out: DNS, TCP and the
    // TLS handshake all count towards the connect time-out; from then on the
    // receive time-out bounds every silence of the server.
    connect(t, &HttpTransport::requestSent, this, &HttpExchange::onRequestSent_);
    connect(t, &HttpTransport::headReceived, this, &HttpExchange::onMetaData_);
    connect(t, &HttpTransport::readyRead, this, &HttpExchange::onReadyRead_);
    connect(t, &HttpTransport::finished, this, &HttpExchange::onFinished_);
    connectTimer_.start();

    logLine_(QStringLiteral("request %1 %2 {responseType: %3, connectTimeout: %4 s, receiveTimeout: %5 s, "
                            "followRedirects: no}")
                 // One pass: a URL's own "%3C" must not be taken for a placeholder.
                 .arg(QString::fromLatin1(request.method), httplog::redactedUrl(response_.url),
                      mode_ == Mode::Whole ? QStringLiteral("json") : QStringLiteral("stream"),
                      QString::number(settings_.connectTimeoutS), QString::number(settings_.receiveTimeoutS)));
    if (logsDetail_()) {
        QByteArrayView mediaType;
        for (const auto &[name, value] : request.headers) {
            if (name.compare("content-type", Qt::CaseInsensitive) == 0)
                mediaType = value;
        }
        logLine_(QStringLiteral("request headers: ") + QString::fromUtf8(httplog::redactedHeaders(request.headers)));
        logLine_(QStringLiteral("request body: ") + QString::fromUtf8(httplog::redactedBody(request.body, mediaType)));
    }
    t->start();
}

HttpExchange::~HttpExchange()
{
    // The transport itself is deleted from the event loop (we may be inside one of its signals).
    if (transport_) {
        disconnect(transport_.get(), nullptr, this, nullptr);
        if (!transport_->isFinished())
            transport_->abort();
    }
}

// Redacting a body costs work on every answer: only when it is written.
bool HttpExchange::logsDetail_() const
{
    return settings_.logDetail == HttpLogDetail::HeadersAndBodies && vesk::log::http().isDebugEnabled();
}

void HttpExchange::logLine_(const QString &line) const
{
    qCDebug(vesk::log::http).noquote() << settings_.logName + QLatin1Char(' ') + line;
}

void HttpExchange::onRequestSent_()
{
    if (sent_)
        return;
    sent_ = true;
    connectTimer_.stop();
    receiveTimer_.start();
    deadlineTimer_.start();
}

void HttpExchange::readHead_()
{
    response_.status = transport_->status();
    response_.url = transport_->url();
    response_.headers.clear();
    for (const auto &[name, value] : transport_->headers())
        response_.headers.emplace_back(name.toLower(), value);
}

void HttpExchange::onMetaData_()
{
    onRequestSent_();
    if (done_ || settled_)
        return;
    receiveTimer_.start();
    readHead_();
    if (response_.status == 0)
        return;
    headSeen_ = true;
    if (announcesForbiddenBody(response_)) {
        transport_->abort(); // emits finished, which reports it
        return;
    }
    const std::optional<qint64> length = declaredLength(response_);
    const bool streamed = mode_ == Mode::Stream && isSuccess(response_.status);
    const qint64 limit = streamed ? settings_.maxStreamBytes : settings_.maxAnswerBytes;
    if (length && *length > limit) {
        refuseSize_(limit);
        return;
    }
    if (streamed) {
        deadlineTimer_.stop(); // from here the gap rule bounds the body
        logLine_(QStringLiteral("response %1 %2").arg(response_.status).arg(httplog::redactedUrl(response_.url)));
        settle_(nullptr);
    }
    // A failing status is read whole first, so its error carries the body.
}

void HttpExchange::onReadyRead_()
{
    onRequestSent_();
    if (done_)
        return;
    receiveTimer_.start();
    if (!streaming_) {
        if (mode_ == Mode::Whole || (headSeen_ && !isSuccess(response_.status))) {
            // Read as it comes, so the size is known before it is all held.
            response_.body += transport_->readAll();
            if (response_.body.size() > settings_.maxAnswerBytes)
                refuseSize_(settings_.maxAnswerBytes);
        } else if (transport_->bytesAvailable() > settings_.maxStreamBytes) {
            refuseSize_(settings_.maxStreamBytes);
        }
        return;
    }
    const QByteArray piece = transport_->readAll();
    if (piece.isEmpty())
        return;
    delivered_ += piece.size();
    if (delivered_ > settings_.maxStreamBytes) {
        refuseSize_(settings_.maxStreamBytes);
        return;
    }
    QPointer<HttpExchange> self(this);
    sink_.bytes(piece);
    // The subscriber may have cancelled, or even deleted us, while handling it.
    if (!self)
        return;
}

std::exception_ptr HttpExchange::failureOf_(bool headOnly)
{
    const QString url = httplog::redactedUrl(response_.url);
    if (timedOut_)
        return std::make_exception_ptr(TimeoutError(*timedOut_,
                                                    *timedOut_ == TimeoutKind::Connect ? settings_.connectTimeoutS
                                                                                       : settings_.receiveTimeoutS,
                                                    url, deadlinePassed_));
    if (tooLarge_) {
        return std::make_exception_ptr(FormatError(
            QStringLiteral("The answer from %1 is larger than %2; stopped reading it").arg(url, mib(*tooLarge_))));
    }
    if (announcesForbiddenBody(response_)) {
        return std::make_exception_ptr(NetworkError(
            QStringLiteral("Network error: a 204 (No Content) answer announces a body, so its framing is faulty (%1)")
                .arg(url)));
    }
    const HttpTransport::Fault fault = transport_->fault();
    if (fault == HttpTransport::Fault::Proxy)
        return std::make_exception_ptr(ProxyError(QStringLiteral("%1 (%2)").arg(transport_->faultText(), url)));
    if (fault == HttpTransport::Fault::Broken) {
        return std::make_exception_ptr(
            NetworkError(QStringLiteral("Network error: %1 (%2)").arg(transport_->faultText(), url)));
    }
    if (fault == HttpTransport::Fault::Refused) {
        return std::make_exception_ptr(
            FormatError(QStringLiteral("The answer from %1 %2").arg(url, transport_->faultText())));
    }
    if (response_.status != 0 && !isSuccess(response_.status) && !headOnly) {
        const QByteArray location = response_.header("location");
        return std::make_exception_ptr(HttpStatusError(
            response_.status, response_.body, url,
            QString::fromUtf8(httplog::redactedBody(response_.body, response_.mediaType())).left(500),
            location.isEmpty() ? QString() : httplog::redactedUrl(response_.url.resolved(QUrl(QString::fromUtf8(location))))));
    }
    if (fault == HttpTransport::Fault::AfterStatus) {
        return std::make_exception_ptr(
            NetworkError(QStringLiteral("Network error: %1 (%2)").arg(transport_->faultText(), url)));
    }
    return nullptr;
}

void HttpExchange::onFinished_()
{
    finished_ = true;
    connectTimer_.stop();
    receiveTimer_.stop();
    deadlineTimer_.stop();
    if (done_)
        return;
    if (!settled_) {
        readHead_();
        if (!tooLarge_ && !timedOut_) {
            response_.body += transport_->readAll();
            if (response_.body.size() > settings_.maxAnswerBytes)
                tooLarge_ = settings_.maxAnswerBytes;
        }
        std::exception_ptr failure = failureOf_(false);
        if (!failure && mode_ == Mode::Stream) {
            // Finished before any head was seen: nothing to stream from.
            failure = std::make_exception_ptr(
                NetworkError(QStringLiteral("Network error: the answer ended before its headers (%1)")
                                 .arg(httplog::redactedUrl(response_.url))));
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                // Every error text of ours already names the URL.
                logLine_(QStringLiteral("error ") + QString::fromUtf8(e.what()));
            }
        } else {
            logLine_(QStringLiteral("response %1 %2").arg(response_.status).arg(httplog::redactedUrl(response_.url)));
        }
        if (logsDetail_() && response_.status != 0) {
            logLine_(QStringLiteral("response headers: ") +
                     QString::fromUtf8(httplog::redactedHeaders(response_.headers)));
            logLine_(QStringLiteral("response body: ") +
                     QString::fromUtf8(httplog::redactedBody(response_.body, response_.mediaType())));
        }
        done_ = true;
        settle_(failure);
        return;
    }
    if (streaming_)
        beginStreaming_();
    // Otherwise the stream has not been handed over yet; beginStreaming_ sees finished_.
}

void HttpExchange::onTimeout_(TimeoutKind kind)
{
    if (done_ || finished_)
        return;
    timedOut_ = kind;
    transport_->abort(); // emits finished, which reports the time-out
}

void HttpExchange::onDeadline_()
{
    if (done_ || finished_)
        return;
    deadlinePassed_ = true;
    onTimeout_(TimeoutKind::Receive);
}

void HttpExchange::refuseSize_(qint64 limit)
{
    if (done_ || finished_)
        return;
    tooLarge_ = limit;
    response_.body.clear(); // nothing of it is used, so nothing of it is kept
    transport_->abort();    // emits finished, which reports it
}

void HttpExchange::settle_(std::exception_ptr failure)
{
    settled_ = true;
    failure_ = std::move(failure);
    if (auto waiter = std::exchange(waiter_, {})) {
        // Resume from the event loop so the awaiting code never runs inside
        // the transport's own signal emission.
        QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

HttpResponse HttpExchange::result()
{
    if (failure_)
        std::rethrow_exception(failure_);
    return response_;
}

void HttpExchange::startStreaming(Sink sink)
{
    sink_ = std::move(sink);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (done_)
                return;
            streaming_ = true;
            beginStreaming_();
        },
        Qt::QueuedConnection);
}

void HttpExchange::beginStreaming_()
{
    QPointer<HttpExchange> self(this);
    if (transport_->bytesAvailable() > 0) {
        const QByteArray piece = transport_->readAll();
        delivered_ += piece.size();
        sink_.bytes(piece);
        if (!self || done_)
            return;
    }
    if (!finished_)
        return;
    done_ = true;
    std::exception_ptr failure = failureOf_(true);
    auto sink = std::move(sink_);
    sink_ = {};
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            logLine_(QStringLiteral("error ") + QString::fromUtf8(e.what()));
        }
        sink.fail(failure);
    } else {
        sink.end();
    }
}

void HttpExchange::cancel()
{
    const bool waiting = !settled_;
    done_ = true;
    sink_ = {};
    connectTimer_.stop();
    receiveTimer_.stop();
    deadlineTimer_.stop();
    disconnect(transport_.get(), nullptr, this, nullptr);
    if (!transport_->isFinished())
        transport_->abort();
    if (waiting) {
        // Whoever awaits the answer ends now, not when a server that may never
        // answer gets round to it.
        const QString url = httplog::redactedUrl(response_.url);
        logLine_(QStringLiteral("cancelled ") + url);
        settle_(std::make_exception_ptr(CancelledError(QStringLiteral("The request to %1 was cancelled").arg(url))));
    }
}

} // namespace vesk
