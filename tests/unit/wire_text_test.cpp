// Number text, JSON text and ISO 8601 text: the shapes every screen, URL and
// request body share.

#include "platform/core/errors.h"
#include "vesk_app_utils/core/iso8601.h"
#include "vesk_app_utils/core/number_text.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// Pins down the text forms of numbers, JSON bodies and ISO 8601 date-times, partly by tables of
// exact strings and partly by writing a value and reading it back. The number form comes first
// because jsonText() must write floating values in that same form. For dates, parseStrict() throws
// FormatError where parseLenient() returns nullopt, and the tests hold both to the same set of
// accepted texts. Writing is checked against fixed strings, then by feeding the output of
// iso8601::format() back to the strict reader.
struct NumberCase {
    double value;
    const char *text;
};

class NumberTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, WritesTheShortestTextInTheSharedForm)
{
    // The left side is a std::string, so the characters are compared and not two pointers.
    EXPECT_EQ(numberText(GetParam().value).toStdString(), GetParam().text);
}

// The rows sit on both sides of each change of notation. Whole values get ".0" and stay in plain
// digits up to 1e20, while 1e21 switches to an exponent with a plus sign. At the small end
// 0.000001 is still plain and 1e-7 is not. Negative zero keeps its sign, and 0.1 + 0.2 needs all
// 17 digits to be told apart from 0.3.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberTextTest,
    ::testing::Values(
        NumberCase{150, "150.0"}, NumberCase{12.5, "12.5"}, NumberCase{0, "0.0"}, NumberCase{-0.0, "-0.0"},
        NumberCase{200, "200.0"}, NumberCase{-12.5, "-12.5"}, NumberCase{0.1, "0.1"},
        NumberCase{0.1 + 0.2, "0.30000000000000004"}, NumberCase{990.99, "990.99"},
        NumberCase{9007199254740992.0, "9007199254740992.0"}, NumberCase{1e16, "10000000000000000.0"},
        NumberCase{1e20, "100000000000000000000.0"}, NumberCase{123456789012345680000.0, "123456789012345680000.0"},
        NumberCase{1e21, "1e+21"}, NumberCase{1.5e21, "1.5e+21"}, NumberCase{-1e21, "-1e+21"},
        NumberCase{1e100, "1e+100"}, NumberCase{0.000001, "0.000001"}, NumberCase{0.00000123, "0.00000123"},
        NumberCase{1e-7, "1e-7"}, NumberCase{1.5e-7, "1.5e-7"}, NumberCase{-2.5e-10, "-2.5e-10"},
        NumberCase{5e-324, "5e-324"}, NumberCase{DBL_MAX, "1.7976931348623157e+308"},
        NumberCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
        NumberCase{std::numeric_limits<double>::infinity(), "Infinity"},
        NumberCase{-std::numeric_limits<double>::infinity(), "-Infinity"}));

// Two properties are tested on random doubles: the text reads back as the very same value, and it
// has no more significant digits than the shortest form std::to_chars finds.
TEST(NumberText, ReadsBackAsTheSameDoubleAndNoShorterTextWould)
{
    // The seed is fixed, so a value that fails turns up again on the next run.
    std::mt19937_64 random(20240501);
    // Without arguments the range is the whole of uint64, so every bit pattern can come up. That
    // spreads the values over all exponents, which a uniform range of doubles would not do.
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        double value;
        const std::uint64_t b = bits(random);
        // Copying the bytes is the defined way to view these bits as a double; reading through a
        // cast pointer would break the aliasing rules.
        std::memcpy(&value, &b, sizeof value);
        // Patterns with all exponent bits set are infinities or NaN. NaN is unequal even to
        // itself, so the comparison below could not hold.
        if (!std::isfinite(value))
            continue;
        const std::string text = numberTextUtf8(value);
        double back = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(r.ec, std::errc()) << text;
        ASSERT_EQ(back, value) << text;
        // Shortest: the digits are those of the shortest round-trip form.
        char shortest[64];
        // Scientific format without a precision gives the fewest digits that still read back
        // exactly. The longest result has 24 characters, so the buffer cannot run out.
        const auto s = std::to_chars(shortest, shortest + 64, value, std::chars_format::scientific);
        const std::string_view sci(shortest, std::size_t(s.ptr - shortest));
        std::string want;
        // Keeps the digits before the exponent only: -1.5e-07 leaves "15".
        for (char c : sci.substr(0, sci.find('e')))
            if (c != '.' && c != '-')
                want += c;
        std::string got;
        bool leading = true;
        // Collects the same digits from the text under test. Plain notation has no 'e'; find()
        // then returns npos and substr() takes the whole text.
        for (char c : text.substr(0, text.find('e'))) {
            if (c < '0' || c > '9')
                continue;
            // Zeros before the first significant digit only place the point, so 0.00000123 gives
            // "123". Once a nonzero digit was seen, zeros are kept.
            if (leading && c == '0')
                continue;
            leading = false;
            got += c;
        }
        // Plain notation pads with zeros that carry no precision: 200.0 gives "2000" where "2" is
        // wanted. Stopping at the wanted length keeps a text with too few digits, or a surplus
        // digit other than zero, a failure.
        while (got.size() > want.size() && got.back() == '0')
            got.pop_back();
        ASSERT_EQ(got, want) << text;
    }
}

