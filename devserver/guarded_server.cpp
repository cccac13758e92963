#include "devserver/guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace vesk::devserver {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono;

// Waits are cut into slices so a stopping server is noticed soon.
constexpr milliseconds kSlice{200};

std::string addressOf(const sockaddr_storage &addr, int *port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(addr);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        if (port)
            *port = ntohs(in.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(addr);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        if (port)
            *port = ntohs(in6.sin6_port);
    }
    return text;
}

std::string peerAddress(int sock, int *port = nullptr)
{
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&addr), &size) != 0)
        return {};
    return addressOf(addr, port);
}

std::string localAddress(int sock, int *port)
{
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &size) != 0)
        return {};
    return addressOf(addr, port);
}

// One thread per connection, counted, so that stopping waits for all of them.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override
    {
        auto state = state_;
        {
            std::lock_guard lock(state->mutex);
            ++state->running;
        }
        const auto run = [state, fn = std::move(fn)] {
            fn();
            std::lock_guard lock(state->mutex);
            --state->running;
            state->idle.notify_all();
        };
        try {
            std::thread(run).detach();
        } catch (const std::system_error &) {
            // No thread to be had: serve it here rather than leak the socket;
            // the admission check closes it at once when we are this full.
            run();
        }
    }

    void shutdown() override
    {
        std::unique_lock lock(state_->mutex);
        state_->idle.wait(lock, [&] { return state_->running == 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
    };
    // Shared with every thread, which may still be unlocking it after the
    // queue itself is gone.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// An answer's head with its keep-alive offer replaced by "Connection: close"
// (httplib writes the whole head in one piece, and offers keep-alive unless
// the request ended its own connection).
std::string closingHead(std::string_view head)
{
    std::string out;
    std::size_t at = 0;
    while (at < head.size()) {
        const auto end = head.find("\r\n", at);
        const std::size_t next = end == std::string_view::npos ? head.size() : end + 2;
        const std::string_view line = head.substr(at, next - at);
        if (line == "\r\n") {
            out += "Connection: close\r\n";
            out += head.substr(at); // the blank line and anything after it
            return out;
        }
        const auto colon = line.find(':');
        std::string name(line.substr(0, colon == std::string_view::npos ? 0 : colon));
        for (auto &c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (name == "keep-alive" || name == "connection") {
            at = next;
            continue;
        }
        out += line;
        at = next;
    }
    return out;
}

// Readiness of the socket before a deadline, in slices so a stop is seen.
bool pollUntil(int sock, short events, Clock::time_point deadline, const httplib::Server &server)
{
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !server.is_running())
            return false;
        pollfd p{sock, events, 0};
        const int ready = ::poll(&p, 1, int(std::min(left, kSlice).count()));
        if (ready > 0)
            return (p.revents & POLLNVAL) == 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// The TLS handshake of a new connection, within the time its first head may
// take: a caller that trickles its hello holds the thread no longer than one
// that trickles its headers. The socket is non-blocking from here on, so no
// read or write inside the TLS library can wait past a deadline.
SSL *acceptTls(int sock, SSL_CTX *ctx, const ConnectionLimits &limits, const httplib::Server &server)
{
    const int flags = ::fcntl(sock, F_GETFL, 0);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
        return nullptr;
    SSL *ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, sock) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    const auto deadline = Clock::now() + limits.headerTime;
    for (;;) {
        ERR_clear_error();
        const int done = SSL_accept(ssl);
        if (done == 1)
            return ssl;
        const int error = SSL_get_error(ssl, done);
        const bool waiting = (error == SSL_ERROR_WANT_READ && pollUntil(sock, POLLIN, deadline, server)) ||
                             (error == SSL_ERROR_WANT_WRITE && pollUntil(sock, POLLOUT, deadline, server));
        if (!waiting) {
            SSL_free(ssl);
            return nullptr;
        }
    }
}

// The connection as httplib reads and writes it, with a deadline and a byte
// budget for the part of the request being read, plain or through TLS.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(int sock, SSL *ssl, const ConnectionLimits &limits, const httplib::Server &server)
        : sock_(sock), ssl_(ssl), limits_(limits), server_(server)
    {
    }

    void beginHeaders()
    {
        deadline_ = Clock::now() + limits_.headerTime;
        budget_ = limits_.headerBytes;
        status_ = 0;
    }
    void beginBody()
    {
        deadline_ = Clock::now() + limits_.bodyTime;
        budget_ = limits_.bodyBytes;
    }

    // Whether a next request starts within the idle time.
    bool awaitRequest()
    {
        if (buffered())
            return true;
        deadline_ = Clock::now() + limits_.idleTime;
        return waitFor(POLLIN);
    }

    bool is_readable() const override
    {
        return buffered() || const_cast<GuardedStream *>(this)->waitFor(POLLIN);
    }

    bool is_writable() const override
    {
        pollfd p{sock_, POLLOUT, 0};
        return ::poll(&p, 1, int(limits_.writeTime.count())) > 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
    }

    // A read was refused (time, size or a broken socket): whatever follows on
    // this connection cannot be trusted to start a request.
    bool broken() const { return broken_; }

    // The status of the answer to the request last read; 0 before it is sent.
    int answeredStatus() const { return status_; }

    ssize_t read(char *ptr, size_t size) override
    {
        if (budget_ == 0) {
            broken_ = true;
            return -1;
        }
        if (start_ == end_) {
            const ssize_t got = fill_();
            if (got <= 0) {
                broken_ = true;
                return got;
            }
            start_ = 0;
            end_ = std::size_t(got);
        }
        const std::size_t n = std::min({size, end_ - start_, budget_});
        std::memcpy(ptr, buffer_ + start_, n);
        start_ += n;
        budget_ -= n;
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        const std::string_view bytes(ptr, size);
        if (noteStatus_(bytes) && status_ >= 400) {
            // The connection ends after this answer; its head says so, so
            // that no client sends its next request into a closing socket.
            const std::string head = closingHead(bytes);
            for (std::size_t sent = 0; sent < head.size();) {
                const ssize_t n = send_(head.data() + sent, head.size() - sent);
                if (n <= 0)
                    return -1;
                sent += std::size_t(n);
            }
            return ssize_t(size);
        }
        return send_(ptr, size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { ip = peerAddress(sock_, &port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { ip = localAddress(sock_, &port); }
    ::socket_t socket() const override { return sock_; }

private:
    ssize_t send_(const char *ptr, size_t size)
    {
        if (!ssl_) {
            if (!is_writable())
                return -1;
            return ::send(sock_, ptr, size, MSG_NOSIGNAL);
        }
        if (size == 0)
            return 0;
        const auto deadline = Clock::now() + limits_.writeTime;
        for (;;) {
            ERR_clear_error();
            const int sent = SSL_write(ssl_, ptr, int(std::min<size_t>(size, 1 << 20)));
            if (sent > 0)
                return sent;
            if (!tlsWait_(SSL_get_error(ssl_, sent), deadline))
                return -1;
        }
    }

    bool buffered() const { return start_ < end_ || (ssl_ && SSL_pending(ssl_) > 0); }

    bool waitFor(short events) { return pollUntil(sock_, events, deadline_, server_); }

    // The TLS library asked to wait for the socket; false when it cannot.
    bool tlsWait_(int error, Clock::time_point deadline)
    {
        if (error == SSL_ERROR_WANT_READ)
            return pollUntil(sock_, POLLIN, deadline, server_);
        if (error == SSL_ERROR_WANT_WRITE)
            return pollUntil(sock_, POLLOUT, deadline, server_);
        return false;
    }

    ssize_t fill_()
    {
        if (!ssl_) {
            if (!waitFor(POLLIN))
                return -1;
            return ::recv(sock_, buffer_, sizeof buffer_, 0);
        }
        for (;;) {
            ERR_clear_error();
            const int got = SSL_read(ssl_, buffer_, int(sizeof buffer_));
            if (got > 0)
                return got;
            const int error = SSL_get_error(ssl_, got);
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (!tlsWait_(error, deadline_))
                return -1;
        }
    }

    // The first write of an answer is its status line and headers (an
    // interim 100 Continue comes before it and is passed over).
    // True when these bytes are that head.
    bool noteStatus_(std::string_view bytes)
    {
        constexpr std::string_view kHead = "HTTP/1.1 ";
        if (status_ >= 200 || bytes.size() < kHead.size() + 3 || !bytes.starts_with(kHead))
            return false;
        int status = 0;
        for (std::size_t i = kHead.size(); i < kHead.size() + 3; ++i) {
            if (bytes[i] < '0' || bytes[i] > '9')
                return false;
            status = status * 10 + (bytes[i] - '0');
        }
        status_ = status;
        return true;
    }

    int sock_;
    SSL *ssl_;
    const ConnectionLimits &limits_;
    const httplib::Server &server_;
    Clock::time_point deadline_ = Clock::now();
    std::size_t budget_ = 0;
    bool broken_ = false;
    int status_ = 0;
    char buffer_[16384];
    std::size_t start_ = 0, end_ = 0;
};

// Closing with unread request bytes makes the kernel send a reset, which can
// destroy the error answer before the client reads it. So the sending side is
// closed first and what the client still sends is read and dropped, briefly.
void lingerAndClose(int sock, milliseconds linger = milliseconds(500))
{
    ::shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + linger;
    std::size_t drained = 0;
    char sink[16384];
    while (drained < (8u << 20)) {
        const auto left = duration_cast<milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            break;
        const ssize_t got = ::recv(sock, sink, sizeof sink, 0);
        if (got <= 0)
            break;
        drained += std::size_t(got);
    }
    ::close(sock);
}

void answerAndClose(int sock, int status)
{
    const std::string body = status == 429
                                 ? R"({"error":"too_many_connections","message":"this address holds too many connections"})"
                                 : R"({"error":"busy","message":"the server holds too many connections"})";
    const std::string head = "HTTP/1.1 " + std::to_string(status) +
                             (status == 429 ? " Too Many Requests" : " Service Unavailable") +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    const std::string all = head + body;
    // Best effort and never blocking: a refused caller gets no thread time.
    ::send(sock, all.data(), all.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    lingerAndClose(sock, milliseconds(50));
}

} // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits)
{
    new_task_queue = [] { return new ThreadPerConnection(); };
    // Bodies with a declared length above the cap are refused before a byte
    // of them is read; chunked ones meet the stream's byte budget.
    set_payload_max_length(limits_.bodyBytes);
}

GuardedServer::GuardedServer(ConnectionLimits limits, const TlsFiles &tls) : GuardedServer(limits)
{
    tlsWanted_ = true;
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(ctx.get(), tls.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), tls.privateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1)
        return;
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    tls_ = std::move(ctx);
}

GuardedServer::~GuardedServer() = default;

bool GuardedServer::is_valid() const { return !tlsWanted_ || tls_ != nullptr; }

bool GuardedServer::admit_(const std::string &address, int &status)
{
    std::lock_guard lock(mutex_);
    if (open_ >= limits_.total) {
        status = 503;
        return false;
    }
    int &mine = perAddress_[address];
    if (mine >= limits_.perAddress) {
        status = 429;
        return false;
    }
    ++mine;
    ++open_;
    return true;
}

void GuardedServer::release_(const std::string &address)
{
    std::lock_guard lock(mutex_);
    --open_;
    const auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second <= 0)
        perAddress_.erase(it);
}

bool GuardedServer::process_and_close_socket(::socket_t sock)
{
    const std::string address = peerAddress(sock);
    int status = 0;
    if (!admit_(address, status)) {
        // A refusal has no request line to log; without this line a caller's
        // broken connection could not be told from a fault of ours.
        std::fprintf(stderr, "refused a connection from %s: %d\n", address.c_str(), status);
        if (tls_)
            lingerAndClose(sock, milliseconds(50)); // a plain answer would be noise to a TLS caller
        else
            answerAndClose(sock, status);
        return false;
    }
    SSL *ssl = nullptr;
    if (tls_) {
        ssl = acceptTls(sock, tls_.get(), limits_, *this);
        if (!ssl) {
            lingerAndClose(sock, milliseconds(50));
            release_(address);
            return false;
        }
    }
    GuardedStream stream(sock, ssl, limits_, *this);
    bool ok = true;
    for (std::size_t served = 0; ok && served < limits_.requestsPerConnection; ++served) {
        if (!stream.awaitRequest())
            break;
        stream.beginHeaders();
        bool closed = false;
        const bool last = served + 1 == limits_.requestsPerConnection;
        ok = process_request(stream, last, closed, [&](httplib::Request &) { stream.beginBody(); }) && !closed &&
             !stream.broken() && stream.answeredStatus() < 400;
    }
    if (ssl) {
        ERR_clear_error();
        SSL_shutdown(ssl); // one try; the socket does not wait for the peer's reply
        SSL_free(ssl);
    }
    lingerAndClose(sock);
    release_(address);
    return ok;
}

} // namespace vesk::devserver
