/*
 * Fills and paints the failure block and switches it between shown and hidden. showFailure() keeps
 * a copy of the failure, puts its text in the label and lets the failure itself decide which
 * buttons appear; clear() drops both the copy and the text. The two buttons are wired directly to
 * the bar's own signals, so a click leaves the bar's state as it was.
 */
#include "vesk_gpt_app/widgets/chat_failure_bar.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"
#include "platform/widgets/widget_colors.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace vesk {

VeskChatFailureBar::VeskChatFailureBar(QWidget *parent)
    : QFrame(parent), line_(new QLabel(this)), repeat_(new QPushButton(t(QStringLiteral("paid.repeat")), this)),
      billing_(new QPushButton(t(QStringLiteral("paid.toBilling")), this))
{
    setObjectName(QStringLiteral("chatFailureBar"));
    setAccessibleName(t(QStringLiteral("sorryErrorOccur")));

    line_->setObjectName(QStringLiteral("failureLine"));
    line_->setWordWrap(true);
    line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextStyle(line_, TextStyle::bodyMedium);
    setTextColor(line_, ColorRole::onErrorContainer);

    repeat_->setObjectName(QStringLiteral("repeatButton"));
    setButtonVariant(repeat_, ButtonVariant::outlined);
    repeat_->setCursor(Qt::PointingHandCursor);
    billing_->setObjectName(QStringLiteral("billingButton"));
    setButtonVariant(billing_, ButtonVariant::filled);
    billing_->setCursor(Qt::PointingHandCursor);
    connect(repeat_, &QPushButton::clicked, this, &VeskChatFailureBar::repeatRequested);
    connect(billing_, &QPushButton::clicked, this, &VeskChatFailureBar::billingRequested);

    auto *layout = new QHBoxLayout(this);
    // The left, top and right margins include kInset because paintEvent() draws the block that far
    // in on those sides. The bottom has none: the block reaches the widget's lower edge.
    layout->setContentsMargins(kInset + metrics::spaceL, kInset + metrics::spaceS, kInset + metrics::spaceS,
                               metrics::spaceS);
    layout->setSpacing(metrics::spaceS);
    layout->addWidget(line_, 1);
    layout->addWidget(repeat_, 0, Qt::AlignVCenter);
    layout->addWidget(billing_, 0, Qt::AlignVCenter);
    // With Maximum the bar never grows taller than its size hint, so spare height in the parent
    // layout goes to its neighbours.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    hide();
}

void VeskChatFailureBar::paintEvent(QPaintEvent *)
{
    // A rounded block in the error container colour, inset as the prompt
    // field's box is, so the two line up.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgets::roleColor(this, ColorRole::errorContainer));
    painter.drawRoundedRect(QRectF(rect()).adjusted(kInset, kInset, -kInset, 0), metrics::radiusM, metrics::radiusM);
}

void VeskChatFailureBar::showFailure(const ChatFailure &failure)
{
    failure_ = failure;
    line_->setText(failure.text);
    setAccessibleDescription(failure.text);
    repeat_->setVisible(failure.offersRepeat());
    billing_->setVisible(failure.offersBilling());
    // The bar has to be visible before the alert is sent, because a label in a hidden parent is
    // reported to assistive tools as invisible.
    show();
    // Screen readers hear the line as it appears, not only on a later visit.
    QAccessibleEvent event(line_, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void VeskChatFailureBar::clear()
{
    failure_.reset();
    line_->clear();
    hide();
}

} // namespace vesk
