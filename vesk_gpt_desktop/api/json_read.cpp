/*
 * Looks up one member of a JSON object, checks its exact JSON type and converts it, or throws a
 * FormatError. The readers share one path: member finds the value, the type test decides, and fail
 * builds the message with the help of describe. No reader converts between integers, floating
 * numbers and strings. requireObject, object and array return references into the caller's JSON,
 * which must outlive them.
 */
#include "vesk_gpt_desktop/api/json_read.h"

#include "platform/core/errors.h"

namespace vesk::jsonread {
namespace {

// Null means that the key is absent; a key whose value is JSON null gives a valid pointer. The
// readers and describe rely on that difference.
const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString shortDump(const Json &value)
{
    // With the replace handler, invalid UTF-8 becomes replacement characters; the default handler
    // would throw its own exception and hide the type error being reported.
    QString text = QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Keeps messages short: 77 characters and three dots make 80, while a text of exactly 80 stays
    // whole.
    if (text.size() > 80)
        text = text.left(77) + QStringLiteral("...");
    return text;
}

} // namespace

QString describe(const Json *value)
{
    if (!value)
        return QStringLiteral("a missing key");
    switch (value->type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return QStringLiteral("the boolean %1").arg(shortDump(*value));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QStringLiteral("the integer %1").arg(shortDump(*value));
    case Json::value_t::number_float:
        return QStringLiteral("the floating number %1").arg(shortDump(*value));
    case Json::value_t::string:
        return QStringLiteral("the string %1").arg(shortDump(*value));
    case Json::value_t::array:
        return QStringLiteral("the array %1").arg(shortDump(*value));
    case Json::value_t::object:
        return QStringLiteral("the object %1").arg(shortDump(*value));
    default:
        return QStringLiteral("an unreadable value");
    }
}

// The arguments are filled in by one arg() call, so a "%1" inside the found value is printed as it
// is and not substituted again.
void fail(const char *record, const char *key, const char *wanted, const Json *found)
{
    throw FormatError(QStringLiteral("type error: %1 \"%2\" must be %3, found %4")
                          .arg(QLatin1String(record), QLatin1String(key), QLatin1String(wanted), describe(found)));
}

const Json &requireObject(const Json &value, const char *record)
{
    if (!value.is_object())
        throw FormatError(QStringLiteral("type error: %1 must be read from a JSON object, found %2")
                              .arg(QLatin1String(record), describe(&value)));
    return value;
}

QString string(const Json &object, const char *record, const char *key)
{
    const Json *v = member(object, key);
    // The null test must come first, and since fail never returns, v can be dereferenced below.
    // The other readers follow the same pattern.
    if (!v || !v->is_string())
        fail(record, key, "a string", v);
    return QString::fromStdString(v->get_ref<const std::string &>());
}

std::optional<QString> optionalString(const Json &object, const char *record, const char *key)
{
    const Json *v = member(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string())
        fail(record, key, "a string or null", v);
    return QString::fromStdString(v->get_ref<const std::string &>());
}

double floating(const Json &object, const char *record, const char *key)
{
    const Json *v = member(object, key);
    if (!v || !v->is_number_float())
        fail(record, key, "a floating number (written with a fraction part, like 100.0)", v);
    return v->get<double>();
}

qint64 integer(const Json &object, const char *record, const char *key)
{
    const Json *v = member(object, key);
    // True for signed and unsigned storage alike; the parser stores a non-negative literal such as
    // 30 as unsigned.
    if (!v || !v->is_number_integer())
        fail(record, key, "an integer (written without a fraction part)", v);
    // 9223372036854775807 passes; 9223372036854775808 still fits the unsigned storage, but would
    // turn negative in the conversion below, so it throws.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        fail(record, key, "a 64-bit signed integer", v);
    return v->get<qint64>();
}

// Inside the body the parameter hides the function's own name. The result points into the parent
// and is not a copy.
const Json &object(const Json &object, const char *record, const char *key)
{
    const Json *v = member(object, key);
    if (!v || !v->is_object())
        fail(record, key, "an object", v);
    return *v;
}

const Json &array(const Json &object, const char *record, const char *key)
{
    const Json *v = member(object, key);
    if (!v || !v->is_array())
        fail(record, key, "an array", v);
    return *v;
}

} // namespace vesk::jsonread
