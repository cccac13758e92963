#include "vesk_gpt_desktop/widgets/balance/rate_selection.h"

#include "platform/core/owned_await.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/async_view.h"
#include "platform/widgets/card.h"
#include "platform/widgets/circular_progress.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_app_utils/ui/utils/typography.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/widgets/balance/billing_text.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vesk {
namespace {

constexpr int kCardMargin = 10;

// A rate card: clicking anywhere on it picks its plan, as its button does.
class RateCard : public Card {
public:
    RateCard(std::function<void()> pick) : pick_(std::move(pick))
    {
        setCursor(Qt::PointingHandCursor);
        billingCard(this);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        pressed_ = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (std::exchange(pressed_, false) && rect().contains(event->position().toPoint()))
            pick_();
    }

private:
    std::function<void()> pick_;
    bool pressed_ = false;
};

} // namespace

RateSelection::RateSelection(QWidget *parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    connect(&_loading, &ObservableBase::changed, this, &RateSelection::rebuild_);
}

void RateSelection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!built_) {
        built_ = true;
        rebuild_();
    }
}

void RateSelection::rebuild_()
{
    if (body_) {
        // The old body may hold the card whose click got us here.
        body_->hide();
        body_->deleteLater();
        plans_ = nullptr;
    }
    body_ = new QWidget(this);
    auto *column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    layout_->addWidget(body_);

    if (_loading.value()) {
        auto *progress = new CircularProgress(metrics::iconL);
        progress->setObjectName(QStringLiteral("subscribing"));
        column->addWidget(progress, 0, Qt::AlignCenter);
        return;
    }
    if (_error) {
        FadingLabel *line = VeskText::text(*_error, 1, TextStyle::bodyMedium);
        line->setObjectName(QStringLiteral("errorLine"));
        line->setColor(widgets::roleColor(this, ColorRole::error));
        // One line fades out; the whole text is a hover away.
        line->setToolTip(*_error);
        column->addWidget(line);
        column->addSpacing(metrics::spaceS);
    }
    plans_ = new AsyncView;
    plans_->setErrorPrefix(billingErrorText({}));
    column->addWidget(plans_);
    body_->show();

    VeskApi *api = billingApi(this, plans_);
    if (!api)
        return;
    plans_->load(api->rates(), [this](const ApiBillingRates &rates) -> QWidget * {
        auto *list = new QWidget;
        list->setObjectName(QStringLiteral("planList"));
        auto *cards = new QVBoxLayout(list);
        cards->setContentsMargins(0, 0, 0, 0);
        cards->setSpacing(0);
        for (const ApiRatePlan &plan : rates.data())
            cards->addWidget(rateCard_(plan));
        return list;
    });
}

QWidget *RateSelection::rateCard_(const ApiRatePlan &plan)
{
    QPointer<RateSelection> self(this);
    const auto pick = [self, plan] {
        if (self)
            self->subscribe(plan);
    };
    auto *outer = new QWidget;
    auto *margin = new QVBoxLayout(outer);
    margin->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);
    auto *card = new RateCard(pick);
    card->setObjectName(QStringLiteral("rateCard"));
    card->setProperty("rateId", plan.uid());
    margin->addWidget(card);

    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(metrics::spaceXl, metrics::spaceL, metrics::spaceXl, metrics::spaceL);
    row->setSpacing(metrics::spaceL);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(metrics::spaceXs);
    // A card's texts wrap freely.
    auto *name = new QLabel(plan.name());
    name->setObjectName(QStringLiteral("planName"));
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    setTextStyle(name, TextStyle::titleMedium);
    auto *price = new QLabel(ratePriceText(plan));
    price->setObjectName(QStringLiteral("planPrice"));
    price->setTextFormat(Qt::PlainText);
    price->setWordWrap(true);
    setTextStyle(price, TextStyle::bodyMedium);
    texts->addWidget(name);
    texts->addWidget(price);
    row->addLayout(texts, 1);

    auto *button = new QPushButton(t(QStringLiteral("billing.subscribeRate")));
    button->setObjectName(QStringLiteral("subscribeRate"));
    setButtonVariant(button, ButtonVariant::outlined);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, card, pick);
    row->addWidget(button, 0, Qt::AlignVCenter);
    return outer;
}

QCoro::Task<> RateSelection::subscribe(const ApiRatePlan &plan)
{
    if (_loading.value())
        co_return;
    const QString rateId = plan.uid();
    _loading.set(true);
    std::optional<QString> failure;
    try {
        QCoro::Task<std::optional<bool>> pending = forOwner(this, VeskApiData::of(this).api().subscribe(rateId));
        if (!co_await pending)
            co_return; // gone meanwhile
    } catch (const std::exception &e) {
        failure = printedForm(e);
    }
    if (failure) {
        _error = failure;
    } else if (onSubscribed_) {
        // It may close the dialog this selection lives in, at once.
        const QPointer<RateSelection> alive(this);
        onSubscribed_();
        if (!alive)
            co_return;
    }
    // A dialog closed by onSubscribed is on its way out: asking it for the
    // plans again would be a request nobody sees. A dialog that is merely
    // out of sight (its window minimised) still has to show the failure.
    const DialogOverlay *dialog = DialogOverlay::containing(this);
    if (dialog && dialog->isClosed())
        _loading.setSilently(false);
    else
        _loading.set(false);
}

} // namespace vesk
