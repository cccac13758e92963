#pragma once
// The billing page of the desktop shell: a header with the title and three
// tabs (balance and subscription, transactions, rate plans). A tab's view is
// made when it comes into sight and dropped when it leaves, so each visit
// starts its request anew. The views find the back-end client through the
// nearest VeskApiData above the screen.

#include <QWidget>

class QTabBar;
class QVBoxLayout;

namespace vesk {

class VeskBalanceScreen : public QWidget {
    Q_OBJECT
public:
    enum Tab { balanceTab = 0, detailsTab = 1, ratesTab = 2 };

    explicit VeskBalanceScreen(QWidget *parent = nullptr);

    QTabBar *tabBar() const { return tabs_; }
    // The view of the selected tab.
    QWidget *currentView() const { return view_; }
    void selectTab(Tab tab);

private:
    void showTab_(int index);

    QTabBar *tabs_;
    QVBoxLayout *body_;
    QWidget *view_ = nullptr;
};

} // namespace vesk
