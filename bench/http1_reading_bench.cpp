// Reading a streamed answer's framing: the same 1 MiB chunked answer (chunks
// of a few dozen to a few thousand bytes, the way the back-end flushes
// updates) delivered in blocks of 1 B, 16 B, 1 KiB and 64 KiB. The reader
// keeps only an unfinished line between blocks, so each block costs the
// same whatever came before it.

#include "platform/http/http1_connection.h"

#include <benchmark/benchmark.h>

namespace {

const QByteArray &answer()
{
    static const QByteArray bytes = [] {
        QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
        qsizetype body = 0;
        for (int i = 0; body < 1024 * 1024; ++i) {
            const qsizetype size = 40 + (i * 7919) % 3000;
            out += QByteArray::number(size, 16) + "\r\n" + QByteArray(size, char('a' + i % 26)) + "\r\n";
            body += size;
        }
        return out + "0\r\n\r\n";
    }();
    return bytes;
}

void BM_ChunkedAnswer(benchmark::State &state)
{
    const QByteArray &bytes = answer();
    const qsizetype block = qsizetype(state.range(0));
    qsizetype bodyBytes = 0;
    for (auto _ : state) {
        vesk::Http1Reader reader;
        bodyBytes = 0;
        for (qsizetype at = 0; at < bytes.size(); at += block) {
            reader.feed(QByteArrayView(bytes).sliced(at, std::min(block, bytes.size() - at)));
            bodyBytes += reader.takeBody().size();
        }
        if (reader.state() != vesk::Http1Reader::State::Done)
            state.SkipWithError("the answer did not read whole");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["body"] = double(bodyBytes);
}
BENCHMARK(BM_ChunkedAnswer)->Arg(1)->Arg(16)->Arg(1024)->Arg(64 * 1024);

} // namespace

BENCHMARK_MAIN();
