/*
 * Turns floating values into text by taking the shortest digits std::to_chars gives and laying
 * them out by hand. One layout serves plain numbers, and the JSON writer uses it for its floating
 * members. The money layout rounds and groups the decimal digits as characters, so no binary
 * arithmetic can shift a result. The JSON writer walks the tree recursively, appends to one string
 * and throws FormatError for a number or a depth it refuses.
 */
#include "vesk_app_utils/core/number_text.h"

#include "platform/core/errors.h"
#include "platform/core/json_bounds.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vesk {

std::string numberTextUtf8(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    // The layout below would lose the sign of -0.0, since value < 0 is false for it.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits and exponent, as d.ddde±x.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view sci(buffer, std::size_t(result.ptr - buffer));
    const std::size_t e = sci.find('e');
    std::string digits;
    digits.reserve(e);
    for (std::size_t i = 0; i < e; ++i) {
        if (sci[i] != '.')
            digits += sci[i];
    }
    int exponent = 0;
    // from_chars takes a leading minus but no plus, so a plus is stepped over. For 12.5 the text
    // is 1.25e+01: digits "125", exponent 1, n 2, and the point goes after two digits.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    // value = 0.digits * 10^n, the "n" of the ECMAScript rule.
    const int n = exponent + 1;
    const int k = int(digits.size());

    std::string out = value < 0 ? "-" : "";
    // Whole value: 150 has digits "15" and n 3, so one zero is added before ".0".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(std::size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, std::size_t(n));
        out += '.';
        out += digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        // 0.000001 has n -5 and gets five zeros after the point; 1e-7 has n -6 and falls through
        // to the exponent form.
        out += "0.";
        out.append(std::size_t(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

QString numberText(double value) { return QString::fromStdString(numberTextUtf8(value)); }

QString moneyText(double roubles)
{
    static const QString space(QChar(0x00A0));
    static const QString sign = space + QChar(0x20BD);
    if (!std::isfinite(roubles))
        return QChar(0x2014) + sign;

    // Round the shortest decimal that reads back as this double, not the
    // binary value: 1.005 is stored just below 1.005, yet a person who reads
    // "1.005" expects "1,01". Fixed form of a double is at most ~330 digits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(roubles), std::chars_format::fixed);
    const std::string_view fixed(buffer, std::size_t(result.ptr - buffer));
    const std::size_t dot = fixed.find('.');
    std::string whole(fixed.substr(0, dot));
    std::string cents = dot == std::string_view::npos ? std::string() : std::string(fixed.substr(dot + 1));
    // The third decimal alone decides, and must be read before the cut to two. For 1.005 the
    // decimals "005" round up, and digits "100" become "101".
    const bool roundUp = cents.size() > 2 && cents[2] >= '5';
    cents.resize(2, '0');
    std::string digits = whole + cents;
    if (roundUp) {
        // Carry from the right: each 9 turns to 0 and passes the one on; past the first digit a
        // new 1 is put in front. 9.995 goes from "999" to "1000", shown as 10,00.
        std::size_t i = digits.size();
        while (i > 0) {
            --i;
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
            if (i == 0)
                digits.insert(digits.begin(), '1');
        }
    }
    whole = digits.substr(0, digits.size() - 2);
    cents = digits.substr(digits.size() - 2);

    QString out;
    // Tested after rounding, so -0.004, whose digits are all zero by now, gets no minus.
    if (std::signbit(roubles) && digits.find_first_not_of('0') != std::string::npos)
        out += QChar(0x2212);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A space goes where a multiple of three digits remains: in "1234" before the 2.
        if (i > 0 && (whole.size() - i) % 3 == 0)
            out += space;
        out += QLatin1Char(whole[i]);
    }
    out += QLatin1Char(',');
    out += QLatin1StringView(cents.data(), qsizetype(cents.size()));
    out += sign;
    return out;
}

namespace {

void writeJson(const nlohmann::ordered_json &value, std::string &out, int depth = 0)
{
    using json = nlohmann::ordered_json;
    // Values read from the network nest no deeper than this; one made in
    // code never comes near it. Past it, refuse rather than run off the stack.
    if (depth > jsonbounds::kMaxDepth)
        throw FormatError(QStringLiteral("Cannot write JSON nested more than %1 levels deep").arg(jsonbounds::kMaxDepth));
    switch (value.type()) {
    case json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            // Going through a JSON string value gives the key its quotes and escapes.
            out += json(it.key()).dump();
            out += ':';
            writeJson(it.value(), out, depth + 1);
        }
        out += '}';
        break;
    }
    case json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto &element : value) {
            if (!first)
                out += ',';
            first = false;
            writeJson(element, out, depth + 1);
        }
        out += ']';
        break;
    }
    case json::value_t::number_float: {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            throw FormatError(QStringLiteral("Cannot write %1 as a JSON number").arg(numberText(d)));
        out += numberTextUtf8(d);
        break;
    }
    default:
        // Strings, integers, booleans and null hold no floating number, so the library's own text
        // serves.
        out += value.dump();
        break;
    }
}

} // namespace

QByteArray jsonText(const nlohmann::ordered_json &value)
{
    std::string out;
    writeJson(value, out);
    return QByteArray::fromStdString(out);
}

} // namespace vesk