// Member order is that of insertion, since Json is the ordered kind here.
TEST(JsonText, KeepsMemberOrderIntegersAndTheNumberTextOfFloats)
{
    Json order = Json::object();
    order["amount"] = 200.0;
    order["gateway"] = "onpay";
    order["platform"] = "macos";
    EXPECT_EQ(jsonText(order), QByteArray(R"({"amount":200.0,"gateway":"onpay","platform":"macos"})"));

    // "z" is added before "a", so a writer that sorted the members would fail. In the array 1.0
    // keeps its fraction and the integer 7 gains none.
    Json mixed = Json::object();
    mixed["z"] = 1;
    mixed["a"] = Json::array({1.0, 1e-7, 1e21, -0.0, 12.5, 7});
    mixed["empty"] = Json::object();
    mixed["none"] = nullptr;
    mixed["yes"] = true;
    EXPECT_EQ(jsonText(mixed),
              QByteArray(R"({"z":1,"a":[1.0,1e-7,1e+21,-0.0,12.5,7],"empty":{},"none":null,"yes":true})"));

    Json text = Json::object();
    text["content"] = QStringLiteral("Он сказал \"да\"\nи ушёл\t\\").toStdString();
    EXPECT_EQ(jsonText(text), QStringLiteral(R"({"content":"Он сказал \"да\"\nи ушёл\t\\"})").toUtf8());
}

// JSON has no form for NaN or the infinities. The library's own dump() would write null for them,
// so a lost amount would go unnoticed; jsonText() has to throw instead.
TEST(JsonText, RefusesNumbersJsonCannotHold)
{
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        Json body = Json::object();
        body["amount"] = bad;
        EXPECT_THROW(jsonText(body), FormatError) << numberTextUtf8(bad);
    }
}

// ---- ISO 8601 -------------------------------------------------------------

struct Accepted {
    const char *text;
    // The expected fields after any offset was applied. The fraction is split into msec and
    // micros, the latter holding only the three digits beyond the millisecond.
    int year, month, day, hour, minute, second, msec, micros;
    // True for a Z as well as for a numeric offset, since both come out in UTC; false when the
    // text names no zone.
    bool utc;
};

class IsoAcceptTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(IsoAcceptTest, ReadsTheFieldsAndTheZoneChoice)
{
    const Accepted &c = GetParam();
    const DateTimeUs parsed = iso8601::parseStrict(QString::fromUtf8(c.text));
    const QDateTime want(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second, c.msec),
                         c.utc ? Qt::UTC : Qt::LocalTime);
    EXPECT_EQ(parsed.dateTime, want) << c.text << " gave " << parsed.dateTime.toString(Qt::ISODateWithMs).toStdString();
    // Checked on its own because QDateTime's == compares instants, which would hide a wrong choice
    // of zone on a machine set to UTC.
    EXPECT_EQ(parsed.dateTime.timeSpec(), c.utc ? Qt::UTC : Qt::LocalTime) << c.text;
    EXPECT_EQ(parsed.micros, c.micros) << c.text;
    // On accepted text the lenient reader must give the same value as the strict one.
    EXPECT_EQ(iso8601::parseLenient(QString::fromUtf8(c.text)), parsed);
}

