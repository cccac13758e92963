/*
 * Serves two chat switches as observables shared by the whole process and backed by the
 * preferences channel of the plugin registry. The first call for a switch reads its kept value
 * into an observable held by a function-local static; each later change is written back by a
 * handler on that observable.
 */
#include "vesk_gpt_app/models/chat_preferences.h"

#include "platform/host/host.h"
#include "platform/plugins/plugins.h"

#include <QCoreApplication>

namespace vesk {

namespace {

const QString kFormattedReplies = QStringLiteral("chat/formattedReplies");
const QString kKeepConversations = QStringLiteral("chat/keepConversations");

plugins::PreferencesStore *store()
{
    // Looked up at each use, not cached: without a registry the switch starts on and its changes
    // are not written.
    host::PluginRegistry *registry = host::PluginRegistry::current();
    return registry ? registry->channel<plugins::PreferencesStore>(QString::fromLatin1(plugins::kPreferencesChannel))
                    : nullptr;
}

// A switch that is on until turned off, read once and written when it changes.
Observable<bool> *keptSwitch(const QString &key)
{
    plugins::PreferencesStore *preferences = store();
    const bool kept = preferences ? preferences->value(key, true).toBool() : true;
    auto *observable = new Observable<bool>(kept, QCoreApplication::instance());
    QObject::connect(observable, &ObservableBase::changed, observable, [observable, key] {
        if (plugins::PreferencesStore *preferences = store())
            preferences->setValue(key, observable->value());
    });
    return observable;
}

} // namespace

Observable<bool> &VeskChatPreferences::formattedReplies()
{
    static Observable<bool> *value = keptSwitch(kFormattedReplies);
    return *value;
}

Observable<bool> &VeskChatPreferences::keepConversations()
{
    static Observable<bool> *value = keptSwitch(kKeepConversations);
    return *value;
}

} // namespace vesk
