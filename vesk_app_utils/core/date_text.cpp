#include "vesk_app_utils/core/date_text.h"

#include <QLocale>
#include <QRegularExpression>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace vesk {
namespace {

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// "de_DE.UTF-8@euro" -> "de_DE": ICU takes the language and region only.
QString posixToIcu(QString name)
{
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        name.truncate(cut);
    return name;
}

} // namespace

QString systemDateLocale()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // The POSIX order for the time category; Qt's own system locale name
    // follows the messages category instead.
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return posixToIcu(value);
    }
#endif
    return QLocale::system().name();
}

QString dateText(QDate date, const QString &localeName)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(posixToIcu(localeName).toUtf8().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::UnicodeString pattern;
    if (U_SUCCESS(status))
        pattern = generator->getBestPattern(icu::UnicodeString(u"yMd"), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate); // ICU without data: still a readable date
    // The date is already the one to show; formatting it at noon in GMT keeps
    // every zone offset out of it.
    format.setTimeZone(*icu::TimeZone::getGMT());
    const UDate when = UDate(QDateTime(date, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
    icu::UnicodeString out;
    format.format(when, out);
    return fromIcu(out);
}

QString dateText(QDate date)
{
    return dateText(date, systemDateLocale());
}

QString dateText(const DateTimeUs &value, const QString &localeName)
{
    // date() answers in the date-time's own spec: UTC stays UTC, local stays local.
    return dateText(value.dateTime.date(), localeName);
}

QString dateText(const DateTimeUs &value)
{
    return dateText(value, systemDateLocale());
}

} // namespace vesk
