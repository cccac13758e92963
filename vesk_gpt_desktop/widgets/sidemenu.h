#pragma once
// The shell's side menu: the logo, the three pages and signing out, on the
// theme's primary colour.

#include "platform/widgets/side_menu.h"

namespace vesk {

class AppSideMenu : public SideMenu {
    Q_OBJECT
public:
    explicit AppSideMenu(SideMenuController *controller, QWidget *parent = nullptr);

    // The menu's look: every colour from the theme, the sizes of the shell.
    static SideMenuStyle appStyle();

    // Asks whether to sign out; signs out when the person confirms.
    void askToSignOut();

private:
    QWidget *makeHead_(int logoSize);
    QWidget *makeFooter_();
};

} // namespace vesk
