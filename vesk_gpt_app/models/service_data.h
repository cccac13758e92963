#pragma once
// The chat page's access data: the service key sent with chat requests, when
// there is one, and the back-end's base URL.

#include <QString>

#include <optional>

namespace vesk {

struct VeskService {
    std::optional<QString> apiKey;
    QString host; // scheme and host name, no path

    friend bool operator==(const VeskService &, const VeskService &) = default;
};

} // namespace vesk
