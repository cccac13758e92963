/*
 * Loads Qt's translation files for a locale and swaps them in for the ones installed before,
 * remembering the current translator and its locale in function statics.
 */
#include "platform/localization/toolkit_translations.h"

#include "platform/core/log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vesk {

bool installToolkitTranslations(const QString &locale)
{
    static QTranslator *installed = nullptr;
    static QString installedFor;
    if (installed && installedFor == locale)
        return true;
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt" brings in qtbase and the other modules' files the way Qt's own tools look them up.
    if (!translator->load(QLocale(locale), QStringLiteral("qt"), QStringLiteral("_"), folder)
        && !translator->load(QLocale(locale), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        qCWarning(log::l10n).noquote() << "The toolkit's own translations for" << locale << "are not in" << folder
                                       << "(Debian: qt6-translations-l10n); its menus and buttons stay in English";
        // The statics stay untouched, so the next call searches again.
        delete translator;
        return false;
    }
    // The old translator goes only after the new one has loaded, so a failed call leaves the
    // earlier language in use. Without the removal both would stay installed.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    installedFor = locale;
    return true;
}

} // namespace vesk
