#include "vesk_gpt_app/vesk_gpt_app.h"

#include "platform/core/log.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/widgets/service_data.h"

#include <QVBoxLayout>

namespace vesk {

VeskRootAppState::VeskRootAppState(VeskService service, QWidget *page) : QObject(page), service_(std::move(service))
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    data_ = new VeskServiceData(service_, this, page);
    data_->setObjectName(QStringLiteral("serviceData"));
    layout->addWidget(data_);
    gate_ = new VeskApiGateScreen(data_);
    data_->setChild(gate_);
}

void VeskRootAppState::setAppService(const std::optional<QString> &apiKey, const QString &host)
{
    qCInfo(log::chat).noquote() << "VeskRootAppState setAppService";
    service_ = VeskService{apiKey, host};
    build_();
}

void VeskRootAppState::build_()
{
    // The holder is made anew with the service; the gate below it is kept and
    // rebuilt only when the holder says its dependents must be.
    data_->replace(service_);
}

VeskGptApp::VeskGptApp(VeskService service, QWidget *parent)
    : QWidget(parent), service_(service), state_(new VeskRootAppState(std::move(service), this))
{
    setObjectName(QStringLiteral("veskGptApp"));
}

} // namespace vesk
