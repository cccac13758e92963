#pragma once
// The requests a test back-end on a QTcpServer receives, gathered from what
// each connection has sent so far: a request counts once its head and the
// body its Content-Length announces are in.

#include <QByteArray>
#include <QList>

#include <optional>

namespace vesk::testing {

struct ReceivedRequest {
    QByteArray head;
    QByteArray body;
};

// The request complete in `buffer`, or nothing while more is to come.
inline std::optional<ReceivedRequest> completeRequest(const QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    const QByteArray head = buffer.left(end);
    qsizetype length = 0;
    for (const QByteArray &line : head.split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    if (buffer.size() < end + 4 + length)
        return std::nullopt;
    return ReceivedRequest{head, buffer.mid(end + 4, length)};
}

} // namespace vesk::testing
