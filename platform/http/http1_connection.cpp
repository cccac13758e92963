/*
 * Sends one HTTP request over a socket of its own and parses the answer as its bytes arrive.
 * http1RequestBytes() fixes the request's bytes in the constructor, start() queues connect_(), and
 * the bytes are written once the connection stands. Incoming data goes to Http1Reader::feed(), a
 * state machine that moves a cursor through its buffer; deliver_() then turns what the reader has
 * reached into signals, in the order head, body, end. When the peer closes, Http1Reader::close()
 * decides from the current step whether the answer was whole. Each ending passes through
 * finish_(), which takes effect once.
 */
#include "platform/http/http1_connection.h"

#include "platform/core/errors.h"
#include "platform/http/proxy_rules.h"

#include <QHostAddress>
#include <QLocale>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace vesk {
namespace {

using Fault = HttpTransport::Fault;

bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // The punctuation HTTP allows in a token. Space and colon are missing from it, so a field name
    // such as "Name " fails.
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Field values and reason phrases: visible characters, spaces, tabs and
// bytes past ASCII; no control character.
bool isFieldText(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7f);
    });
}

QByteArrayView trimmedOws(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Every element of every field of this name, as a comma-separated list.
QList<QByteArray> listValues(const HttpHeaders &headers, QByteArrayView name)
{
    QList<QByteArray> out;
    for (const auto &[n, v] : headers) {
        if (QByteArrayView(n).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &element : v.split(',')) {
            // Lower-cased so that callers can compare with plain literals; empty elements are
            // dropped, so "Chunked, ," gives the one element "chunked".
            const QByteArray trimmed = trimmedOws(element).toByteArray().toLower();
            if (!trimmed.isEmpty())
                out << trimmed;
        }
    }
    return out;
}

bool hasHeader(const HttpRequest &request, QByteArrayView name)
{
    return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto &header) {
        return QByteArrayView(header.first).compare(name, Qt::CaseInsensitive) == 0;
    });
}

bool isLineSafe(QByteArrayView text) { return !text.contains('\r') && !text.contains('\n') && !text.contains('\0'); }

// The same value the network manager sends, so peers see one client.
QByteArray acceptLanguage()
{
    // Qt names locales like "de_DE", HTTP wants "de-DE". That one becomes "de-DE,en,*", while
    // "en_US" becomes "en-US,*" because English is already in it.
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return QByteArrayLiteral("en,*");
    if (locale.startsWith(QLatin1String("en-")))
        return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

// QUrl::host() gives an IPv6 address without its brackets, and they have to come back or the port
// could not be told apart: "[::1]:8080". Names that are not addresses go out in their ASCII form.
QByteArray hostField(const QUrl &url)
{
    const QString name = url.host();
    QHostAddress address;
    QByteArray host;
    if (address.setAddress(name))
        host = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + name.toLatin1() + ']' : name.toLatin1();
    else
        host = QUrl::toAce(name);
    // As the network manager does: the port whenever the URL names one.
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return host;
}

} // namespace

// ---------------------------------------------------------------------------

Http1Reader::Http1Reader(bool headRequest) : Http1Reader(headRequest, Limits()) {}

Http1Reader::Http1Reader(bool headRequest, Limits limits) : headRequest_(headRequest), limits_(limits) {}

// Bytes may be cut anywhere: what cannot be read yet waits in in_ for the next call. Once the
// answer is done or has failed, further bytes are ignored.
void Http1Reader::feed(QByteArrayView bytes)
{
    if (state_ == State::Done || state_ == State::Failed)
        return;
    in_.append(bytes);
    while (state_ != State::Done && state_ != State::Failed && advance_()) {
    }
    // Only an unfinished line stays behind, and lines are bounded.
    in_.remove(0, at_);
    at_ = 0;
}

