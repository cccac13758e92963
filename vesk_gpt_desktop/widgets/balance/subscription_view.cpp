/*
 * Shows the user's balance, the current subscription and its prices, and opens the dialogs for
 * topping up and subscribing. Coming into sight, the application becoming active, a successful
 * subscription and a closed dialog all lead to updateScreen, whose answer content_ turns into
 * widgets. content_ also stores the balance, which startSubscribe later gives to its dialog. Both
 * dialogs run through openDialog_, a coroutine that waits for the closing and then refreshes if
 * the view still exists and is not hidden.
 */
#include "vesk_gpt_desktop/widgets/balance/subscription_view.h"

#include "platform/core/owned_await.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/async_view.h"
#include "platform/widgets/card.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/sideways_scroll.h"
#include "platform/widgets/style.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/core/date_text.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_app_utils/ui/utils/launcher.h"
#include "vesk_app_utils/ui/utils/typography.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/widgets/balance/billing_icons.h"
#include "vesk_gpt_desktop/widgets/balance/billing_text.h"
#include "vesk_gpt_desktop/widgets/balance/rate_selection.h"
#include "vesk_gpt_desktop/widgets/balance/rate_table.h"
#include "vesk_gpt_desktop/widgets/payments/onpay_order.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vesk {
namespace {

constexpr int kEdge = 20;
constexpr int kBadgeHeight = 50;
constexpr int kBalanceToButton = 10;
constexpr int kBalanceCardMaxWidth = metrics::formMaxWidth;
constexpr int kSubscriptionMinWidth = 300;
constexpr int kSubscriptionMaxWidth = metrics::formMaxWidth;
constexpr int kAfterBalance = 30;
constexpr int kBeforeSubscribe = 20;
constexpr int kBeforePricing = 20;
constexpr int kHeadingToCard = metrics::spaceS;
constexpr int kCardInner = metrics::spaceXl;
constexpr int kBadgeToText = metrics::spaceL;
constexpr int kPricingInner = 20; // as the rate plans' cards of the rates tab
constexpr int kLabelToValue = metrics::spaceL;
constexpr int kRowGap = metrics::spaceS;

QColor role(const QWidget *widget, ColorRole colorRole) { return widgets::roleColor(widget, colorRole); }

// The balance with the top-up button beside it; when the card is too narrow
// for both (a narrow window), the button goes under the balance instead of
// the balance fading away, since the amount is what the card is for.
class BalanceLineLayout : public QLayout {
public:
    // The order matters: item 0 is the balance and item 1 the button. The size methods index them
    // directly, so both have to stay in place.
    BalanceLineLayout(QWidget *balance, QWidget *button)
    {
        setContentsMargins(0, 0, 0, 0);
        addWidget(balance);
        addWidget(button);
    }
    // A QLayout owns its items, so a subclass with its own list has to delete them. takeAt returns
    // null once the list is empty, which ends the loop; the widgets themselves are not deleted
    // with their items.
    ~BalanceLineLayout() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // Qt walks a layout's items until it gets null, and value gives that for an index out of
    // range.
    QLayoutItem *itemAt(int index) const override { return items_.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }

