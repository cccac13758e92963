#pragma once
// The one way a floating value becomes text, on screen, in a URL and in a
// JSON body we write: the shortest decimal text that reads back as the same
// double, ".0" after whole values, exponent form from 1e21 up and below 1e-6.
//
// This is the ECMAScript Number-to-String rule with ".0" appended to
// integral results, i.e. what the back-end's own clients have always written:
//   150 -> "150.0", 12.5 -> "12.5", 0 -> "0.0", -0.0 -> "-0.0",
//   1e20 -> "100000000000000000000.0", 1e21 -> "1e+21",
//   0.000001 -> "0.000001", 1e-7 -> "1e-7", 1.5e-7 -> "1.5e-7",
//   NaN -> "NaN", infinities -> "Infinity" / "-Infinity".
// The exponent carries its sign ("e+21", "e-7") and no leading zeros; an
// exponent form gets no ".0".

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>

namespace vesk {

QString numberText(double value);
std::string numberTextUtf8(double value);

// An amount of roubles as a person reads it, the one way money is shown in
// what we add: two decimals after a comma, groups of three digits and the
// sign apart by a no-break space (U+00A0), a true minus (U+2212) before a
// negative amount: 30 -> "30,00 ₽", 1234.5 -> "1 234,50 ₽",
// -0.96 -> "−0,96 ₽". Rounds the decimal the value reads as, half away from
// zero (1.005 -> "1,01 ₽"), and never shows "−0,00". A value that is no
// amount (NaN, infinite) shows as "— ₽" rather than pass for one.
QString moneyText(double roubles);

// Compact JSON text (UTF-8, members in their order) whose floating numbers
// are written with numberText, so 200.0 stays "200.0" and 1e-7 is "1e-7"
// (nlohmann would write "1e-07"). Integers stay integers. A NaN or infinite
// number cannot be JSON: FormatError, before anything is sent.
QByteArray jsonText(const nlohmann::ordered_json &value);

} // namespace vesk