// The end of the connection is a proper end just for a body without chunks or length. In the other
// steps something announced is still outstanding, so the answer counts as broken.
void Http1Reader::close()
{
    if (state_ == State::Done || state_ == State::Failed)
        return;
    switch (step_) {
    case Step::CloseData:
        done_();
        return;
    case Step::LengthData:
        fail_(Fault::Broken, QStringLiteral("the connection closed after %1 of %2 bytes").arg(bodyBytes_).arg(length_));
        return;
    case Step::ChunkSize:
    case Step::ChunkData:
    case Step::ChunkEnd:
        fail_(Fault::Broken, QStringLiteral("the connection closed before the last chunk"));
        return;
    case Step::Trailers:
        fail_(Fault::Broken, QStringLiteral("the connection closed inside the trailer fields"));
        return;
    case Step::StatusLine:
    case Step::Fields:
        fail_(Fault::Broken, QStringLiteral("the connection closed before the answer's headers"));
        return;
    }
}

// body_ stays untouched, so the body bytes read before the fault can still be taken.
void Http1Reader::fail_(Fault fault, QString text)
{
    state_ = State::Failed;
    fault_ = fault;
    faultText_ = std::move(text);
    in_.clear();
    at_ = 0;
}

void Http1Reader::done_()
{
    state_ = State::Done;
    in_.clear();
    at_ = 0;
}

// The returned view points into in_ and holds until that buffer changes; feed() therefore trims
// the buffer after its loop, not between lines.
std::optional<QByteArrayView> Http1Reader::line_(qsizetype limit, const char *what)
{
    const qsizetype lf = in_.indexOf('\n', at_);
    // Without an LF the whole rest counts as the line so far, so a peer that never ends its line
    // still runs into the limit instead of filling memory.
    const qsizetype length = (lf < 0 ? in_.size() : lf + 1) - at_;
    if (length > limit) {
        if (step_ == Step::ChunkSize)
            fail_(Fault::Broken, QStringLiteral("a chunk-size line is longer than %1 bytes").arg(limit));
        else
            fail_(Fault::Refused, QStringLiteral("has %1 larger than %2 KiB; stopped reading it")
                                      .arg(QLatin1String(what))
                                      .arg(limits_.maxHeadBytes / 1024));
        return std::nullopt;
    }
    if (lf < 0)
        return std::nullopt;
    // With the LF right at the cursor, the byte before it belongs to the previous line or lies
    // before the buffer, so that case is tested first.
    if (lf == at_ || in_.at(lf - 1) != '\r') {
        fail_(Fault::Broken, QStringLiteral("a line of the answer ends without CR LF"));
        return std::nullopt;
    }
    // For "HTTP/1.1 200 OK" at the start of the buffer the LF is at 16: the view is 15 bytes long,
    // the cursor moves to 17, and 17 bytes count toward the limit.
    const QByteArrayView line(in_.constData() + at_, lf - 1 - at_);
    at_ = lf + 1;
    // Chunk-size lines are bounded one by one and do not add up toward the head's allowance.
    if (step_ != Step::ChunkSize)
        headBytes_ += length;
    if (line.contains('\r')) {
        fail_(Fault::Broken, QStringLiteral("a line of the answer holds a stray CR"));
        return std::nullopt;
    }
    return line;
}