    // The size side by side. A balance of 120 x 60 and a button of 100 x 40 give 120 + 10 + 100 =
    // 230 wide and 60 high.
    QSize sizeHint() const override
    {
        const QSize a = items_[0]->sizeHint();
        const QSize b = items_[1]->sizeHint();
        return {a.width() + kBalanceToButton + b.width(), std::max(a.height(), b.height())};
    }
    // The size one above the other: for the same two, 120 wide and 60 + kWrapGap + 40 high. It is
    // built from the size hints, not from the items' own minimum sizes, so the wider of the two
    // still fits in full at the minimum width.
    QSize minimumSize() const override
    {
        const QSize a = items_[0]->sizeHint();
        const QSize b = items_[1]->sizeHint();
        return {std::max(a.width(), b.width()), a.height() + kWrapGap + b.height()};
    }
    // Makes Qt ask heightForWidth, since the height depends on whether the button wraps.
    bool hasHeightForWidth() const override { return true; }
    // In the example a width of 230 still fits and gives 60, while 229 gives 100 + kWrapGap.
    int heightForWidth(int width) const override { return fits(width) ? sizeHint().height() : minimumSize().height(); }
    // Decides with the same fits test as heightForWidth, so the placement agrees with the height
    // that was reported.
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        const QSize a = items_[0]->sizeHint();
        const QSize b = items_[1]->sizeHint();
        if (fits(rect.width())) {
            const int line = std::max(a.height(), b.height());
            // The lower item is centred on the line: a button 40 high on a line of 60 starts 10
            // down.
            items_[0]->setGeometry(QRect(rect.left(), rect.top() + (line - a.height()) / 2, a.width(), a.height()));
            items_[1]->setGeometry(QRect(rect.left() + a.width() + kBalanceToButton,
                                         rect.top() + (line - b.height()) / 2, b.width(), b.height()));
        } else {
            // Here both start at the left edge, and a row narrower than an item's hint cuts that
            // item down to the width of the row.
            items_[0]->setGeometry(QRect(rect.left(), rect.top(), std::min(a.width(), rect.width()), a.height()));
            items_[1]->setGeometry(
                QRect(rect.left(), rect.top() + a.height() + kWrapGap, std::min(b.width(), rect.width()), b.height()));
        }
    }

private:
    static constexpr int kWrapGap = metrics::spaceS;
    bool fits(int width) const { return width >= sizeHint().width(); }

    QList<QLayoutItem *> items_;
};

FadingLabel *named(FadingLabel *label, const char *name)
{
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

VeskSubscriptionView::VeskSubscriptionView(QWidget *parent) : QWidget(parent), view_(new AsyncView(this))
{
    view_->setErrorPrefix(billingErrorText({}));
    view_->setDescribe(&billingFailureText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &VeskSubscriptionView::applicationStateChanged_);
}

VeskSubscriptionView::~VeskSubscriptionView() = default;

void VeskSubscriptionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming into sight is a build; a window brought back from the dock is
    // not: the application's activation asks again for that.
    if (!event->spontaneous())
        updateScreen();
}

void VeskSubscriptionView::applicationStateChanged_(Qt::ApplicationState state)
{
    // Qt reports only changes, so Active here means "active again". Another
    // tab, or another page of the shell, hides this view: then nothing is asked.
    if (state == Qt::ApplicationActive && isVisible())
        updateScreen();
}

void VeskSubscriptionView::updateScreen()
{
    VeskApi *api = billingApi(this, view_);
    if (!api)
        return;
    // The builder runs when the record arrives, so a refresh replaces the whole column and not
    // single texts in it.
    view_->load(api->userService(), [this](const UserApiService &service) { return content_(service); });
}

