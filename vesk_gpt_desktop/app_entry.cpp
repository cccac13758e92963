// The one symbol the launcher looks up in libApp.

#include "platform/host/host.h"
#include "vesk_gpt_desktop/main.h"

#include <QCoro/QCoroTask>

extern "C" Q_DECL_EXPORT void vesk_app_entry(vesk::host::HostContext *context)
{
    if (context->registry)
        vesk::host::PluginRegistry::setCurrent(context->registry);
    // The start-up runs on the event loop; the view owns its lifetime.
    QCoro::connect(vesk::appMain(context), context->view, [] {});
}
