/*
 * Shows an account balance as two right-aligned lines, the amount above its expiry date, and hides
 * itself while there is none. watch ties the badge to one observable source at a time, and each
 * change runs through setBalance, which redoes the texts, colours, tooltip and accessible texts
 * together.
 */
#include "vesk_gpt_app/widgets/balance_badge.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"
#include "vesk_app_utils/core/date_text.h"
#include "vesk_app_utils/core/number_text.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vesk {

VeskBalanceBadge::VeskBalanceBadge(QWidget *parent)
    : QWidget(parent), amount_(new QLabel(this)), until_(new QLabel(this))
{
    setObjectName(QStringLiteral("balanceBadge"));
    amount_->setObjectName(QStringLiteral("badgeAmount"));
    until_->setObjectName(QStringLiteral("badgeUntil"));
    amount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    until_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextStyle(amount_, TextStyle::titleSmall);
    setTextStyle(until_, TextStyle::bodySmall);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(metrics::spaceS, 0, metrics::spaceS, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(amount_);
    layout->addWidget(until_);
    layout->addStretch(1);
    setFocusPolicy(Qt::TabFocus); // the tooltip's reason is read out with it
    hide();
}

// Follows a new source in place of the old one; null stops following and hides the badge.
void VeskBalanceBadge::watch(Source *source)
{
    // Without this, a source watched earlier would go on triggering updates, and watching the same
    // one twice would connect it twice.
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (!source) {
        setBalance(std::nullopt);
        return;
    }
    connect(source, &ObservableBase::changed, this, [this] {
        if (source_)
            setBalance(source_->value());
    });
    // The signal tells only of later changes, so the present value is taken over at once.
    setBalance(source->value());
}

void VeskBalanceBadge::setBalance(const std::optional<VeskAccountBalance> &balance)
{
    if (!balance) {
        warning_ = false;
        amount_->clear();
        until_->clear();
        setToolTip({});
        hide();
        return;
    }
    const QString expiry = dateText(balance->expireAt);
    amount_->setText(t(QStringLiteral("paid.balance")).arg(numberText(balance->balance)));
    until_->setText(t(QStringLiteral("paid.until")).arg(expiry));

    const bool expired = balance->isExpired();
    const bool low = balance->isLow();
    // Both causes can hold together and then give two tooltip lines, expiry first; the plan
    // description stands in only when neither does.
    QStringList why;
    if (expired)
        why << t(QStringLiteral("paid.expired")).arg(expiry);
    if (low)
        why << t(QStringLiteral("paid.low")).arg(numberText(balance->typicalReplyPrice.value_or(0.0)));
    if (why.isEmpty()) {
        why << (balance->typicalReplyPrice
                    ? t(QStringLiteral("paid.about")).arg(balance->planName, numberText(*balance->typicalReplyPrice))
                    : t(QStringLiteral("paid.aboutNoPrice")).arg(balance->planName));
    }
    warning_ = expired || low;
    // Each line in the warning colour only where it is the cause.
    setTextColor(amount_, low ? ColorRole::error : ColorRole::onSurface);
    // With a low balance that has not expired, the amount turns to the error colour, the date
    // keeps its muted one, and warning_ is true.
    setTextColor(until_, expired ? ColorRole::error : ColorRole::onSurfaceVariant);
    setProperty("warning", warning_);
    const QString tip = why.join(QLatin1Char('\n'));
    setToolTip(tip);
    setAccessibleName(amount_->text() + QStringLiteral(", ") + until_->text());
    setAccessibleDescription(tip);
    show();
}

} // namespace vesk
