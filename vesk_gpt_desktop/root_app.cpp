#include "vesk_gpt_desktop/root_app.h"

#include "platform/core/log.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_desktop/desktop_app.h"
#include "vesk_gpt_desktop/login_app.h"
#include "vesk_gpt_desktop/services/app_auth.h"

#include <QApplication>
#include <QStackedLayout>

namespace vesk {

ChatApp::ChatApp(QWidget *parent) : QWidget(parent), layout_(new QStackedLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    applyAppSettings_();
    connect(&VeskAppAuth::instance().userNotifier(), &ObservableBase::changed, this, &ChatApp::route_);
    // The first frame already routes by a sign-in kept from an earlier run.
    route_();
}

void ChatApp::applyAppSettings_()
{
    if (QWidget *w = window())
        w->setWindowTitle(AppConfig::instance().appTitle);
    QApplication::setApplicationDisplayName(AppConfig::instance().appTitle);
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    const VeskTheme &theme = VeskTheme::instance();
    if (app && app->styleSheet() != theme.styleSheet())
        theme.apply(*app);
}

void ChatApp::route_()
{
    const auto &user = VeskAppAuth::instance().userNotifier().value();
    if (!user || !user->emailVerified) {
        // Not signed in, or the address is not verified yet: the login screen,
        // which shows the verification form to a signed-in person.
        if (login_ && current_ == login_)
            return;
        login_ = new VeskLoginApp(this);
        show_(login_);
        return;
    }
    // The main window is built again on every decision: it fetches the
    // person's record anew each time.
    if (desktop_ && current_ == desktop_) {
        desktop_->rebuild();
        return;
    }
    desktop_ = new VeskDesktopApp(AppConfig::instance().backendUrl, this);
    show_(desktop_);
}

void ChatApp::show_(QWidget *screen)
{
    QPointer<QWidget> old = current_;
    layout_->addWidget(screen);
    layout_->setCurrentWidget(screen);
    current_ = screen;
    if (old) {
        // The old screen's state ends here. Later, not now: this may run
        // inside one of its own handlers.
        layout_->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    if (QWidget *w = window())
        w->setWindowTitle(AppConfig::instance().appTitle);
}

} // namespace vesk
