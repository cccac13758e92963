#pragma once
// The main window of a signed-in person with a verified address: once the
// back-end has handed out the person's service record, the side menu and the
// pages (chat, billing, guide). It owns the back-end client of the session,
// which every view below reaches through VeskApiData.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QStackedWidget;

namespace vesk {

class AccountBalanceFeed;
class AppSideMenu;
class CircularProgress;
class ErrorView;
class SideMenuController;
class VeskApi;
class VeskApiData;

class VeskDesktopApp : public QWidget {
    Q_OBJECT
public:
    enum class Shown {
        progress, // the first request runs and none has succeeded yet
        shell,    // the menu and the pages
        error,    // the latest request failed
    };
    Q_ENUM(Shown)

    explicit VeskDesktopApp(QString baseUrl, QWidget *parent = nullptr);
    ~VeskDesktopApp() override;

    const QString &baseUrl() const { return baseUrl_; }
    // One per shell, for its whole life.
    const std::shared_ptr<VeskApi> &api() const { return api_; }
    SideMenuController *sideMenuController() const { return sideMenuController_; }

    // Builds the shell again, which asks for the service record anew; the
    // menu and the pages stay while the request runs.
    void rebuild();
    int buildCount() const { return builds_; }

    // Shows page index at once, without animation.
    void jumpToPage(int index);
    // The page the pager shows, and its view (none before the first success).
    int currentPage() const { return pageIndex_; }
    QWidget *currentPageView() const;
    // The chat page lives as long as the shell once it was built: its
    // conversation and a reply that still streams go on behind other pages.
    QWidget *chatPage() const { return chatPage_; }

    Shown shown() const { return shown_; }
    AppSideMenu *sideMenu() const { return menu_; }
    // The service record as the chat page's title bar shows it.
    AccountBalanceFeed *balanceFeed() const { return balanceFeed_; }
    ErrorView *errorView() const { return error_; }

Q_SIGNALS:
    void shownChanged(vesk::VeskDesktopApp::Shown shown);

private:
    QCoro::Task<> fetchServiceRecord_();
    void show_(Shown shown);
    void buildShell_();
    QWidget *makePage_(int index);
    // The chat page's ways up: to billing, and "the balance is stale".
    void connectChatPage_(QWidget *page);
    void applicationStateChanged_(Qt::ApplicationState state);

    QString baseUrl_;
    std::shared_ptr<VeskApi> api_;
    SideMenuController *sideMenuController_;
    VeskApiData *apiData_;
    AccountBalanceFeed *balanceFeed_;
    QStackedWidget *views_;
    CircularProgress *progress_;
    ErrorView *error_;
    QWidget *shell_ = nullptr;
    AppSideMenu *menu_ = nullptr;
    QStackedWidget *pager_ = nullptr;
    QPointer<QWidget> chatPage_;
    // Billing or the guide, while shown; dropped when left.
    QPointer<QWidget> otherPage_;
    int pageIndex_ = 0;
    Shown shown_ = Shown::progress;
    bool succeeded_ = false;
    quint64 request_ = 0;
    int builds_ = 0;
};

} // namespace vesk
