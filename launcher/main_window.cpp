#include "launcher/main_window.h"

#include "platform/host/app_loader.h"
#include "platform/plugins/plugins.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace vesk {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    resize(1100, 760);
    setMinimumSize(360, 480);
    setWindowTitle(QCoreApplication::applicationName());
}

MainWindow::~MainWindow()
{
    if (host::PluginRegistry::current() == registry_)
        host::PluginRegistry::setCurrent(nullptr);
}

void MainWindow::awakeFromNib()
{
    // 1. The host view; the App's entry is resolved now and run once the
    //    event loop turns, so the plug-ins below are in place before it.
    registry_ = new host::PluginRegistry(this);
    host::PluginRegistry::setCurrent(registry_);
    hostView_ = new QWidget;
    hostView_->setObjectName(QStringLiteral("hostView"));
    context_.view = hostView_;
    context_.registry = registry_;

    // 2-4. Keep the frame the window was defined with across the content swap.
    const QRect frame = geometry();
    setCentralWidget(hostView_);
    setGeometry(frame);
    update();

    // 5. Native plug-ins, in their fixed order.
    registerNativePlugins(*registry_);

    QTimer::singleShot(0, this, [this] {
        const auto result = host::loadAndRunApp(host::appLibraryCandidates(QCoreApplication::applicationDirPath()), &context_);
        if (!result.ok)
            showLoadError(result.error);
    });
}

void MainWindow::showLoadError(const QString &text)
{
    std::fprintf(stderr, "talvo: %s\n", qPrintable(text));
    auto *layout = new QVBoxLayout(hostView_);
    auto *label = new QLabel(text, hostView_);
    label->setObjectName(QStringLiteral("loadError"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
}

} // namespace vesk
