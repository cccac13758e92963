// The date-time reader and writer: whatever the reader accepts, the writer
// writes, and that text reads back as the same value; whatever date-time the
// writer is given, it writes one that reads back or refuses it with
// FormatError.
//
// Input: byte 0 even = the rest is a text to read; odd = the rest gives the
// fields of a date-time to write.

#include "platform/core/errors.h"
#include "tests/fuzz/fuzz_check.h"
#include "vesk_app_utils/core/iso8601.h"

#include <cstdint>
#include <cstring>

namespace {

void roundTrip(const vesk::DateTimeUs &value, const char *what)
{
    QString text;
    try {
        text = vesk::iso8601::format(value);
    } catch (const vesk::FormatError &) {
        return;
    }
    const auto back = vesk::iso8601::parseLenient(text);
    vesk::fuzz::check(back.has_value(), what, "written text does not read: " + text.toStdString());
    vesk::fuzz::check(*back == value, what,
                      "reads back as another value: " + text.toStdString() + " -> " +
                          back->dateTime.toString(Qt::ISODateWithMs).toStdString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
        const auto parsed = vesk::iso8601::parseLenient(text);
        bool strictFailed = false;
        try {
            vesk::iso8601::parseStrict(text);
        } catch (const vesk::FormatError &) {
            strictFailed = true;
        }
        vesk::fuzz::check(strictFailed == !parsed.has_value(), "strict and lenient reading disagree", text.toStdString());
        if (parsed)
            roundTrip(*parsed, "an accepted text does not write back");
        return 0;
    }
    struct {
        std::int32_t days;
        std::int32_t msecs;
        std::uint16_t micros;
        std::uint8_t utc;
    } f{};
    std::memcpy(&f, data + 1, std::min(size - 1, sizeof f));
    const QDate date = QDate(1, 1, 1).addDays(f.days % 4000000);
    const QTime time = QTime(0, 0).addMSecs(int((unsigned(f.msecs)) % 86400000u));
    const QDateTime dateTime(date, time, f.utc % 2 ? Qt::UTC : Qt::LocalTime);
    if (!dateTime.isValid())
        return 0;
    // A local time the clock skips (a DST gap) is moved by Qt; take it as it became.
    roundTrip(vesk::DateTimeUs{dateTime, f.micros % 1000}, "a written date-time does not read back");
    return 0;
}
