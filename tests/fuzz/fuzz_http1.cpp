// The HTTP/1.1 reader of streamed answers: the same bytes must give the same
// status, header fields, body, end and fault whole, in the chunks the fuzzer
// picks, and byte by byte, whatever the bytes are. Small bounds, so the
// fuzzer reaches them.
//
// Input: byte 0 = how many chunk sizes follow (bits 0-2, 0-7), whether the
// request was a HEAD (bit 3) and whether the peer closes after the bytes
// (bit 4); then those sizes (each 1-256, used in turn until the answer is
// used up), then the answer's bytes.

#include "platform/http/http1_connection.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int state = 0;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int fault = 0;
    std::string faultText;

    bool operator==(const Outcome &) const = default;
    std::string shown() const
    {
        std::string out = "state " + std::to_string(state) + ", status " + std::to_string(status) + ", fault " +
                          std::to_string(fault) + " [" + faultText + "], " + std::to_string(headers.size()) +
                          " fields, body " + std::to_string(body.size()) + " bytes: " + body.substr(0, 200);
        for (const auto &[name, value] : headers)
            out += "\n  " + name + ": " + value.substr(0, 100);
        return out;
    }
};

Outcome run(const std::vector<std::string_view> &blocks, bool head, bool closes)
{
    vesk::Http1Reader::Limits limits;
    limits.maxHeadBytes = 512;
    limits.maxFields = 8;
    limits.maxChunkLineBytes = 64;
    vesk::Http1Reader reader(head, limits);
    Outcome out;
    const auto take = [&] {
        const QByteArray piece = reader.takeBody();
        out.body.append(piece.constData(), std::size_t(piece.size()));
    };
    for (const auto block : blocks) {
        reader.feed(QByteArrayView(block.data(), qsizetype(block.size())));
        take();
    }
    if (closes)
        reader.close();
    take();
    out.state = int(reader.state());
    out.status = reader.status();
    for (const auto &[name, value] : reader.headers())
        out.headers.emplace_back(name.toStdString(), value.toStdString());
    out.fault = int(reader.fault());
    out.faultText = reader.faultText().toStdString();

    using State = vesk::Http1Reader::State;
    using Fault = vesk::HttpTransport::Fault;
    vesk::fuzz::check((reader.state() == State::Failed) == (reader.fault() != Fault::None),
                      "a fault without a failure, or a failure without a fault", out.shown());
    vesk::fuzz::check(reader.headComplete() || out.headers.empty(), "header fields without a status", out.shown());
    vesk::fuzz::check(int(out.headers.size()) <= limits.maxFields, "more header fields than the bound", out.shown());
    vesk::fuzz::check(!closes || reader.state() == State::Done || reader.state() == State::Failed,
                      "the peer closed and the answer neither ended nor failed", out.shown());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t sizes = data[0] & 7u;
    const bool head = (data[0] & 8u) != 0;
    const bool closes = (data[0] & 16u) != 0;
    if (size < 1 + sizes)
        return 0;
    std::vector<std::size_t> chunkSizes;
    for (std::size_t i = 0; i < sizes; ++i)
        chunkSizes.push_back(std::size_t(data[1 + i]) + 1);
    const std::string_view answer(reinterpret_cast<const char *>(data + 1 + sizes), size - 1 - sizes);

    const Outcome whole = run({answer}, head, closes);

    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < answer.size(); ++i)
        bytes.push_back(answer.substr(i, 1));
    const Outcome byteByByte = run(bytes, head, closes);
    vesk::fuzz::check(byteByByte == whole, "byte by byte differs from whole",
                      "whole: " + whole.shown() + "\nbyte by byte: " + byteByByte.shown());

    if (!chunkSizes.empty()) {
        std::vector<std::string_view> chunks;
        for (std::size_t at = 0, k = 0; at < answer.size(); ++k) {
            const std::size_t n = chunkSizes[k % chunkSizes.size()];
            chunks.push_back(answer.substr(at, n));
            at += n;
        }
        const Outcome chunked = run(chunks, head, closes);
        vesk::fuzz::check(chunked == whole, "chunks differ from whole",
                          "whole: " + whole.shown() + "\nchunked: " + chunked.shown());
    }
    return 0;
}