// Returns true when a step was completed and the next may already be readable, false when more
// bytes are needed or the answer has ended. feed() loops on that result, so a step that returns
// true must have changed step_ or moved the cursor.
bool Http1Reader::advance_()
{
    switch (step_) {
    case Step::StatusLine:
    case Step::Fields:
    case Step::Trailers: {
        // The limit covers the whole head, so each line gets what the earlier ones left: after
        // 60000 of 65536 bytes, the next may take 5536.
        const auto line = line_(limits_.maxHeadBytes - headBytes_,
                                step_ == Step::Trailers ? "trailer fields" : "a head");
        if (!line)
            return false;
        if (step_ == Step::StatusLine)
            return readStatusLine_(*line);
        // An empty line closes the block: after header fields the framing is decided, after
        // trailer fields the answer is complete.
        if (line->isEmpty()) {
            if (step_ == Step::Fields)
                return endOfHead_();
            done_();
            return false;
        }
        // Trailer fields are read for their syntax and bounds, then dropped:
        // nothing of ours needs them.
        return readField_(*line, step_ == Step::Fields ? &pendingHeaders_ : nullptr);
    }
    case Step::ChunkSize: {
        const auto line = line_(limits_.maxChunkLineBytes, "a chunk-size line");
        return line && readChunkSize_(*line);
    }
    case Step::ChunkData:
    case Step::LengthData:
    case Step::CloseData: {
        const qsizetype available = in_.size() - at_;
        if (available == 0)
            return false;
        // Compared as 64-bit numbers before the cast: the smaller one is at most what the buffer
        // holds, so it fits qsizetype even where a declared length would not.
        const qsizetype take = step_ == Step::CloseData ? available
                                                        : qsizetype(std::min<qint64>(available, remaining_));
        body_.append(in_.constData() + at_, take);
        at_ += take;
        bodyBytes_ += take;
        // Nothing in the bytes marks the end of such a body; close() completes it.
        if (step_ == Step::CloseData)
            return false;
        remaining_ -= take;
        // A piece of a chunk is passed on without waiting for the rest: with 10 of 26 bytes here,
        // 16 remain for later calls.
        if (remaining_ > 0)
            return false;
        if (step_ == Step::LengthData) {
            // Anything past the declared length is not part of this answer.
            done_();
            return false;
        }
        step_ = Step::ChunkEnd;
        return true;
    }
    case Step::ChunkEnd: {
        const qsizetype available = in_.size() - at_;
        // The first byte is checked on its own, so a wrong one fails at once. A lone CR stays in
        // the buffer until its LF arrives.
        if (available >= 1 && in_.at(at_) != '\r') {
            fail_(Fault::Broken, QStringLiteral("chunk data is not followed by CR LF"));
            return false;
        }
        if (available < 2)
            return false;
        if (in_.at(at_ + 1) != '\n') {
            fail_(Fault::Broken, QStringLiteral("chunk data is not followed by CR LF"));
            return false;
        }
        at_ += 2;
        step_ = Step::ChunkSize;
        return true;
    }
    }
    return false;
}

bool Http1Reader::readStatusLine_(QByteArrayView line)
{
    // HTTP/1.x SP 3DIGIT [SP reason]
    const auto digit = [&](qsizetype i) { return line.at(i) >= '0' && line.at(i) <= '9'; };
    // The length test comes first because the others index up to position 11. "HTTP/1.1 200"
    // without a reason is accepted; a code starting with 0 is not, so a parsed status is at least
    // 100.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || (line.at(7) != '0' && line.at(7) != '1') ||
        line.at(8) != ' ' || !digit(9) || !digit(10) || !digit(11) || (line.size() > 12 && line.at(12) != ' ') ||
        !isFieldText(line.sliced(12)) || line.at(9) == '0') {
        fail_(Fault::Broken, QStringLiteral("the answer does not start with an HTTP/1.1 status line"));
        return false;
    }
    // Held apart from status_, which makes headComplete() true: an interim 1xx must not show as
    // the answer's status.
    interimStatus_ = (line.at(9) - '0') * 100 + (line.at(10) - '0') * 10 + (line.at(11) - '0');
    minorVersion_ = line.at(7) - '0';
    // Drops the fields of an interim answer, which would otherwise mix with those of the final
    // one.
    pendingHeaders_.clear();
    step_ = Step::Fields;
    return true;
}

