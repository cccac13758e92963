/*
 * Keeps one Registrar per plugin name, made on first request and deleted with the registry, and a
 * global pointer to the registry in use.
 */
#include "platform/host/host.h"

namespace vesk::host {
namespace {
PluginRegistry *g_current = nullptr;
}

void Registrar::addChannel(const QString &channel, QObject *handler)
{
    // Handlers live as long as the registry; the App never deletes them.
    handler->setParent(registry_);
    registry_->channels_.insert(channel, handler);
}

PluginRegistry::~PluginRegistry()
{
    qDeleteAll(registrars_);
    // Another registry may have become current since; its pointer must survive this one's end.
    if (g_current == this)
        g_current = nullptr;
}

Registrar &PluginRegistry::registrarFor(const QString &pluginName)
{
    auto it = registrars_.find(pluginName);
    if (it == registrars_.end()) {
        // Appended only on first sight, so order_ holds no duplicates.
        order_.append(pluginName);
        it = registrars_.insert(pluginName, new Registrar(pluginName, this));
    }
    return **it;
}

PluginRegistry *PluginRegistry::current() { return g_current; }
void PluginRegistry::setCurrent(PluginRegistry *registry) { g_current = registry; }

} // namespace vesk::host
