/*
 * Keeps one app-wide switch for formatted replies, read from the preferences store on first use
 * and written back there when it changes.
 */
#include "vesk_gpt_app/models/display_preferences.h"

#include "platform/host/host.h"
#include "platform/plugins/plugins.h"

#include <QCoreApplication>

namespace vesk {

namespace {

const QString kFormattedReplies = QStringLiteral("chat/formattedReplies");

plugins::PreferencesStore *store()
{
    host::PluginRegistry *registry = host::PluginRegistry::current();
    return registry ? registry->channel<plugins::PreferencesStore>(QString::fromLatin1(plugins::kPreferencesChannel))
                    : nullptr;
}

} // namespace

Observable<bool> &VeskDisplayPreferences::formattedReplies()
{
    // The lambda runs on the first call alone, so the store is read once; without a store the
    // value starts as true.
    static Observable<bool> *value = [] {
        plugins::PreferencesStore *preferences = store();
        const bool kept = preferences ? preferences->value(kFormattedReplies, true).toBool() : true;
        auto *observable = new Observable<bool>(kept, QCoreApplication::instance());
        // The store is looked up again at each change, so no pointer to it is kept.
        QObject::connect(observable, &ObservableBase::changed, observable, [observable] {
            if (plugins::PreferencesStore *preferences = store())
                preferences->setValue(kFormattedReplies, observable->value());
        });
        return observable;
    }();
    return *value;
}

} // namespace vesk
