/*
 * Adds up the tokens of the context and of the typed prompt, and turns the sum into a line of
 * text, a tooltip, a colour and the visibility of two buttons. A change in the context, the prompt
 * or the pricing ends in refresh_(), which rebuilds all of these from the stored values, so the
 * setters can be called in any order. The context keeps its own count; the prompt's count is
 * cached in promptTokens_.
 */
#include "vesk_gpt_app/widgets/context_estimate.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_app/models/chat_session.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextDocument>

namespace vesk {

QString tokensText(qint64 tokens)
{
    // Russian plural forms: 1, 21, 101 -> "токен"; 2-4, 22-24 -> "токена"; else "токенов".
    const qint64 tens = tokens % 100;
    const qint64 ones = tokens % 10;
    const char *form = "estimate.tokensMany";
    // The last two digits can overrule the last one. 21 takes the singular form but 11 does not,
    // and 112 ends in 2 yet stays with the "many" form because its last two digits are 12.
    if (ones == 1 && tens != 11)
        form = "estimate.tokensOne";
    else if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        form = "estimate.tokensFew";
    // The Russian locale groups thousands with a no-break space, as moneyText does.
    return t(QString::fromLatin1(form)).arg(QLocale(QLocale::Russian, QLocale::Russia).toString(tokens));
}

VeskContextEstimate::VeskContextEstimate(QWidget *parent)
    : QWidget(parent), line_(new QLabel(this)),
      newConversation_(new QPushButton(t(QStringLiteral("estimate.newConversation")), this)),
      leaveOlderOut_(new QPushButton(t(QStringLiteral("estimate.leaveOlderOut")), this))
{
    setObjectName(QStringLiteral("contextEstimate"));
    line_->setObjectName(QStringLiteral("estimateLine"));
    line_->setWordWrap(true);
    setTextStyle(line_, TextStyle::bodySmall);
    newConversation_->setObjectName(QStringLiteral("estimateNewConversation"));
    leaveOlderOut_->setObjectName(QStringLiteral("estimateLeaveOlderOut"));
    for (QPushButton *button : {newConversation_, leaveOlderOut_}) {
        setButtonVariant(button, ButtonVariant::link);
        button->setCursor(Qt::PointingHandCursor);
        button->hide();
    }
    connect(newConversation_, &QPushButton::clicked, this, &VeskContextEstimate::newConversationRequested);
    connect(leaveOlderOut_, &QPushButton::clicked, this, &VeskContextEstimate::leaveOlderOut);
    connect(&context_, &ContextTokens::changed, this, &VeskContextEstimate::refresh_);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(metrics::spaceL, metrics::spaceXs, metrics::spaceL, 0);
    layout->setSpacing(metrics::spaceM);
    layout->addWidget(line_, 1);
    layout->addWidget(newConversation_, 0, Qt::AlignVCenter);
    layout->addWidget(leaveOlderOut_, 0, Qt::AlignVCenter);
    // Gives the line its text and the buttons their state before any session, prompt or price has
    // been set.
    refresh_();
}

void VeskContextEstimate::setSession(ChatSession *session) { context_.setSession(session); }

void VeskContextEstimate::setPrompt(QTextDocument *prompt)
{
    // Without this, edits to the previous document would go on triggering recounts. A document
    // already destroyed reads as null in the QPointer and needs no disconnecting.
    if (prompt_)
        prompt_->disconnect(this);
    prompt_ = prompt;
    if (prompt)
        connect(prompt, &QTextDocument::contentsChanged, this, &VeskContextEstimate::onPromptChanged_);
    onPromptChanged_();
}

void VeskContextEstimate::setPricing(const QString &modelName, std::optional<double> inPrice,
                                     std::optional<double> balance)
{
    modelName_ = modelName;
    inPrice_ = inPrice;
    balance_ = balance;
    refresh_();
}

void VeskContextEstimate::onPromptChanged_()
{
    // Only the prompt is read again as the person types; the context's
    // count is kept up to date by its own signals.
    const qint64 tokens = prompt_ ? token_estimate::tokensOf(prompt_->toPlainText()) : 0;
    // Edits that leave the count unchanged stop here. With no document the refresh goes ahead even
    // if the count was already 0.
    if (tokens == promptTokens_ && prompt_)
        return;
    promptTokens_ = tokens;
    refresh_();
}

// The input price is per 1,000 tokens: 2,500 tokens at 0.4 cost 1.0. An unknown price gives no
// value rather than 0, so the line can leave the cost out.
std::optional<double> VeskContextEstimate::price() const
{
    if (!inPrice_)
        return std::nullopt;
    return double(tokens()) * *inPrice_ / 1000.0;
}

// Either limit is enough, and both are strict: exactly 4,000 tokens is not large, 4,001 is. The
// cost limit needs a known price and balance; with 50 on the balance, a request is large once it
// costs more than 5.
bool VeskContextEstimate::isLarge() const
{
    if (tokens() > kLargeTokens)
        return true;
    const std::optional<double> cost = price();
    // With nothing on the balance the chat is refused anyway, and says why.
    return cost && balance_ && *balance_ > 0 && *cost > *balance_ * kLargeBalanceShare;
}

void VeskContextEstimate::leaveOlderOut()
{
    ChatSession *session = context_.session();
    // The context is left alone while a reply is under way.
    if (!session || session->isReplying())
        return;
    // toggleContext() flips a message, so the positions must be those still in context, or older
    // ones would be brought back. They are asked for once, before the first flip.
    for (qsizetype position : session->chat().olderInContext(kKeptMessages))
        session->toggleContext(position);
}

void VeskContextEstimate::refresh_()
{
    const std::optional<double> cost = price();
    const QString size = tokensText(tokens());
    // arg() with two texts fills both places in one pass, so nothing inside the first text can be
    // taken for a placeholder.
    line_->setText(cost ? t(QStringLiteral("estimate.line")).arg(size, moneyText(*cost))
                        : t(QStringLiteral("estimate.lineNoPrice")).arg(size));
    const QString how = t(QStringLiteral("estimate.how"));
    setToolTip(cost && !modelName_.isEmpty()
                   ? how + QLatin1Char('\n') + t(QStringLiteral("estimate.priceHow")).arg(modelName_)
                   : how);
    line_->setAccessibleDescription(toolTip());
    const bool large = isLarge();
    setTextColor(line_, large ? ColorRole::error : ColorRole::onSurfaceVariant);
    setProperty("large", large);
    newConversation_->setVisible(large);
    // Only when there is something older to leave out.
    leaveOlderOut_->setVisible(large && context_.messages() > kKeptMessages);
}

} // namespace vesk
