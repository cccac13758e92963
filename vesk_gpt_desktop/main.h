#pragma once
// The application's entry: the start-up steps in their fixed order, then the
// interface. Run once by the launcher, on the interface thread.

#include "platform/host/host.h"

#include <QCoro/QCoroTask>

namespace vesk {

// Fills ctx->view: a quiet progress view while the steps run, the failure
// with a Retry (from the failed step) when one fails, and at the end the
// catalogue's root view holding ChatApp.
QCoro::Task<> appMain(host::HostContext *ctx);

} // namespace vesk
