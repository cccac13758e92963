#pragma once

#include "platform/host/host.h"

#include <QMainWindow>

namespace vesk {

// The one window. Installing the host view starts the App inside it; the
// native plug-ins are registered right after, before the App's first step
// runs on the event loop.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Sets up host view, App and plug-ins, in that order.
    void awakeFromNib();

    host::PluginRegistry *registry() const { return registry_; }

private:
    void showLoadError(const QString &text);

    host::PluginRegistry *registry_ = nullptr;
    QWidget *hostView_ = nullptr;
    host::HostContext context_;
};

} // namespace vesk
