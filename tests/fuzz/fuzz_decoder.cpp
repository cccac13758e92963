// The reply decoder: the same bytes must give the same updates, the same
// error and the same log lines whole, in the chunks the fuzzer picks, and
// byte by byte.
//
// Input: byte 0 = how many chunk sizes follow (0-7), then those sizes (each
// 1-256, used in turn until the reply is used up), then the reply.

#include "platform/core/errors.h"
#include "tests/fuzz/fuzz_check.h"
#include "vesk_open_ai/vesk_gpt_api/reply_decoder.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::string> *logSink = nullptr;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (logSink)
        logSink->push_back("log:" + message.toStdString());
}

// Updates and the error, then the log lines: two sequences, since updates
// are handed over per block and the log is written as it happens.
std::vector<std::string> run(const std::vector<std::string_view> &blocks)
{
    std::vector<std::string> events;
    std::vector<std::string> logLines;
    logSink = &logLines;
    vesk::VeskReplyDecoder decoder(4096); // a small cap, so the fuzzer reaches it
    std::vector<vesk::VeskSdkChatUpdate> out;
    const auto flush = [&] {
        for (const auto &u : out)
            events.push_back((vesk::toString(u.mode) + QLatin1Char(':') + u.message.content).toStdString());
        out.clear();
    };
    try {
        for (auto block : blocks) {
            decoder.feed(block, out);
            flush();
        }
        decoder.finish(out);
        flush();
    } catch (const vesk::FormatError &e) {
        flush();
        events.push_back(std::string("error:") + e.what());
    }
    logSink = nullptr;
    events.insert(events.end(), logLines.begin(), logLines.end());
    return events;
}

std::string show(const std::vector<std::string> &events)
{
    std::string out;
    for (const auto &e : events)
        out += "  " + e.substr(0, 200) + "\n";
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool installed = (qInstallMessageHandler(capture), true);
    (void)installed;
    if (size == 0)
        return 0;
    std::size_t sizes = data[0] % 8;
    if (size < 1 + sizes)
        return 0;
    std::vector<std::size_t> chunkSizes;
    for (std::size_t i = 0; i < sizes; ++i)
        chunkSizes.push_back(std::size_t(data[1 + i]) + 1);
    const std::string_view reply(reinterpret_cast<const char *>(data + 1 + sizes), size - 1 - sizes);

    const auto whole = run({reply});

    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < reply.size(); ++i)
        bytes.push_back(reply.substr(i, 1));
    const auto byteByByte = run(bytes);
    vesk::fuzz::check(byteByByte == whole, "byte by byte differs from whole",
                      "whole:\n" + show(whole) + "byte by byte:\n" + show(byteByByte));

    if (!chunkSizes.empty()) {
        std::vector<std::string_view> chunks;
        for (std::size_t at = 0, k = 0; at < reply.size(); ++k) {
            const std::size_t n = chunkSizes[k % chunkSizes.size()];
            chunks.push_back(reply.substr(at, n));
            at += n;
        }
        const auto chunked = run(chunks);
        vesk::fuzz::check(chunked == whole, "chunks differ from whole",
                          "whole:\n" + show(whole) + "chunked:\n" + show(chunked));
    }
    return 0;
}