QWidget *VeskSubscriptionView::content_(const UserApiService &service)
{
    // Kept for startSubscribe. The subscribe button is built further down in the same pass, so the
    // balance is filled before anyone can click it.
    balance_ = service.balance();
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("subscriptionColumn"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(kEdge, kEdge, kEdge, kEdge);
    layout->setSpacing(0);
    layout->addWidget(balanceInfo_(service), 0, Qt::AlignLeft);
    layout->addSpacing(kAfterBalance);
    layout->addWidget(rateInfo_(service));
    layout->addStretch(1);

    return billingScrollColumn(column);
}

// _balanceInfo with _toTopUp
QWidget *VeskSubscriptionView::balanceInfo_(const UserApiService &service)
{
    auto *card = new Card;
    billingCard(card);
    card->setObjectName(QStringLiteral("balanceCard"));
    card->setMaximumWidth(kBalanceCardMaxWidth);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(kCardInner, kCardInner, kCardInner, kCardInner);
    row->setSpacing(kBadgeToText);

    auto *badge = new QLabel;
    badge->setObjectName(QStringLiteral("premiumBadge"));
    // The device pixel ratio goes in so that the badge can be drawn at the screen's real
    // resolution, while the label keeps its 50 x 50 logical units.
    badge->setPixmap(billing_icons::pixmap(billing_icons::Kind::premiumBadge, kBadgeHeight,
                                           role(this, ColorRole::primary), devicePixelRatioF()));
    badge->setFixedSize(kBadgeHeight, kBadgeHeight);
    row->addWidget(badge, 0, Qt::AlignVCenter);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    FadingLabel *balance = named(VeskText::text(numberText(service.balance()), 1, TextStyle::displaySmall), "balance");
    balance->setColor(role(this, ColorRole::primary));
    auto *topUp = new QPushButton(t(QStringLiteral("pay.topUp")));
    topUp->setObjectName(QStringLiteral("topUpButton"));
    setButtonVariant(topUp, ButtonVariant::filled);
    topUp->setCursor(Qt::PointingHandCursor);
    // The returned task is dropped: a QCoro task starts at the call and runs on without being
    // awaited.
    connect(topUp, &QPushButton::clicked, this, [this] { startTopUp(); });
    lines->addLayout(new BalanceLineLayout(balance, topUp));
    lines->addWidget(named(VeskText::text(t(QStringLiteral("billing.rub")), 1, TextStyle::titleLarge), "currency"));
    row->addLayout(lines, 1);
    return card;
}

// _rateInfo: the headings, _subscriptionSection and _modelsTable
QWidget *VeskSubscriptionView::rateInfo_(const UserApiService &service)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // Gaps of their own, so that the 20 units before the pricing heading
    // are 20 and not that plus the spacing on either side.
    layout->setSpacing(0);
    layout->addWidget(VeskText::text(t(QStringLiteral("billing.subscription")), 1, TextStyle::titleLarge));
    layout->addSpacing(kHeadingToCard);
    layout->addWidget(subscriptionSection_(service), 0, Qt::AlignLeft);
    layout->addSpacing(kBeforePricing);
    layout->addWidget(VeskText::text(t(QStringLiteral("billing.generationPricing")), 1, TextStyle::titleLarge));
    layout->addSpacing(kHeadingToCard);

    auto *pricing = new Card;
    billingCard(pricing);
    pricing->setObjectName(QStringLiteral("pricingCard"));
    auto *pricingLayout = new QVBoxLayout(pricing);
    pricingLayout->setContentsMargins(kPricingInner, kPricingInner, kPricingInner, kPricingInner);
    pricingLayout->addWidget(new SidewaysScroll(new RateTableWidget(service.rate())));
    layout->addWidget(pricing);
    return box;
}

// _subscriptionSection with _subscribeButton
QWidget *VeskSubscriptionView::subscriptionSection_(const UserApiService &service)
{
    // This one flag decides the card's colours, its expired property and whether there is a
    // subscribe button.
    const bool expired = service.isExpired();
    auto *card = new Card;
    billingCard(card);
    card->setObjectName(QStringLiteral("subscriptionCard"));
    card->setProperty("expired", expired);
    card->setMinimumWidth(kSubscriptionMinWidth);
    card->setMaximumWidth(kSubscriptionMaxWidth);
    // The theme always defines an error container; the error colour stands
    // in for a scheme that would not.
    QColor textColor = role(this, ColorRole::onSurface);
    if (expired) {
        // Background and text hang on the same isValid test, so they stay a pair: onErrorContainer
        // on errorContainer, or onError on error.
        const QColor container = role(this, ColorRole::errorContainer);
        card->setColor(container.isValid() ? container : role(this, ColorRole::error));
        textColor = role(this, container.isValid() ? ColorRole::onErrorContainer : ColorRole::onError);
    }
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(kCardInner, kCardInner, kCardInner, kCardInner);
    layout->setSpacing(0);

    auto *table = new QGridLayout;
    table->setHorizontalSpacing(kLabelToValue);
    table->setVerticalSpacing(kRowGap);
    table->setColumnStretch(1, 1);
    // Each key is used twice, for the label's translation and for the object name of the value
    // beside it.
    const std::pair<const char *, QString> rows[] = {
        {"billing.ratePlan", service.rate().name()},
        {"billing.ratePrice", ratePriceText(service.rate())},
        {"billing.expireAt", dateText(service.expireAt())},
    };
    int row = 0;
    for (const auto &[key, value] : rows) {
        FadingLabel *label = VeskText::text(t(QString::fromLatin1(key)), 1, TextStyle::bodyMedium);
        label->setColor(textColor);
        FadingLabel *shown = VeskText::text(value, 1, TextStyle::titleSmall);
        // Keeps the part after the first dot: billing.ratePlan becomes ratePlan.
        shown->setObjectName(QString::fromLatin1(key).section(QLatin1Char('.'), 1));
        shown->setColor(textColor);
        table->addWidget(label, row, 0);
        table->addWidget(shown, row, 1);
        ++row;
    }
    layout->addLayout(table);

    // While the subscription still runs no button is built, so the card offers subscribing only
    // after expiry.
    if (expired) {
        layout->addSpacing(kBeforeSubscribe);
        auto *subscribe = new QPushButton(t(QStringLiteral("billing.subscribe")));
        subscribe->setObjectName(QStringLiteral("subscribeButton"));
        setButtonVariant(subscribe, ButtonVariant::filled);
        subscribe->setCursor(Qt::PointingHandCursor);
        connect(subscribe, &QPushButton::clicked, this, [this] { startSubscribe(); });
        layout->addWidget(subscribe, 0, Qt::AlignLeft);
    }
    return card;
}

