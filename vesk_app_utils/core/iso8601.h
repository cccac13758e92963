#pragma once
// ISO 8601 date-time text, both ways, in one place.
//
// Reading accepts: a date of a 4-6 digit year (optionally signed) from 0000
// to 9999, month and
// day, with or without "-"; optionally a time after "T" or a space: hour,
// optionally minutes, optionally seconds, optionally "." or "," and a
// fraction (digits past the sixth are ignored, not rounded), with optional
// ":" before minutes and seconds; and, only after a time, optionally a zone,
// possibly after one space: "Z", "z", or +hh, +hhmm, +hh:mm (or "-"). Nothing
// may follow. With a zone the result is UTC, shifted by the offset; without
// one it is the system's local time. Fields out of their range (month 13,
// 30 February, hour 24, minute 60) are refused rather than rolled over into
// the next unit, which would turn a broken expiry into a wrong one.
//
// Writing gives yyyy-MM-ddTHH:mm:ss.mmm, three more digits of microseconds
// only when they are not zero, and "Z" only for UTC; local time has no
// suffix. A year outside 0000..9999 is refused with FormatError, as it is
// when read.

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace vesk {

// QDateTime stops at milliseconds; the back-end's texts and our own may carry
// microseconds, so they ride along here.
struct DateTimeUs {
    QDateTime dateTime; // millisecond precision; Qt::UTC or Qt::LocalTime
    int micros = 0;     // 0..999: the microseconds below dateTime's millisecond

    bool isUtc() const { return dateTime.timeSpec() == Qt::UTC; }
    friend bool operator==(const DateTimeUs &a, const DateTimeUs &b)
    {
        return a.dateTime == b.dateTime && a.micros == b.micros;
    }
};

namespace iso8601 {

// Throws FormatError naming the text when it is not a date-time of the form above.
DateTimeUs parseStrict(QStringView text);
// std::nullopt when the text is not a date-time of the form above.
std::optional<DateTimeUs> parseLenient(QStringView text);

// Throws FormatError for a year outside 0000..9999.
QString format(const DateTimeUs &value);
// Offset and time-zone date-times are written as the same instant in UTC.
QString format(const QDateTime &value);

} // namespace iso8601
} // namespace vesk
