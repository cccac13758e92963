#include "vesk_gpt_desktop/services/account_balance_feed.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"
#include "platform/core/owned_await.h"
#include "vesk_gpt_app/models/reply_charges.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_open_ai/open_ai/chat_completions/chat_options.h"
#include "vesk_open_ai/vesk_gpt_api/models.h"

#include <QDateTime>

#include <algorithm>

namespace vesk {

std::optional<double> typicalReplyPrice(const ApiRatePlan &plan)
{
    const QString chatModel = value(VeskApiModel::openAiGpt35turbo);
    const int answerTokens = VeskOpenAiChatOptions{}.maxTokens;
    for (const ApiGptModel &model : plan.models()) {
        if (model.gptUid() == chatModel)
            return (kTypicalPromptTokens * model.inPrice() + answerTokens * model.outPrice()) / 1000.0;
    }
    return std::nullopt;
}

VeskAccountBalance accountBalanceOf(const UserApiService &record)
{
    VeskAccountBalance balance{record.balance(), record.expireAt(), record.rate().name(),
                               typicalReplyPrice(record.rate())};
    for (const ApiGptModel &model : record.rate().models())
        balance.models.append(VeskPlanModel{model.name(), model.gptUid(), model.inPrice(), model.outPrice()});
    return balance;
}

AccountBalanceFeed::AccountBalanceFeed(std::shared_ptr<VeskApi> api, QObject *parent)
    : QObject(parent), api_(std::move(api))
{
    expiry_.setSingleShot(true);
    // A coarse timer may fire a little early, before the plan has ended.
    expiry_.setTimerType(Qt::PreciseTimer);
    connect(&expiry_, &QTimer::timeout, this, [this] { publish_(balance_.value()); });
}

void AccountBalanceFeed::setRecord(const UserApiService &record)
{
    // A record handed in supersedes any read still on its way.
    ++request_;
    for (const QPointer<ReplyCharges> &ledger : ledgers_)
        if (ledger)
            ledger->recordHanded(record.balance());
    publish_(accountBalanceOf(record));
}

void AccountBalanceFeed::publish_(std::optional<VeskAccountBalance> balance)
{
    // Told even when the record reads the same: whether the plan has ended
    // depends on the clock too, and an equal record read after the end must
    // still turn the title bar to the warning colour.
    balance_.setSilently(std::move(balance));
    ++published_;
    balance_.notify();
    armExpiry_();
}

void AccountBalanceFeed::armExpiry_()
{
    expiry_.stop();
    const auto &balance = balance_.value();
    if (!balance || !balance->expireAt.dateTime.isValid())
        return;
    const qint64 left = QDateTime::currentDateTimeUtc().msecsTo(balance->expireAt.dateTime);
    if (left < 0)
        return; // already over, and shown so
    // A plan that ends while the app is open is shown as ended at that
    // moment, not at the next reading. Far-off ends are re-armed in steps
    // (a timer holds about 24 days at most).
    constexpr qint64 kLongestWait = qint64(24) * 24 * 3600 * 1000;
    expiry_.start(int(std::min(left + 1, kLongestWait)));
}

void AccountBalanceFeed::serve(VeskRootAppState *page)
{
    auto &shown = page->balance();
    shown.set(balance_.value());
    // Every reading reaches the page, equal or not (see publish_).
    connect(&balance_, &ObservableBase::changed, page, [this, &shown] {
        shown.setSilently(balance_.value());
        shown.notify();
    });
    ledgers_.append(&page->replyCharges());
    // The chat asks after its own replies and refusals; every other reading
    // comes because something outside it may have moved the balance.
    connect(page, &VeskRootAppState::balanceRefreshRequested, this, [this] {
        chatAsked_ = true;
        refresh();
    });
}

QCoro::Task<> AccountBalanceFeed::refresh()
{
    const quint64 request = ++request_;
    // The client outlives its request even when this feed goes meanwhile.
    std::shared_ptr<VeskApi> api = api_;
    // Every ledger hears how this reading ends, whatever becomes of the feed.
    const bool outside = !std::exchange(chatAsked_, false);
    QList<std::pair<QPointer<ReplyCharges>, ReplyCharges::Reading>> readings;
    for (const QPointer<ReplyCharges> &ledger : ledgers_) {
        if (!ledger)
            continue;
        if (outside)
            ledger->outsideChange();
        readings.append({ledger, ledger->readingStarted()});
    }
    std::optional<UserApiService> record;
    try {
        QCoro::Task<std::optional<UserApiService>> pending = forOwner(this, api->userService());
        record = co_await pending;
    } catch (const std::exception &e) {
        qCInfo(log::app).noquote() << "AccountBalanceFeed refresh failed:" << typeNameOf(e);
    }
    // A reading superseded here is still a reading of the account.
    for (const auto &[ledger, reading] : readings) {
        if (!ledger)
            continue;
        if (record)
            ledger->readingTaken(reading, record->balance());
        else
            ledger->readingFailed(reading);
    }
    // Gone (nothing came back), failed, or a newer refresh has started.
    if (!record || request != request_)
        co_return;
    publish_(accountBalanceOf(*record));
}

} // namespace vesk