QCoro::Task<> VeskSubscriptionView::startTopUp()
{
    QCoro::Task<> dialog = openDialog_(std::make_unique<VeskOnPayOrder>(), t(QStringLiteral("pay.topUp")));
    co_await dialog;
}

QCoro::Task<> VeskSubscriptionView::startSubscribe()
{
    auto selection = std::make_unique<RateSelection>();
    // The dialog judges its plans by this value, so it has to be set before openDialog_ shows the
    // content.
    selection->setBalance(balance_);
    // The dialog stays to say what happened; the page behind it reads the
    // record again at once, so it agrees with that by the time it closes.
    QPointer<VeskSubscriptionView> self(this);
    // The callback is stored in the dialog's content and not in this view, hence the guarded
    // pointer. isHidden is true only when this widget itself was hidden, so lying behind the
    // dialog does not stop the refresh.
    selection->setOnSubscribed([self] {
        if (self && !self->isHidden())
            self->updateScreen();
    });
    QCoro::Task<> dialog = openDialog_(std::move(selection), t(QStringLiteral("billing.subscribe")));
    co_await dialog;
}

// Shows content in a dialog and refreshes this view after it closes. The coroutine owns content
// through the unique_ptr until release hands it to the VeskApiData; without a holder it ends
// early, no dialog opens and the unique_ptr destroys the content.
QCoro::Task<> VeskSubscriptionView::openDialog_(std::unique_ptr<QWidget> content, QString title)
{
    VeskApiData *holder = VeskApiData::maybeOf(this);
    if (!holder)
        co_return;
    // A dialog lies above the pages, out of reach of the shell's holder: it
    // gets its own, with the same client.
    auto *data = new VeskApiData(holder->sharedApi());
    data->setChild(content.release());
    // Two optionals are nested: the outer one is empty when this view went away during the wait,
    // the inner one is the dialog's own result. The test below looks at the outer one only, so
    // closing without a result refreshes too, and isHidden is not called on a view that is gone.
    QCoro::Task<std::optional<std::optional<QVariant>>> closing =
        forOwner(this, VeskLauncher::widgetDialog(this, data, dialogHeader_(title)));
    // A view the balance screen has already hidden (another tab was picked
    // while the dialog's closing was on its way) asks nothing any more.
    if (co_await closing && !isHidden())
        updateScreen();
}

QWidget *VeskSubscriptionView::dialogHeader_(const QString &title)
{
    // A way out that can be seen, beside the title: Escape and a click
    // outside close the dialog too, but neither is written anywhere.
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(metrics::spaceS);
    QLabel *text = billingLine(title, TextStyle::headlineSmall);
    row->addWidget(text, 1);
    auto *close = new QPushButton(t(QStringLiteral("dismiss")));
    close->setObjectName(QStringLiteral("closeDialog"));
    setButtonVariant(close, ButtonVariant::text);
    close->setCursor(Qt::PointingHandCursor);
    // closeDialog gets the button because the button lies in the dialog, while this view is on the
    // page behind it.
    connect(close, &QPushButton::clicked, close, [close] { VeskLauncher::closeDialog(close); });
    // Top alignment keeps the button beside the first line when a long title takes several.
    row->addWidget(close, 0, Qt::AlignTop);
    return header;
}

} // namespace vesk
