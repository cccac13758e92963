#include "platform/http/http_canceller.h"

#include "platform/http/http_exchange.h"

#include <utility>

namespace vesk {

HttpCanceller::HttpCanceller() = default;

HttpCanceller::~HttpCanceller() { cancel(); }

void HttpCanceller::cancel()
{
    // Taken first: aborting may run code that starts another request with us.
    const std::vector<QPointer<HttpExchange>> exchanges = std::exchange(exchanges_, {});
    for (const QPointer<HttpExchange> &exchange : exchanges) {
        if (exchange)
            exchange->cancel();
    }
}

void HttpCanceller::track_(HttpExchange *exchange)
{
    // Ended ones are forgotten here, so a long-lived owner does not collect them.
    std::erase_if(exchanges_, [](const QPointer<HttpExchange> &e) { return !e || !e->isActive(); });
    exchanges_.emplace_back(exchange);
}

} // namespace vesk