// The line must not be empty, since its first character is read unchecked; advance_() handles
// empty lines itself. A null target checks and counts the field without storing it.
bool Http1Reader::readField_(QByteArrayView line, HttpHeaders *into)
{
    if (line.front() == ' ' || line.front() == '\t') {
        fail_(Fault::Broken, QStringLiteral("a header field of the answer is folded over lines"));
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    // A missing colon gives -1, which is no valid length; it is raised to 0 here and refused in
    // the next test along with an empty name.
    const QByteArrayView name = line.first(std::max<qsizetype>(colon, 0));
    if (colon <= 0 || !std::all_of(name.begin(), name.end(), isTokenChar)) {
        fail_(Fault::Broken, QStringLiteral("a header line of the answer has no valid name"));
        return false;
    }
    // Split at the first colon, so the value may hold more of them: "Host: a:80" has the value
    // "a:80".
    const QByteArrayView value = trimmedOws(line.sliced(colon + 1));
    if (!isFieldText(value)) {
        fail_(Fault::Broken, QStringLiteral("a header value of the answer holds a control character"));
        return false;
    }
    // With the default limit the 101st field fails. Interim answers share the count, which starts
    // again just for the trailer fields.
    if (++fields_ > limits_.maxFields) {
        fail_(Fault::Refused,
              QStringLiteral("has more than %1 header fields; stopped reading it").arg(limits_.maxFields));
        return false;
    }
    if (into)
        into->emplace_back(name.toByteArray(), value.toByteArray());
    return true;
}

// Decides how the body is framed. All checks come before status_ is set, so a head that fails here
// is never reported as complete and the caller sees the fault alone.
bool Http1Reader::endOfHead_()
{
    const int status = interimStatus_;
    if (status < 200) {
        if (status == 101) {
            fail_(Fault::Broken, QStringLiteral("the server switched protocols, which was not asked for"));
            return false;
        }
        // 100 Continue, 103 Early Hints: the answer proper follows.
        step_ = Step::StatusLine;
        // The byte and field counts are kept, so an endless run of interim answers ends at the
        // head's limits.
        return true;
    }
    // We never offer a coding, so we have no decoder for one either: the
    // bytes would reach the reader as garbage.
    for (const QByteArray &coding : listValues(pendingHeaders_, "content-encoding")) {
        if (coding != "identity") {
            fail_(Fault::Refused, QStringLiteral("is compressed (Content-Encoding), which was not asked for"));
            return false;
        }
    }
    const QList<QByteArray> transfer = listValues(pendingHeaders_, "transfer-encoding");
    // HTTP/1.0 has no transfer codings: such an answer most likely passed a
    // hop that did not decode the chunks, so neither they nor a length tell
    // where it ends.
    if (!transfer.isEmpty() && minorVersion_ == 0) {
        fail_(Fault::Broken, QStringLiteral("an HTTP/1.0 answer names a transfer coding, so its framing is faulty"));
        return false;
    }
    // The list has to be exactly one "chunked"; "gzip, chunked" and a repeated "chunked" are both
    // refused.
    if (!transfer.isEmpty() && transfer != QList<QByteArray>{QByteArrayLiteral("chunked")}) {
        fail_(Fault::Refused, QStringLiteral("uses a transfer coding other than chunked, which was not asked for"));
        return false;
    }
    std::optional<qint64> length;
    // With chunked framing the chunks mark the end, and a Content-Length beside them is not looked
    // at.
    if (transfer.isEmpty()) {
        // Repeated lengths must agree: two different ones leave the end unknown.
        for (const QByteArray &value : listValues(pendingHeaders_, "content-length")) {
            // 18 digits stay below the 19-digit maximum of a qint64, so the conversion cannot
            // overflow.
            const bool digits = !value.isEmpty() && value.size() <= 18 &&
                                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            // "5, 5" is read as 5, while "5, 6" fails at the second element.
            if (!digits || (length && *length != value.toLongLong())) {
                fail_(Fault::Broken, QStringLiteral("the answer's Content-Length is unreadable"));
                return false;
            }
            length = value.toLongLong();
        }
    }
    // A 204 ends with its head. One that announces a body anyway has bytes
    // we would silently drop, and an empty success would hide them.
    if (status == 204 && !headRequest_ && (!transfer.isEmpty() || (length && *length > 0))) {
        fail_(Fault::Broken, QStringLiteral("a 204 (No Content) answer announces a body, so its framing is faulty"));
        return false;
    }
    status_ = status;
    headers_ = std::move(pendingHeaders_);
    pendingHeaders_.clear();
    state_ = State::Body;
    // These answers have no body whatever their fields say: a HEAD or 304 answer may give the
    // length a GET would have had, and waiting for those bytes would never end well.
    if (headRequest_ || status == 204 || status == 304) {
        done_();
        return false;
    }
    if (!transfer.isEmpty()) {
        step_ = Step::ChunkSize;
    } else if (length) {
        length_ = remaining_ = *length;
        step_ = Step::LengthData;
        // Has to end here: LengthData waits for at least one byte, and the peer's close would then
        // be reported as a cut after 0 of 0 bytes.
        if (*length == 0) {
            done_();
            return false;
        }
    } else {
        // Neither chunks nor a length: everything up to the close is body.
        step_ = Step::CloseData;
    }
    return true;
}

// Reads the hex digits up to the first other character: "1a;x=1" gives 1 * 16 + 10 = 26, and the
// rest must be blank or start with a semicolon.
bool Http1Reader::readChunkSize_(QByteArrayView line)
{
    // 1*HEXDIG [BWS ";" extensions]: extensions are allowed and ignored.
    qint64 size = 0;
    qsizetype i = 0;
    for (; i < line.size(); ++i) {
        const char c = line.at(i);
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        // Tested before multiplying: a size of at most 2^55 grows to at most 2^59 + 15, well
        // inside a qint64.
        if (size > (qint64(1) << 55)) {
            fail_(Fault::Broken, QStringLiteral("a chunk size is out of range"));
            return false;
        }
        size = size * 16 + digit;
    }
    QByteArrayView rest = line.sliced(i);
    while (!rest.isEmpty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest = rest.sliced(1);
    // No digit at all is an error, not a size of 0: taken as 0 it would pass for the last chunk
    // and make a damaged transfer look whole.
    if (i == 0 || (!rest.isEmpty() && rest.front() != ';') || !isFieldText(rest)) {
        fail_(Fault::Broken, QStringLiteral("a chunk-size line is unreadable"));
        return false;
    }
    if (size == 0) {
        // The trailer fields get a head's bounds of their own.
        headBytes_ = 0;
        fields_ = 0;
        step_ = Step::Trailers;
    } else {
        remaining_ = size;
        step_ = Step::ChunkData;
    }
    return true;
}

// ---------------------------------------------------------------------------

QByteArray http1RequestBytes(const QUrl &url, const HttpRequest &request)
{
    // A line break in a header would end it early and start a header (or a
    // request) of the value's choosing.
    for (const auto &[name, value] : request.headers) {
        // A colon in the name would move the point where the peer splits name from value. The
        // constructor of Http1Connection builds these bytes, so the exception leaves it before a
        // socket exists.
        if (name.isEmpty() || !isLineSafe(name) || name.contains(':') || !isLineSafe(value))
            throw FormatError(QStringLiteral("A request header has an empty name or holds a line break; "
                                             "the request was not sent"));
    }
    // The request line is split at spaces, so one inside the method would shift the target.
    if (!isLineSafe(request.method) || request.method.contains(' '))
        throw FormatError(QStringLiteral("The request method is not a single word; the request was not sent"));

    QUrl target = url;
    QUrl::FormattingOptions format = QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment |
                                     QUrl::FullyEncoded;
    if (target.path().isEmpty())
        target.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;

    // A GET carries no body; every other method says how long its body is,
    // even when empty.
    const bool withBody = request.method != "GET";
    // The real size of the body replaces a length given by the caller; a wrong one would make the
    // peer wait for more bytes or cut the body short.
    const QByteArray length = QByteArray::number(request.body.size());
    QByteArray out = request.method + ' ' + target.toEncoded(format) + " HTTP/1.1\r\n";
    if (!hasHeader(request, "host"))
        out += "Host: " + hostField(url) + "\r\n";
    for (const auto &[name, value] : request.headers) {
        QByteArray sent = value;
        if (name.compare("connection", Qt::CaseInsensitive) == 0)
            sent = "close"; // one request per connection, whatever was asked
        else if (withBody && name.compare("content-length", Qt::CaseInsensitive) == 0)
            sent = length;
        else if (value.isEmpty())
            sent = " "; // the network manager's form of an empty value
        out += name + ": " + sent + "\r\n";
    }
    // From here on, defaults fill in what the caller's headers left out; hasHeader() ignores case,
    // so none is sent twice.
    if (withBody && !hasHeader(request, "content-length"))
        out += "Content-Length: " + length + "\r\n";
    if (!hasHeader(request, "connection"))
        out += "Connection: close\r\n";
    // Asks for the plain bytes, as the reader refuses an answer in another coding.
    if (!hasHeader(request, "accept-encoding"))
        out += "Accept-Encoding: identity\r\n";
    if (!hasHeader(request, "accept-language"))
        out += "Accept-Language: " + acceptLanguage() + "\r\n";
    if (!hasHeader(request, "user-agent"))
        out += "User-Agent: Mozilla/5.0\r\n";
    if (request.method == "POST" && !request.body.isEmpty() && !hasHeader(request, "content-type"))
        out += "Content-Type: application/x-www-form-urlencoded\r\n";
    // The empty line ends the head, so no header may be added after it.
    out += "\r\n";
    if (withBody)
        out += request.body;
    return out;
}

// ---------------------------------------------------------------------------

Http1Connection::Http1Connection(const QUrl &url, const HttpRequest &request, const QNetworkProxy &proxy)
    : url_(url), proxy_(proxy), requestBytes_(http1RequestBytes(url, request)), reader_(request.method == "HEAD")
{
}

Http1Connection::~Http1Connection()
{
    // Disconnected first, because abort() can emit disconnected() at once, and its slot would run
    // on an object already being destroyed. There is no socket if connect_() never ran.
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

void Http1Connection::start()
{
    if (started_)
        return;
    started_ = true;
    // From the event loop, like the network manager: whoever started us is
    // never called back before it has returned.
    QMetaObject::invokeMethod(this, &Http1Connection::connect_, Qt::QueuedConnection);
}

void Http1Connection::connect_()
{
    // An abort() between start() and this queued call has already ended the request; no socket is
    // opened then.
    if (finished_)
        return;
    const QString host = url_.host();
    if (url_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        if (!QSslSocket::supportsSsl()) {
            finish_(Fault::Broken, QStringLiteral("TLS is not available on this system"));
            return;
        }
        auto *tls = new QSslSocket(this);
        // The default configuration checks the peer's chain against the
        // system's CAs and its certificate against the host name; nothing
        // here relaxes that, and a TLS error ends the connection.
        tls->setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket_ = tls;
        // encrypted() comes after the handshake and the certificate check, where connected() would
        // come before them; the request is written only then.
        connect(tls, &QSslSocket::encrypted, this, &Http1Connection::onConnected_);
    } else {
        socket_ = new QTcpSocket(this);
        connect(socket_, &QTcpSocket::connected, this, &Http1Connection::onConnected_);
    }
    connect(socket_, &QTcpSocket::bytesWritten, this, &Http1Connection::onBytesWritten_);
    connect(socket_, &QTcpSocket::readyRead, this, &Http1Connection::onReadyRead_);
    connect(socket_, &QTcpSocket::disconnected, this, &Http1Connection::onClosed_);
    connect(socket_, &QTcpSocket::errorOccurred, this, &Http1Connection::onSocketError_);
    // Always set, NoProxy included: the socket must not fall back on an
    // application-wide proxy that the rules did not choose.
    socket_->setProxy(proxy_);
    // Started last, when signals and proxy are in place. The numbers given to port() apply when
    // the URL names no port.
    if (auto *tls = qobject_cast<QSslSocket *>(socket_))
        tls->connectToHostEncrypted(host, quint16(url_.port(443)));
    else
        socket_->connectToHost(host, quint16(url_.port(80)));
}

void Http1Connection::onConnected_()
{
    if (!finished_)
        socket_->write(requestBytes_);
}

void Http1Connection::onBytesWritten_(qint64 bytes)
{
    // The signal reports each piece, not the total: 300 and then 200 bytes of a 500-byte request
    // emit requestSent() at the second.
    written_ += bytes;
    if (!finished_ && written_ >= requestBytes_.size())
        Q_EMIT requestSent();
}

void Http1Connection::onReadyRead_()
{
    if (finished_)
        return;
    reader_.feed(socket_->readAll());
    deliver_();
}

// Reached both from disconnected() and from the error for a closed peer; whichever comes second
// finds finished_ set. Bytes still in the socket are read first, since the end of the answer may
// be among them.
void Http1Connection::onClosed_()
{
    if (finished_)
        return;
    if (drainBuffered_())
        return;
    reader_.close();
    deliver_();
}

void Http1Connection::onSocketError_(QAbstractSocket::SocketError error)
{
    if (finished_)
        return;
    // The peer closing is the normal end of a "Connection: close" exchange, though Qt reports it
    // as an error; the reader judges whether it came too early.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClosed_();
        return;
    }
    // What came before the failure is delivered, then the failure.
    if (drainBuffered_())
        return;
    // An empty text means the failure is not the proxy's, and the socket's own message is used.
    if (const QString proxy = proxyFailureText(error, proxy_, socket_->errorString()); !proxy.isEmpty()) {
        finish_(Fault::Proxy, proxy);
        return;
    }
    finish_(Fault::Broken, socket_->errorString());
}

bool Http1Connection::drainBuffered_()
{
    if (socket_->bytesAvailable() > 0) {
        reader_.feed(socket_->readAll());
        deliver_();
    }
    return finished_;
}

// Reports the reader's progress in a fixed order: head, then body, then the end. An answer that
// arrives whole in one read gives all three signals in one call, and body bytes read before a
// fault go out ahead of it.
void Http1Connection::deliver_()
{
    // Each signal may end us (a time-out, a size cap, a cancel): look again after each.
    if (!headSignalled_ && reader_.headComplete()) {
        // Set before the signal, so a nested call from a slot cannot announce the head twice.
        headSignalled_ = true;
        Q_EMIT headReceived();
        if (finished_)
            return;
    }
    if (QByteArray piece = reader_.takeBody(); !piece.isEmpty()) {
        // Pieces pile up here until readAll() takes them; a slot may leave them for later.
        body_ += piece;
        Q_EMIT readyRead();
        if (finished_)
            return;
    }
    if (reader_.state() == Http1Reader::State::Done)
        finish_(Fault::None, {});
    else if (reader_.state() == Http1Reader::State::Failed)
        finish_(reader_.fault(), reader_.faultText());
}

void Http1Connection::abort() { finish_(Fault::Broken, QStringLiteral("Operation canceled")); }

// The first call wins: an abort() after the end, or a late socket error, changes neither fault nor
// text. Body bytes not yet taken stay readable.
void Http1Connection::finish_(Fault fault, const QString &text)
{
    if (finished_)
        return;
    finished_ = true;
    fault_ = fault;
    faultText_ = text;
    if (socket_) {
        // Silenced before abort(), whose disconnected() would otherwise come back to onClosed_().
        // The socket object is kept, as this may run inside one of its own signals.
        socket_->disconnect(this);
        socket_->abort();
    }
    // Emitted last, when fault and text are in place for the slots to read.
    Q_EMIT finished();
}

} // namespace vesk
