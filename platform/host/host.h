#pragma once
// The toolkit host: the window's content view, the plug-in registry through
// which the App reaches native services, and the App's one exported entry.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace vesk::host {

class PluginRegistry;

// Hands one plug-in's channels to the registry.
class Registrar {
public:
    Registrar(QString pluginName, PluginRegistry *registry) : pluginName_(std::move(pluginName)), registry_(registry) {}
    const QString &pluginName() const { return pluginName_; }
    // The registry keeps the handler for the life of the process.
    void addChannel(const QString &channel, QObject *handler);

private:
    QString pluginName_;
    PluginRegistry *registry_;
};

class PluginRegistry : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PluginRegistry() override;

    // One registrar per plug-in name, in the order asked for.
    Registrar &registrarFor(const QString &pluginName);
    QStringList registeredPlugins() const { return order_; }

    QObject *channel(const QString &name) const { return channels_.value(name); }
    template <typename T>
    T *channel(const QString &name) const { return qobject_cast<T *>(channel(name)); }

    // The registry of the running host; tests install their own.
    static PluginRegistry *current();
    static void setCurrent(PluginRegistry *registry);

private:
    friend class Registrar;
    QStringList order_;
    QHash<QString, Registrar *> registrars_;
    QHash<QString, QObject *> channels_;
};

// What the host hands to the App's entry.
struct HostContext {
    QWidget *view = nullptr;          // the window's content; the App fills it
    PluginRegistry *registry = nullptr;
};

using AppEntry = void (*)(HostContext *);
inline constexpr const char *kAppEntrySymbol = "vesk_app_entry";

} // namespace vesk::host
