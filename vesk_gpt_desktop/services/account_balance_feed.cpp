#include "vesk_gpt_desktop/services/account_balance_feed.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"
#include "platform/core/owned_await.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_open_ai/open_ai/chat_completions/chat_options.h"
#include "vesk_open_ai/vesk_gpt_api/models.h"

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
    return VeskAccountBalance{record.balance(), record.expireAt(), record.rate().name(),
                              typicalReplyPrice(record.rate())};
}

AccountBalanceFeed::AccountBalanceFeed(std::shared_ptr<VeskApi> api, QObject *parent)
    : QObject(parent), api_(std::move(api))
{
}

void AccountBalanceFeed::setRecord(const UserApiService &record)
{
    // A record handed in supersedes any read still on its way.
    ++request_;
    balance_.set(accountBalanceOf(record));
}

void AccountBalanceFeed::serve(VeskRootAppState *page)
{
    auto &shown = page->balance();
    shown.set(balance_.value());
    connect(&balance_, &ObservableBase::changed, page, [this, &shown] { shown.set(balance_.value()); });
    connect(page, &VeskRootAppState::balanceRefreshRequested, this, [this] { refresh(); });
}

QCoro::Task<> AccountBalanceFeed::refresh()
{
    const quint64 request = ++request_;
    // The client outlives its request even when this feed goes meanwhile.
    std::shared_ptr<VeskApi> api = api_;
    std::optional<UserApiService> record;
    try {
        QCoro::Task<std::optional<UserApiService>> pending = forOwner(this, api->userService());
        record = co_await pending;
    } catch (const std::exception &e) {
        qCInfo(log::app).noquote() << "AccountBalanceFeed refresh failed:" << typeNameOf(e);
    }
    // Gone (nothing came back), failed, or a newer refresh has started.
    if (!record || request != request_)
        co_return;
    balance_.set(accountBalanceOf(*record));
}

} // namespace vesk
