#pragma once
// The root of the application's own views: sets the window's title, theme and
// locale, and shows the login screen or the main window depending on the
// signed-in person, deciding again on every notification.

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace vesk {

class VeskLoginApp;
class VeskDesktopApp;

class ChatApp : public QWidget {
    Q_OBJECT
public:
    explicit ChatApp(QWidget *parent = nullptr);

    // What fills the window now: a VeskLoginApp or the desktop shell.
    QWidget *currentScreen() const { return current_; }

private:
    void applyAppSettings_();
    void route_();
    void show_(QWidget *screen);

    QStackedLayout *layout_;
    QPointer<QWidget> current_;
    // The login screen is one instance while it stays picked, so a repeated
    // decision keeps its state (mode, texts, banner, loading).
    QPointer<VeskLoginApp> login_;
    QPointer<VeskDesktopApp> desktop_;
};

} // namespace vesk