// Offsets are subtracted to reach UTC: 10:41:24+03:00 is 07:41:24, 10:41:24 -02:30 is 13:11:24,
// and 23:30 on 31 December at -01:00 moves into the next year. Digits past the sixth are cut, not
// rounded: .1234569 gives 123 and 456, not 457.
INSTANTIATE_TEST_SUITE_P(
    EachForm, IsoAcceptTest,
    ::testing::Values(
        Accepted{"2024-05-01", 2024, 5, 1, 0, 0, 0, 0, 0, false},
        Accepted{"20240501", 2024, 5, 1, 0, 0, 0, 0, 0, false},
        Accepted{"2024-0501", 2024, 5, 1, 0, 0, 0, 0, 0, false},
        Accepted{"+002024-05-01", 2024, 5, 1, 0, 0, 0, 0, 0, false},
        Accepted{"0000-01-01", -1, 1, 1, 0, 0, 0, 0, 0, false}, // year 0 is 1 BC, Qt's -1
        Accepted{"9999-12-31T23:59:59.999999Z", 9999, 12, 31, 23, 59, 59, 999, 999, true},
        Accepted{"2024-05-01T10", 2024, 5, 1, 10, 0, 0, 0, 0, false},
        Accepted{"2024-05-01 10", 2024, 5, 1, 10, 0, 0, 0, 0, false},
        Accepted{"2024-05-01T10:41", 2024, 5, 1, 10, 41, 0, 0, 0, false},
        Accepted{"2024-05-01T1041", 2024, 5, 1, 10, 41, 0, 0, 0, false},
        Accepted{"2024-05-01T10:41:24", 2024, 5, 1, 10, 41, 24, 0, 0, false},
        Accepted{"2024-05-01T104124", 2024, 5, 1, 10, 41, 24, 0, 0, false},
        Accepted{"2024-05-01T10:4124", 2024, 5, 1, 10, 41, 24, 0, 0, false},
        Accepted{"2024-05-01T10:41:24.5", 2024, 5, 1, 10, 41, 24, 500, 0, false},
        Accepted{"2024-05-01T10:41:24,123456", 2024, 5, 1, 10, 41, 24, 123, 456, false},
        Accepted{"2024-05-01T10:41:24.1234569", 2024, 5, 1, 10, 41, 24, 123, 456, false},
        Accepted{"2024-05-01T10:41:24.000Z", 2024, 5, 1, 10, 41, 24, 0, 0, true},
        Accepted{"2024-05-01T00:00:00Z", 2024, 5, 1, 0, 0, 0, 0, 0, true},
        Accepted{"2024-05-01T10:41:24z", 2024, 5, 1, 10, 41, 24, 0, 0, true},
        Accepted{"2024-05-01T10:41:24 Z", 2024, 5, 1, 10, 41, 24, 0, 0, true},
        Accepted{"2024-05-01T10Z", 2024, 5, 1, 10, 0, 0, 0, 0, true},
        Accepted{"2024-05-01T10:41:24+03:00", 2024, 5, 1, 7, 41, 24, 0, 0, true},
        Accepted{"2024-05-01T10:41:24+0300", 2024, 5, 1, 7, 41, 24, 0, 0, true},
        Accepted{"2024-05-01T10:41:24+03", 2024, 5, 1, 7, 41, 24, 0, 0, true},
        Accepted{"2024-05-01T10:41:24 -02:30", 2024, 5, 1, 13, 11, 24, 0, 0, true},
        Accepted{"2024-12-31T23:30:00.25-01:00", 2025, 1, 1, 0, 30, 0, 250, 0, true},
        Accepted{"2024-02-29T12:00:00Z", 2024, 2, 29, 12, 0, 0, 0, 0, true}));

class IsoRejectTest : public ::testing::TestWithParam<const char *> {};

// Both readers must refuse, each in its own way: an empty optional from one, a FormatError quoting
// the text from the other.
TEST_P(IsoRejectTest, RefusesTheText)
{
    const QString text = QString::fromUtf8(GetParam());
    EXPECT_EQ(iso8601::parseLenient(text), std::nullopt) << GetParam();
    try {
        iso8601::parseStrict(text);
        ADD_FAILURE() << "accepted " << GetParam();
    } catch (const FormatError &e) {
        // The error names the text that did not parse.
        EXPECT_TRUE(e.text().contains(text)) << e.what();
    }
}

// Some faults are of shape, such as a one-digit month or a stray space, others are of range, such
// as 29 February in 2023. Two rows look valid until the offset is applied:
// 9999-12-31T23:30:00-01:00 is half past midnight in year 10000, and 0000-01-01T00:30:00+01:00
// falls before year 0.
INSTANTIATE_TEST_SUITE_P(
    EachFault, IsoRejectTest,
    ::testing::Values("", "word", "2024", "2024-05", "2024-5-01", "2024-05-1", "24-05-01", "1234567-05-01",
                      "2024/05/01", " 2024-05-01", "2024-05-01 ", "2024-05-01\n", "2024-05-01T",
                      "2024-05-01T1", "2024-05-01t10:41", "2024-05-01Z", "2024-05-01+03:00",
                      "2024-05-01T10:41:24.", "2024-05-01T10:41:24.Z", "2024-05-01T10:41:24+3",
                      "2024-05-01T10:41:24+03:0", "2024-05-01T10:41:24Z+03", "2024-05-01T10:41:24  Z",
                      "2024-05-01T10:41:24ZZ", "2024-13-01", "2024-00-10", "2023-02-29", "2024-04-31",
                      "2024-05-01T24:00:00", "2024-05-01T10:60", "2024-05-01T10:41:60",
                      "2024-05-01T10:41:24+24:00", "2024-05-01T10:41:24+03:60",
                      "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-05-01",
                      // Years the writer cannot write back are not read either.
                      "012024-05-01", "+012345-01-02T00:00:00.000Z", "10000-01-01", "-0001-01-02T00:00:00.000Z",
                      "-2024-05-01", "9999-12-31T23:30:00-01:00", "0000-01-01T00:30:00+01:00"));

