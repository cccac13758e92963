#pragma once
// Calling off the requests of one owner. The object that makes requests keeps
// an HttpCanceller and hands it to every request it starts; cancel(), or the
// canceller's destruction, aborts each of those still running: the
// connection is closed at once, a request still waiting for its answer fails
// with CancelledError on the next turn of the event loop, and a streamed body
// already handed out goes quiet. Without it a request that nobody waits for
// any more would run on until the server answers.

#include "platform/core/errors.h"

#include <QPointer>

#include <vector>

namespace vesk {

class HttpExchange;

// The request was called off by its owner before it ended; nobody shows it.
class CancelledError : public Error {
public:
    using Error::Error;
    const char *typeName() const override { return "CancelledError"; }
};

class HttpCanceller {
public:
    HttpCanceller();
    ~HttpCanceller();
    HttpCanceller(const HttpCanceller &) = delete;
    HttpCanceller &operator=(const HttpCanceller &) = delete;

    // Aborts every request started with this canceller so far; later ones
    // are not affected.
    void cancel();

private:
    friend class HttpClient;
    void track_(HttpExchange *exchange);

    std::vector<QPointer<HttpExchange>> exchanges_;
};

} // namespace vesk
