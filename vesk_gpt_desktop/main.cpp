#include "vesk_gpt_desktop/main.h"

#include "platform/core/log.h"
#include "vesk_gpt_desktop/startup.h"

namespace vesk {

QCoro::Task<> appMain(host::HostContext *ctx)
{
    if (!ctx || !ctx->view) {
        qCCritical(log::app) << "main has no window view to fill; nothing is started";
        co_return;
    }
    // The sequence lives in the window's view; when the window goes, so does it.
    auto *sequence = new StartupSequence(ctx->view, ctx->registry);
    co_await sequence->run();
}

} // namespace vesk