struct Written {
    QDateTime dateTime;
    int micros;
    const char *text;
};

// The parameter pairs a date-time and its extra microseconds with the exact text expected.
class IsoWriteTest : public ::testing::TestWithParam<Written> {};

TEST_P(IsoWriteTest, WritesMillisecondsMicrosecondsOnlyWhenSetAndZOnlyForUtc)
{
    EXPECT_EQ(iso8601::format(DateTimeUs{GetParam().dateTime, GetParam().micros}).toStdString(), GetParam().text);
}

// Microseconds follow the milliseconds as three padded digits: 9 ms and 90 µs give .009090. A time
// in a zone with an offset is turned into UTC first, so 10:00 at three hours ahead is written as
// 07:00 with a Z.
INSTANTIATE_TEST_SUITE_P(
    Table, IsoWriteTest,
    ::testing::Values(
        Written{QDateTime(QDate(2024, 5, 1), QTime(10, 41, 24, 123), Qt::UTC), 0, "2024-05-01T10:41:24.123Z"},
        Written{QDateTime(QDate(2024, 5, 1), QTime(10, 41, 24, 123), Qt::UTC), 456, "2024-05-01T10:41:24.123456Z"},
        Written{QDateTime(QDate(2024, 5, 1), QTime(10, 41, 24), Qt::UTC), 1, "2024-05-01T10:41:24.000001Z"},
        Written{QDateTime(QDate(2024, 5, 1), QTime(10, 41, 24), Qt::LocalTime), 0, "2024-05-01T10:41:24.000"},
        Written{QDateTime(QDate(2024, 5, 1), QTime(9, 5, 7, 9), Qt::LocalTime), 90, "2024-05-01T09:05:07.009090"},
        Written{QDateTime(QDate(5, 1, 2), QTime(0, 0), Qt::UTC), 0, "0005-01-02T00:00:00.000Z"},
        Written{QDateTime(QDate(9999, 12, 31), QTime(23, 59), Qt::UTC), 0, "9999-12-31T23:59:00.000Z"},
        Written{QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone(3 * 3600)), 0, "2024-05-01T07:00:00.000Z"}));

// Covers both zone kinds and the largest fraction, .999999. The comparison includes micros, which
// the QDateTime alone would not carry.
TEST(Iso8601, WhatIsWrittenReadsBackAsTheSameValue)
{
    const DateTimeUs values[] = {
        {QDateTime(QDate(2026, 12, 15), QTime(10, 41, 24, 7), Qt::UTC), 0},
        {QDateTime(QDate(2026, 12, 15), QTime(10, 41, 24, 7), Qt::UTC), 999},
        {QDateTime(QDate(1999, 1, 31), QTime(23, 59, 59, 999), Qt::LocalTime), 1},
        {QDateTime(QDate(1, 3, 4), QTime(5, 6, 7), Qt::UTC), 0},
        {QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC), 999},
    };
    for (const auto &v : values) {
        const QString text = iso8601::format(v);
        EXPECT_EQ(iso8601::parseStrict(text), v) << text.toStdString();
    }
}

// Qt has no year 0, so its year -2 is ISO year -1, the first below the range. 10000 is the first
// above it.
TEST(Iso8601, YearsOutsideFourDigitsAreRefusedWhenWritten)
{
    // Six-digit years once wrapped around and a seven-digit one did not read back.
    for (const QDate date : {QDate(10000, 1, 1), QDate(123456, 3, 4), QDate(1234567, 1, 1), QDate(-2, 1, 2)})
        EXPECT_THROW(iso8601::format(QDateTime(date, QTime(0, 0), Qt::UTC)), FormatError) << date.year();
}

TEST(Iso8601, AHugeFractionIsRefusedNotScanned)
{
    // All but the length of the fraction is well formed, and the table above accepts a fraction of
    // seven digits, so the length alone must cause the refusal.
    const QString text = QStringLiteral("2024-05-01T10:41:24.") + QString(40000, QLatin1Char('1')) + QLatin1Char('Z');
    EXPECT_EQ(iso8601::parseLenient(text), std::nullopt);
    EXPECT_THROW(iso8601::parseStrict(text), FormatError);
}

} // namespace
} // namespace vesk
