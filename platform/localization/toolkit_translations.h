#pragma once
// The toolkit's own texts (a text field's context menu, standard dialog
// buttons) in the catalogue's language, from the translations Qt ships.

#include <QString>

namespace vesk {

// Installs Qt's translations for locale (e.g. "ru") into the application,
// once; later calls for the same locale do nothing. False, with one log
// line, when the toolkit's translation files are not there: the toolkit's
// texts then stay in English.
bool installToolkitTranslations(const QString &locale);

} // namespace vesk
