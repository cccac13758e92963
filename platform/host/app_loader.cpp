#include "platform/host/app_loader.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace vesk::host {

QStringList appLibraryCandidates(const QString &programDir)
{
    QStringList out;
    const QString fromEnv = qEnvironmentVariable("VESK_APP_LIBRARY");
    // An explicit choice is the only candidate: no silent fallback to another build.
    if (!fromEnv.isEmpty())
        return {fromEnv};
    const QDir dir(programDir);
    // Installed, then built, then beside the program.
    out << dir.filePath(QStringLiteral("../lib/vesk/libApp.so")) << dir.filePath(QStringLiteral("../lib/libApp.so"))
        << dir.filePath(QStringLiteral("libApp.so"));
    return out;
}

// The handle of the App library, never freed: the library stays loaded for
// the life of the process, since the App's code runs until exit. Allocated
// here alone so that LeakSanitizer can be told of exactly this
// (cmake/lsan.supp names the function).
[[gnu::noinline]] QLibrary *keptAppLibrary(const QString &path)
{
    return new QLibrary(path);
}

LoadResult loadAndRunApp(const QStringList &candidates, HostContext *context)
{
    LoadResult result;
    QString lastError;
    for (const QString &candidate : candidates) {
        result.path = candidate;
        if (!QFileInfo::exists(candidate)) {
            lastError = QStringLiteral("%1 does not exist").arg(candidate);
            continue;
        }
        QLibrary *library = keptAppLibrary(QFileInfo(candidate).absoluteFilePath());
        if (!library->load()) {
            lastError = library->errorString();
            delete library;
            continue;
        }
        auto entry = reinterpret_cast<AppEntry>(library->resolve(kAppEntrySymbol));
        if (!entry) {
            lastError = QStringLiteral("%1 has no entry %2").arg(candidate, QString::fromLatin1(kAppEntrySymbol));
            library->unload();
            delete library;
            continue;
        }
        entry(context);
        result.ok = true;
        return result;
    }
    result.error = QStringLiteral("The application library could not be loaded: %1").arg(lastError);
    return result;
}

} // namespace vesk::host
