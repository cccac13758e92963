// Number text: for every double, the text reads back as the same double,
// keeps the shared form (".0" after whole values below 1e21, exponent form
// from 1e21 and below 1e-6), and is what the JSON writer writes.
//
// Input: 8 bytes, the double's bits.

#include "tests/fuzz/fuzz_check.h"
#include "vesk_app_utils/core/number_text.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < sizeof(double))
        return 0;
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    const std::string text = vesk::numberTextUtf8(value);
    if (std::isnan(value)) {
        vesk::fuzz::check(text == "NaN", "NaN", text);
        return 0;
    }
    if (std::isinf(value)) {
        vesk::fuzz::check(text == (value > 0 ? "Infinity" : "-Infinity"), "infinity", text);
        return 0;
    }
    char *end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    vesk::fuzz::check(end == text.c_str() + text.size(), "text is not all number", text);
    vesk::fuzz::check(std::memcmp(&back, &value, sizeof value) == 0, "text does not read back", text);
    const double magnitude = std::fabs(value);
    const bool exponent = text.find('e') != std::string::npos;
    vesk::fuzz::check(exponent == (magnitude != 0 && (magnitude >= 1e21 || magnitude < 1e-6)), "exponent form", text);
    if (!exponent && value == std::trunc(value))
        vesk::fuzz::check(text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0, "whole value without .0", text);
    const QByteArray json = vesk::jsonText(nlohmann::ordered_json(value));
    vesk::fuzz::check(json.toStdString() == text, "JSON writer writes another text", json.toStdString());
    return 0;
}
