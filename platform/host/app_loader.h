#pragma once
// Finds libApp, loads it and runs its exported entry inside the host view.

#include "platform/host/host.h"

#include <QString>

namespace vesk::host {

struct LoadResult {
    bool ok = false;
    QString error;   // a sentence for the person when loading failed
    QString path;    // the library that was tried last
};

// Candidate locations of libApp: VESK_APP_LIBRARY alone when set, else beside
// the program (../lib/libApp.so, ./libApp.so).
QStringList appLibraryCandidates(const QString &programDir);

LoadResult loadAndRunApp(const QStringList &candidates, HostContext *context);

} // namespace vesk::host
