#include "vesk_gpt_desktop/desktop_app.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"
#include "platform/core/owned_await.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/circular_progress.h"
#include "platform/widgets/error_view.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/side_menu.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/desktop_pages.h"
#include "vesk_gpt_desktop/services/account_balance_feed.h"
#include "vesk_gpt_desktop/services/app_auth.h"
#include "vesk_gpt_desktop/widgets/sidemenu.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vesk {

VeskDesktopApp::VeskDesktopApp(QString baseUrl, QWidget *parent)
    : QWidget(parent), baseUrl_(std::move(baseUrl)),
      api_(std::make_shared<VeskApi>(baseUrl_, appAuthTokenProvider())),
      sideMenuController_(new SideMenuController(this)), apiData_(new VeskApiData(api_, this)),
      balanceFeed_(new AccountBalanceFeed(api_, this)),
      views_(new QStackedWidget), progress_(new CircularProgress(metrics::iconL)), error_(new ErrorView)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(apiData_);
    apiData_->setChild(views_);

    auto *waiting = new QWidget;
    auto *waitingLayout = new QVBoxLayout(waiting);
    waitingLayout->addWidget(progress_, 0, Qt::AlignCenter);
    progress_->setObjectName(QStringLiteral("shellProgress"));
    progress_->setAccessibleName(t(QStringLiteral("a11y.loading")));
    error_->setObjectName(QStringLiteral("shellError"));
    views_->addWidget(waiting);
    views_->addWidget(error_);

    connect(sideMenuController_, &SideMenuController::pageChanged, this, &VeskDesktopApp::jumpToPage);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &VeskDesktopApp::applicationStateChanged_);
    rebuild();
}

VeskDesktopApp::~VeskDesktopApp()
{
    disconnect(sideMenuController_, nullptr, this, nullptr);
}

void VeskDesktopApp::rebuild()
{
    ++builds_;
    fetchServiceRecord_();
}

QCoro::Task<> VeskDesktopApp::fetchServiceRecord_()
{
    const quint64 request = ++request_;
    // While a later request runs, what was shown stays; before any success
    // that is the progress indicator.
    if (!succeeded_)
        show_(Shown::progress);

    std::optional<QString> failure;
    QString failureType;
    std::optional<UserApiService> record;
    try {
        // That it arrives tells that the back-end accepts the person; the
        // chat page's title bar shows its balance.
        QCoro::Task<std::optional<UserApiService>> pending = forOwner(this, api_->userService());
        record = co_await pending;
        if (!record)
            co_return; // gone meanwhile
    } catch (const std::exception &e) {
        failure = printedForm(e);
        failureType = typeNameOf(e);
    } catch (...) {
        failure = QStringLiteral("Unknown error");
        failureType = QStringLiteral("unknown");
    }
    // A newer request has started: this outcome is not shown.
    if (request != request_)
        co_return;
    if (failure) {
        qCWarning(log::app).noquote() << failureType;
        error_->setText(*failure);
        show_(Shown::error);
        co_return;
    }
    succeeded_ = true;
    balanceFeed_->setRecord(*record);
    buildShell_();
    show_(Shown::shell);
}

void VeskDesktopApp::show_(Shown shown)
{
    switch (shown) {
    case Shown::progress:
        views_->setCurrentIndex(0);
        break;
    case Shown::error:
        views_->setCurrentWidget(error_);
        break;
    case Shown::shell:
        views_->setCurrentWidget(shell_);
        break;
    }
    if (shown_ == shown)
        return;
    shown_ = shown;
    Q_EMIT shownChanged(shown);
}

void VeskDesktopApp::buildShell_()
{
    if (shell_)
        return;
    // Kept from here on: a failed request later only covers it with the
    // error view, so the conversation on the chat page is not lost to a
    // passing network failure.
    // Made inside the stack, so the menu finds its window from the start.
    shell_ = new QWidget(views_);
    shell_->setObjectName(QStringLiteral("shell"));
    menu_ = new AppSideMenu(sideMenuController_, shell_);
    pager_ = new QStackedWidget(shell_);
    pager_->setObjectName(QStringLiteral("pager"));
    auto *row = new QHBoxLayout(shell_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(menu_);
    row->addWidget(pager_, 1);
    views_->addWidget(shell_);

    const int first = pageIndex_;
    pageIndex_ = -1;
    jumpToPage(first);
}

QWidget *VeskDesktopApp::makePage_(int index)
{
    DesktopPageContext context;
    // Read now, as the page is built: the chat page's service key.
    if (const auto &user = VeskAppAuth::instance().userNotifier().value())
        context.userId = user->uid;
    context.baseUrl = baseUrl_;
    return makeDesktopPage(index, context, pager_);
}

void VeskDesktopApp::jumpToPage(int index)
{
    if (index < 0 || index >= kDesktopPageCount)
        return;
    if (!pager_) {
        // Before the first success there are no pages; the first one shown is this.
        pageIndex_ = index;
        return;
    }
    if (index == pageIndex_ && currentPageView())
        return;

    QWidget *page = nullptr;
    if (index == 0) {
        if (!chatPage_) {
            chatPage_ = makePage_(0);
            if (chatPage_) {
                pager_->addWidget(chatPage_);
                connectChatPage_(chatPage_);
            }
        } else if (pageIndex_ != 0) {
            // Back from billing, perhaps after a top-up or a subscription.
            balanceFeed_->refresh();
        }
        page = chatPage_;
    } else {
        page = makePage_(index);
        if (page)
            pager_->addWidget(page);
    }
    if (!page)
        return;
    pager_->setCurrentWidget(page);
    pageIndex_ = index;

    // The page left behind, unless it is the chat page, ends here.
    if (otherPage_ && otherPage_ != page) {
        QWidget *left = otherPage_;
        pager_->removeWidget(left);
        left->hide();
        left->deleteLater();
    }
    otherPage_ = index == 0 ? nullptr : page;
}

void VeskDesktopApp::connectChatPage_(QWidget *page)
{
    auto *app = qobject_cast<VeskGptApp *>(page);
    if (!app)
        return;
    VeskRootAppState *state = app->state();
    balanceFeed_->serve(state);
    // Through the controller, so the menu marks the page as a press would.
    connect(state, &VeskRootAppState::billingRequested, this,
            [this] { sideMenuController_->changePage(kBillingPageIndex); });
}

void VeskDesktopApp::applicationStateChanged_(Qt::ApplicationState state)
{
    // A payment made in the browser shows once the person is back.
    if (state == Qt::ApplicationActive && pageIndex_ == 0 && chatPage_)
        balanceFeed_->refresh();
}

QWidget *VeskDesktopApp::currentPageView() const
{
    return pager_ ? pager_->currentWidget() : nullptr;
}

} // namespace vesk
