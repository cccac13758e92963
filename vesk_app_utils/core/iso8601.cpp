#include "vesk_app_utils/core/iso8601.h"

#include "platform/core/errors.h"

#include <cstdlib>
#include <ctime>

namespace vesk::iso8601 {
namespace {

// No valid date-time comes near this; a longer text (a fraction of
// thousands of digits) is refused before it is looked at.
constexpr qsizetype kMaxText = 100;

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int micros = 0;
    bool hasZone = false;
    int offsetMinutes = 0;
};

// A reader over the text: each step takes what it wants or leaves the
// position where it was.
class Reader {
public:
    explicit Reader(QStringView text, qsizetype at = 0) : text_(text), at_(at) {}
    bool atEnd() const { return at_ == text_.size(); }
    qsizetype at() const { return at_; }
    bool take(QChar c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool peekDigit() const { return at_ < text_.size() && text_[at_] >= u'0' && text_[at_] <= u'9'; }
    // Exactly n digits.
    bool digits(int n, int &value)
    {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            if (!peekDigit())
                return false;
            v = v * 10 + (text_[at_++].unicode() - u'0');
        }
        value = v;
        return true;
    }

private:
    QStringView text_;
    qsizetype at_;
};

// Time, then zone, then the end: everything after the date.
bool readRest(Reader r, Fields &f)
{
    if (r.atEnd())
        return true;
    if (!r.take(u'T') && !r.take(u' '))
        return false;
    if (!r.digits(2, f.hour))
        return false;
    const auto colonThenTwo = [&r](int &value) {
        Reader probe = r;
        probe.take(u':');
        if (!probe.digits(2, value))
            return false;
        r = probe;
        return true;
    };
    if (colonThenTwo(f.minute) && colonThenTwo(f.second)) {
        Reader probe = r;
        if ((probe.take(u'.') || probe.take(u',')) && probe.peekDigit()) {
            int count = 0;
            while (probe.peekDigit()) {
                int d = 0;
                probe.digits(1, d);
                if (count++ < 6)
                    f.micros = f.micros * 10 + d;
            }
            for (; count < 6; ++count)
                f.micros *= 10;
            r = probe;
        }
    }
    if (r.atEnd())
        return true;
    r.take(u' ');
    if (r.take(u'Z') || r.take(u'z')) {
        f.hasZone = true;
        return r.atEnd();
    }
    int sign = 0;
    if (r.take(u'+'))
        sign = 1;
    else if (r.take(u'-'))
        sign = -1;
    else
        return false;
    int hours = 0, minutes = 0;
    if (!r.digits(2, hours))
        return false;
    if (!r.atEnd()) {
        r.take(u':');
        if (!r.digits(2, minutes))
            return false;
    }
    if (!r.atEnd() || hours > 23 || minutes > 59)
        return false;
    f.hasZone = true;
    f.offsetMinutes = sign * (hours * 60 + minutes);
    return true;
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

std::optional<Fields> readFields(QStringView text)
{
    if (text.size() > kMaxText)
        return std::nullopt;
    Reader r(text);
    bool negative = false;
    if (r.take(u'-'))
        negative = true;
    else
        r.take(u'+');
    const qsizetype yearAt = r.at();
    qsizetype run = 0;
    while (yearAt + run < text.size() && Reader(text, yearAt + run).peekDigit())
        ++run;
    // The year takes as many digits (six at most, four at least) as leave a
    // month and a day after it, the way "20240501" and "+002024-05-01" read.
    for (int yearDigits = 6; yearDigits >= 4; --yearDigits) {
        if (yearDigits > run)
            continue;
        Reader d(text, yearAt);
        Fields f;
        d.digits(yearDigits, f.year);
        d.take(u'-');
        if (!d.digits(2, f.month))
            continue;
        d.take(u'-');
        if (!d.digits(2, f.day))
            continue;
        if (!readRest(d, f))
            continue;
        // Four-digit years only: a wider one cannot be written back (and
        // nothing here has a use for one), a negative one neither.
        if (f.year > 9999 || (negative && f.year != 0))
            return std::nullopt;
        return f;
    }
    return std::nullopt;
}

} // namespace

std::optional<DateTimeUs> parseLenient(QStringView text)
{
    const std::optional<Fields> f = readFields(text);
    if (!f)
        return std::nullopt;
    // Astronomical year numbering (0 = 1 BC) to QDate's, which has no year 0.
    const QDate date(f->year <= 0 ? f->year - 1 : f->year, f->month, f->day);
    const QTime time(f->hour, f->minute, f->second, f->micros / 1000);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    DateTimeUs result;
    result.micros = f->micros % 1000;
    if (!f->hasZone) {
        result.dateTime = QDateTime(date, time, Qt::LocalTime);
        if (!result.dateTime.isValid())
            result.dateTime = acrossTheGap(date, time);
        if (!result.dateTime.isValid())
            return std::nullopt;
        return result;
    }
    result.dateTime = QDateTime(date, time, Qt::UTC).addSecs(-qint64(f->offsetMinutes) * 60);
    // The offset may carry the instant past 9999 or before 0000, where it
    // could not be written back.
    const int year = result.dateTime.date().year();
    const int astronomical = year < 0 ? year + 1 : year;
    if (astronomical < 0 || astronomical > 9999)
        return std::nullopt;
    return result;
}

DateTimeUs parseStrict(QStringView text)
{
    if (auto parsed = parseLenient(text))
        return *parsed;
    const QString shown = text.size() > kMaxText ? text.left(kMaxText).toString() + QStringLiteral("...") : text.toString();
    throw FormatError(QStringLiteral("Invalid date format: \"%1\" is not an ISO 8601 date-time").arg(shown));
}

namespace {

QString pad(qint64 value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }

QString yearText(int qtYear)
{
    const int year = qtYear < 0 ? qtYear + 1 : qtYear; // back to astronomical numbering
    // What the reader accepts, and no more: a wider year would not read back.
    if (year < 0 || year > 9999)
        throw FormatError(QStringLiteral("Cannot write the year %1 as an ISO 8601 date: only 0000 to 9999").arg(year));
    return pad(year, 4);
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
