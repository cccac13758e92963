/*
 * Turns Json values into compact text by walking them recursively: objects and arrays are written
 * by hand so that each float inside them passes through floatText, while the library's dump
 * handles the other scalars and the member names. A NaN or infinity anywhere in the tree makes
 * writeJson throw. escapeHashes is a separate pass over finished text.
 */
#include "devserver/json_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace vesk::devserver {
namespace {

// to_chars pads the exponent to two digits ("1e-07"); the client side and
// every JavaScript-born tool write "1e-7", so trim it.
std::string trimExponent(std::string text)
{
    const auto e = text.find('e');
    if (e == std::string::npos)
        return text;
    std::size_t digits = e + 1;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-'))
        ++digits;
    std::size_t firstNonZero = digits;
    // Stopping one short of the end keeps the last digit even if it is a zero. For "1e-07" digits
    // is 3 and firstNonZero ends at 4, so one character goes and "1e-7" stays.
    while (firstNonZero + 1 < text.size() && text[firstNonZero] == '0')
        ++firstNonZero;
    text.erase(digits, firstNonZero - digits);
    return text;
}

void writeInto(std::string &out, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto &[key, member] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            // Dumping the key as a Json string gives it its quotes and escapes.
            out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += ':';
            writeInto(out, member);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto &element : value) {
            if (!first)
                out += ',';
            first = false;
            writeInto(out, element);
        }
        out += ']';
        break;
    }
    case Json::value_t::number_float:
        out += floatText(value.get<double>());
        break;
    default:
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        break;
    }
}

} // namespace

std::string floatText(double value)
{
    if (!std::isfinite(value))
        throw std::invalid_argument("JSON cannot carry a non-finite number");
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Zero is named apart because it lies below 1e-6 yet is written in plain form, as 0.0. Fixed
    // notation in this range needs at most 21 digits before the point.
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e21);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    if (!plain)
        return trimExponent(std::move(text));
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string writeJson(const Json &value)
{
    std::string out;
    writeInto(out, value);
    return out;
}

std::string escapeHashes(std::string_view jsonText)
{
    std::string out;
    out.reserve(jsonText.size());
    for (const char c : jsonText) {
        if (c == '#')
            out += "\\u0023";
        else
            out += c;
    }
    return out;
}

} // namespace vesk::devserver
