#pragma once
// One request in flight: watches its transport, runs the two time-outs,
// applies the status rule and the size caps, and writes the debug log, the
// same whichever transport carries the request. Internal to vesk_http;
// HttpClient and HttpByteStream are the faces others use.

#include "platform/core/errors.h"
#include "platform/http/http_transport.h"
#include "platform/http/http_types.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vesk {

class HttpExchange : public QObject {
    Q_OBJECT
public:
    enum class Mode { Whole, Stream };
    struct Settings {
        int connectTimeoutS = 30;
        int receiveTimeoutS = 120;
        HttpLogDetail logDetail = HttpLogDetail::RequestsOnly;
        QString logName;
        // A whole answer (and the body of any failing status) is refused past
        // this size; a streamed body past the stream cap.
        qint64 maxAnswerBytes = 16 * 1024 * 1024;
        qint64 maxStreamBytes = 64 * 1024 * 1024;
    };
    struct Sink {
        std::function<void(const QByteArray &)> bytes;
        std::function<void()> end;
        std::function<void(std::exception_ptr)> fail;
    };

    // Takes charge of a transport that has not been started yet, and starts it.
    HttpExchange(HttpTransportPtr transport, Mode mode, Settings settings, const HttpRequest &request);
    ~HttpExchange() override;

    // Awaitable: resumes (from the event loop, never from inside a network
    // signal) once the answer is complete (Whole) or its 2xx head is in (Stream).
    struct Settled {
        HttpExchange *exchange;
        bool await_ready() const noexcept { return exchange->settled_; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { exchange->waiter_ = waiter; }
        void await_resume() const noexcept {}
    };
    Settled settled() { return Settled{this}; }

    // After settling: the answer (head only in Stream mode), or the failure rethrown.
    HttpResponse result();

    // Stream mode, after a successful head: delivers the body to the sink,
    // starting on the next event-loop turn.
    void startStreaming(Sink sink);
    // Stops everything; the sink hears nothing more. Before the answer has
    // settled, it settles now with CancelledError.
    void cancel();
    bool isActive() const { return !done_; }

private:
    void onRequestSent_();
    void onMetaData_();
    void onReadyRead_();
    void onFinished_();
    void onTimeout_(TimeoutKind kind);
    void onDeadline_();
    void refuseSize_(qint64 limit);
    bool logsDetail_() const;
    void beginStreaming_();
    void settle_(std::exception_ptr failure);
    std::exception_ptr failureOf_(bool headOnly);
    void readHead_();
    void logLine_(const QString &line) const;

    HttpTransportPtr transport_;
    Mode mode_;
    Settings settings_;
    QTimer connectTimer_;
    QTimer receiveTimer_;
    // The whole answer (or, when streaming, its head) within the receive
    // time-out: a server that trickles a byte at a time cannot hold a call
    // open for ever by resetting the gap timer.
    QTimer deadlineTimer_;
    std::optional<TimeoutKind> timedOut_;
    bool deadlinePassed_ = false;
    std::optional<qint64> tooLarge_;
    bool sent_ = false;
    bool headSeen_ = false;
    bool settled_ = false;
    bool finished_ = false;
    bool streaming_ = false;
    bool done_ = false;
    std::coroutine_handle<> waiter_;
    std::exception_ptr failure_;
    qint64 delivered_ = 0;
    HttpResponse response_;
    Sink sink_;
};

} // namespace vesk
