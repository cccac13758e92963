#include "vesk_app_utils/core/iso8601.h"

#include "platform/core/errors.h"

#include <QRegularExpression>

#include <cstdlib>
#include <ctime>

namespace vesk::iso8601 {
namespace {

const QRegularExpression &pattern()
{
    // \z, not $: "$" would also match before a final line break.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"                               // date
        R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"        // time
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?\z)"));                  // zone
    return re;
}

// A wall-clock time the clocks jumped over (02:30 on the night summer time
// begins) has no instant of its own; Qt refuses it, while the operating
// system reads it with the offset in force before the jump, which moves it
// forward past the gap. Read it as the system does, so that a record written
// on such a night stays readable.
QDateTime acrossTheGap(const QDate &date, const QTime &time)
{
    std::tm fields{};
    fields.tm_year = date.year() - 1900;
    fields.tm_mon = date.month() - 1;
    fields.tm_mday = date.day();
    fields.tm_hour = time.hour();
    fields.tm_min = time.minute();
    fields.tm_sec = time.second();
    fields.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == std::time_t(-1))
        return {};
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime).addMSecs(time.msec());
}

int number(const QRegularExpressionMatch &m, int group)
{
    return m.hasCaptured(group) && !m.capturedView(group).isEmpty() ? m.capturedView(group).toInt() : 0;
}

} // namespace

std::optional<DateTimeUs> parseLenient(QStringView text)
{
    const QRegularExpressionMatch m = pattern().match(text);
    if (!m.hasMatch())
        return std::nullopt;

    const int year = m.capturedView(1).toInt();
    const int month = number(m, 2);
    const int day = number(m, 3);
    const int hour = number(m, 4);
    const int minute = number(m, 5);
    const int second = number(m, 6);
    // The fraction as microseconds: the first six digits, padded, the rest ignored.
    int fraction = 0;
    const QStringView digits = m.capturedView(7);
    for (int i = 0; i < 6; ++i)
        fraction = fraction * 10 + (i < digits.size() ? digits[i].digitValue() : 0);

    // Astronomical year numbering (0 = 1 BC) to QDate's, which has no year 0.
    const QDate date(year <= 0 ? year - 1 : year, month, day);
    const QTime time(hour, minute, second, fraction / 1000);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    DateTimeUs result;
    result.micros = fraction % 1000;
    if (m.capturedView(8).isEmpty()) {
        result.dateTime = QDateTime(date, time, Qt::LocalTime);
        if (!result.dateTime.isValid())
            result.dateTime = acrossTheGap(date, time);
        if (!result.dateTime.isValid())
            return std::nullopt;
        return result;
    }
    int offsetMinutes = 0;
    if (!m.capturedView(9).isEmpty()) {
        const int hours = number(m, 10);
        const int minutes = number(m, 11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetMinutes = (hours * 60 + minutes) * (m.capturedView(9) == u"-" ? -1 : 1);
    }
    result.dateTime = QDateTime(date, time, Qt::UTC).addSecs(-qint64(offsetMinutes) * 60);
    return result;
}

DateTimeUs parseStrict(QStringView text)
{
    if (auto parsed = parseLenient(text))
        return *parsed;
    throw FormatError(QStringLiteral("Invalid date format: \"%1\" is not an ISO 8601 date-time").arg(text));
}

namespace {

QString pad(qint64 value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }

QString yearText(int qtYear)
{
    const int year = qtYear < 0 ? qtYear + 1 : qtYear; // back to astronomical numbering
    const int magnitude = std::abs(year);
    if (year >= -9999 && year <= 9999)
        return (year < 0 ? QStringLiteral("-") : QString()) + pad(magnitude, 4);
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(magnitude, 6);
}

} // namespace

QString format(const DateTimeUs &value)
{
    QDateTime dt = value.dateTime;
    if (dt.timeSpec() != Qt::UTC && dt.timeSpec() != Qt::LocalTime)
        dt = dt.toUTC();
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out = yearText(d.year()) + QLatin1Char('-') + pad(d.month(), 2) + QLatin1Char('-') + pad(d.day(), 2) +
                  QLatin1Char('T') + pad(t.hour(), 2) + QLatin1Char(':') + pad(t.minute(), 2) + QLatin1Char(':') +
                  pad(t.second(), 2) + QLatin1Char('.') + pad(t.msec(), 3);
    if (value.micros != 0)
        out += pad(value.micros, 3);
    if (dt.timeSpec() == Qt::UTC)
        out += QLatin1Char('Z');
    return out;
}

QString format(const QDateTime &value) { return format(DateTimeUs{value, 0}); }

} // namespace vesk::iso8601
