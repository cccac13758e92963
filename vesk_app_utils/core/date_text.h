#pragma once
// Dates shown to the person: ICU's "yMd" skeleton (numeric year, month and
// day) in the conventions of the operating system's locale, not of the
// interface language: 01.05.2024 on a Russian system, 5/1/2024 on a US
// English one, whatever QLocale::setDefault() says.

#include "vesk_app_utils/core/iso8601.h"

#include <QDate>
#include <QString>

namespace vesk {

// The date in the conventions of a locale named the ICU or POSIX way
// ("ru_RU", "en_US", "de_DE.UTF-8").
QString dateText(QDate date, const QString &localeName);
// The same in the system's date conventions.
QString dateText(QDate date);
// A back-end date-time as it was read: one that came with a zone shows its
// UTC date, one without its local date; neither is converted.
QString dateText(const DateTimeUs &value);
QString dateText(const DateTimeUs &value, const QString &localeName);

// The locale whose conventions the system uses for dates. On POSIX systems
// LC_ALL, then LC_TIME, then LANG; elsewhere Qt's system locale.
QString systemDateLocale();

} // namespace vesk
