#pragma once
// The listener, plain or TLS, hardened against callers that hold it up: each
// request must deliver its headers and its body within a short time and a
// bounded number of bytes (a chunked body counts like any other; over TLS the
// handshake counts as part of the first head), every connection gets a thread
// of its own so long chat streams never queue the short account calls behind
// them, and one client address can hold only so many connections at once.
// After any error answer the connection is closed: when the error was in the
// framing, whatever follows on it cannot be trusted to start a request.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct ssl_ctx_st;

namespace vesk::devserver {

struct ConnectionLimits {
    // From the first byte of a request to the end of its headers.
    std::chrono::milliseconds headerTime{5000};
    // For the whole body, once the headers are in.
    std::chrono::milliseconds bodyTime{15000};
    // Between two requests of a kept-alive connection.
    std::chrono::milliseconds idleTime{5000};
    // One write may wait this long for a client that does not read.
    std::chrono::milliseconds writeTime{15000};
    std::size_t headerBytes = 64 * 1024;
    // The body as it arrives on the wire, framing included.
    std::size_t bodyBytes = 32u * 1024u * 1024u;
    int perAddress = 256;
    int total = 1024;
    std::size_t requestsPerConnection = 100;
};

// The certificate chain and private key of a TLS listener, PEM files.
struct TlsFiles {
    std::string certificate;
    std::string privateKey;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits = {});
    // A TLS listener; not valid (is_valid()) when the files do not load.
    GuardedServer(ConnectionLimits limits, const TlsFiles &tls);
    ~GuardedServer() override;

    bool is_valid() const override;
    const ConnectionLimits &limits() const { return limits_; }

private:
    // Replaces httplib's own connection loop; the request parsing and the
    // routing stay httplib's.
    bool process_and_close_socket(::socket_t sock) override;

    // Counts the connection against its address and the total; false when
    // either is full.
    bool admit_(const std::string &address, int &status);
    void release_(const std::string &address);

    ConnectionLimits limits_;
    bool tlsWanted_ = false;
    std::shared_ptr<ssl_ctx_st> tls_;
    std::mutex mutex_;
    std::map<std::string, int> perAddress_;
    int open_ = 0;
};

} // namespace vesk::devserver
