/*
 * Builds the billing page once, as a header with title and tab bar above a body layout, and then
 * keeps one tab's view in that body. A tab change, by click or through selectTab, comes back as
 * the tab bar's currentChanged signal and lands in showTab_. That method retires the old view and
 * makes a fresh one for the new index.
 */
#include "vesk_gpt_desktop/widgets/balance/balance_screen.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/ui/utils/typography.h"
#include "vesk_gpt_desktop/widgets/balance/billing_icons.h"
#include "vesk_gpt_desktop/widgets/balance/rates_details.h"
#include "vesk_gpt_desktop/widgets/balance/subscription_view.h"
#include "vesk_gpt_desktop/widgets/balance/transactions.h"

#include <QTabBar>
#include <QVBoxLayout>

namespace vesk {

VeskBalanceScreen::VeskBalanceScreen(QWidget *parent) : QWidget(parent), tabs_(new QTabBar), body_(new QVBoxLayout)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The header bar.
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("billingHeader"));
    setSurface(header, Surface::lowest);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(metrics::spaceL, metrics::spaceM, metrics::spaceL, 0);
    headerLayout->setSpacing(metrics::spaceS);
    auto *title = VeskText::text(t(QStringLiteral("billing.title")), 1, TextStyle::titleLarge);
    title->setObjectName(QStringLiteral("billingTitle"));
    headerLayout->addWidget(title);

    tabs_->setObjectName(QStringLiteral("billingTabs"));
    tabs_->setDocumentMode(true);
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    tabs_->setElideMode(Qt::ElideRight);
    tabs_->setIconSize(QSize(metrics::iconM, metrics::iconM));
    const QColor normal = widgets::roleColor(this, ColorRole::onSurfaceVariant);
    const QColor selected = widgets::roleColor(this, ColorRole::primary);
    // Row order gives the tab indices: bank is 0 (balanceTab), banknotes 1 (detailsTab), openBook
    // 2 (ratesTab). Moving a row without changing the enum would open the wrong view.
    const struct {
        billing_icons::Kind icon;
        const char *key;
    } tabs[] = {
        {billing_icons::Kind::bank, "billing.balance"},
        {billing_icons::Kind::banknotes, "billing.details"},
        {billing_icons::Kind::openBook, "billing.ratesInfo"},
    };
    for (const auto &tab : tabs)
        tabs_->addTab(billing_icons::icon(tab.icon, normal, selected), t(QString::fromLatin1(tab.key)));
    headerLayout->addWidget(tabs_);
    layout->addWidget(header);

    body_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(body_, 1);

    // The first addTab already made index 0 current, before the connection below exists, so this
    // direct call makes the first view. Connecting before the tabs are added would make it twice.
    showTab_(tabs_->currentIndex());
    connect(tabs_, &QTabBar::currentChanged, this, &VeskBalanceScreen::showTab_);
}

void VeskBalanceScreen::selectTab(Tab tab)
{
    // Choosing the tab already in sight emits no signal, so its view stays as it is.
    tabs_->setCurrentIndex(tab);
}

void VeskBalanceScreen::showTab_(int index)
{
    if (view_) {
        // Dropped with its pending request: an answer that comes later finds
        // no view and changes nothing.
        view_->hide();
        // Deletion waits for the event loop; until then the hidden view takes no room in body_.
        view_->deleteLater();
    }
    switch (index) {
    case detailsTab:
        view_ = new VeskBillingTransactions;
        break;
    case ratesTab:
        view_ = new VeskBillingRates;
        break;
    default:
        view_ = new VeskSubscriptionView;
        break;
    }
    // The view was made without a parent; this puts it under the screen, which then owns it and
    // links it to the ancestors above.
    body_->addWidget(view_);
}

} // namespace vesk
