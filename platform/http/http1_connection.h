#pragma once
// Our own HTTP/1.1 client for streamed answers: one request per connection
// ("Connection: close"), the answer's framing read strictly, so that a
// transfer cut short can never pass for a whole one. The network manager
// reads an unreadable chunk-size line as the last chunk and reports a clean
// end; a chat reply cut that way would look complete.

#include "platform/http/http_transport.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QByteArrayView>
#include <QNetworkProxy>

#include <memory>
#include <optional>
#include <utility>

class QTcpSocket;

namespace vesk {

// The answer to one request, read from the bytes of its connection. Knows
// nothing of sockets, so any cut of the bytes can be fed to it.
class Http1Reader {
public:
    struct Limits {
        // Status line and header fields of the answer, interim answers
        // included; the trailer fields after the last chunk get the same again.
        qsizetype maxHeadBytes = 64 * 1024;
        int maxFields = 100;
        // A chunk-size line with its extensions.
        qsizetype maxChunkLineBytes = 4 * 1024;
    };
    enum class State { Head, Body, Done, Failed };

    explicit Http1Reader(bool headRequest = false);
    Http1Reader(bool headRequest, Limits limits);

    // Reads what it can of these bytes; body bytes collect for takeBody().
    void feed(QByteArrayView bytes);
    // The peer closed the connection: no more bytes will come.
    void close();

    State state() const { return state_; }
    bool headComplete() const { return status_ != 0; }
    int status() const { return status_; }
    const HttpHeaders &headers() const { return headers_; }
    QByteArray takeBody() { return std::exchange(body_, {}); }
    HttpTransport::Fault fault() const { return fault_; }
    const QString &faultText() const { return faultText_; }

private:
    enum class Framing { Chunked, Length, UntilClose };
    enum class Step { StatusLine, Fields, ChunkSize, ChunkData, ChunkEnd, Trailers, LengthData, CloseData };

    bool advance_();
    // The next line without its CRLF; nullopt when it has not arrived whole.
    std::optional<QByteArrayView> line_(qsizetype limit, const char *what);
    bool readStatusLine_(QByteArrayView line);
    bool readField_(QByteArrayView line, HttpHeaders *into);
    bool endOfHead_();
    bool readChunkSize_(QByteArrayView line);
    void fail_(HttpTransport::Fault fault, QString text);
    void done_();

    bool headRequest_;
    Limits limits_;
    State state_ = State::Head;
    Step step_ = Step::StatusLine;
    QByteArray in_;
    qsizetype at_ = 0;
    qsizetype headBytes_ = 0;
    int fields_ = 0;
    int interimStatus_ = 0;
    int minorVersion_ = 1;
    int status_ = 0;
    HttpHeaders pendingHeaders_;
    HttpHeaders headers_;
    Framing framing_ = Framing::UntilClose;
    qint64 remaining_ = 0;
    qint64 length_ = 0;
    qint64 bodyBytes_ = 0;
    QByteArray body_;
    HttpTransport::Fault fault_ = HttpTransport::Fault::None;
    QString faultText_;
};

// The request as it goes on the wire: the request line, Host, the request's
// own headers as given, then the defaults a peer may rely on, then the body.
QByteArray http1RequestBytes(const QUrl &url, const HttpRequest &request);

class Http1Connection : public HttpTransport {
    Q_OBJECT
public:
    // url: http (loopback only; the client checked that) or https, verified.
    // proxy: the way to the host, NoProxy for a direct connection. An https
    // URL through an HTTP proxy is tunnelled with CONNECT and verified all
    // the same; http through one is tunnelled too.
    Http1Connection(const QUrl &url, const HttpRequest &request,
                    const QNetworkProxy &proxy = QNetworkProxy(QNetworkProxy::NoProxy));
    ~Http1Connection() override;

    void start() override;
    QUrl url() const override { return url_; }
    int status() const override { return reader_.status(); }
    HttpHeaders headers() const override { return reader_.headers(); }
    qint64 bytesAvailable() const override { return body_.size(); }
    QByteArray readAll() override { return std::exchange(body_, {}); }
    bool isFinished() const override { return finished_; }
    void abort() override;
    Fault fault() const override { return fault_; }
    QString faultText() const override { return faultText_; }

private:
    void connect_();
    void onConnected_();
    void onBytesWritten_(qint64 bytes);
    void onReadyRead_();
    void onClosed_();
    void onSocketError_(QAbstractSocket::SocketError error);
    // Feeds what the socket still holds; true when that ended the answer.
    bool drainBuffered_();
    void deliver_();
    void finish_(Fault fault, const QString &text);

    QUrl url_;
    QNetworkProxy proxy_;
    QByteArray requestBytes_;
    qint64 written_ = 0;
    QTcpSocket *socket_ = nullptr; // a child, deleted with us
    Http1Reader reader_;
    QByteArray body_;
    bool started_ = false;
    bool headSignalled_ = false;
    bool finished_ = false;
    Fault fault_ = Fault::None;
    QString faultText_;
};

} // namespace vesk
