#include "vesk_gpt_desktop/main.h"

#include "vesk_gpt_desktop/startup.h"

namespace vesk {

QCoro::Task<> appMain(host::HostContext *ctx)
{
    // The sequence lives in the window's view; when the window goes, so does it.
    auto *sequence = new StartupSequence(ctx->view, ctx->registry);
    co_await sequence->run();
}

} // namespace vesk
