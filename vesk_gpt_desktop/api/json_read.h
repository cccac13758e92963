#pragma once
// Strict readers of one member of a decoded JSON object, shared by the
// back-end records. Every failure is a FormatError that names the record,
// the key, the JSON type wanted and what was found, e.g.
//   type error: UserApiService "balance" must be a floating number, found the integer 100

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk::jsonread {

using Json = nlohmann::ordered_json;

// "the integer 100", "null", "a missing key", "the string \"abc\"".
QString describe(const Json *value);

[[noreturn]] void fail(const char *record, const char *key, const char *wanted, const Json *found);

// The object itself must be an object (an answer that is an array fails here).
const Json &requireObject(const Json &value, const char *record);

QString string(const Json &object, const char *record, const char *key);
// Absent key or null gives nothing; any type but a string fails.
std::optional<QString> optionalString(const Json &object, const char *record, const char *key);
// Floating only: 100 fails, 100.0 and 1e2 read.
double floating(const Json &object, const char *record, const char *key);
// Integer only: 30.0 fails.
qint64 integer(const Json &object, const char *record, const char *key);
const Json &object(const Json &object, const char *record, const char *key);
const Json &array(const Json &object, const char *record, const char *key);

} // namespace vesk::jsonread
