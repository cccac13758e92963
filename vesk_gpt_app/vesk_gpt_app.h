#pragma once
// The chat page of the desktop shell: it holds the chat service's access data
// and puts it above the gate, which shows the chat once a key is present and
// a form for one otherwise.

#include "vesk_gpt_app/models/service_data.h"

#include <QObject>
#include <QWidget>

namespace vesk {

class VeskApiGateScreen;
class VeskServiceData;

// The page's state: the current service, changed only through setAppService.
class VeskRootAppState : public QObject {
    Q_OBJECT
public:
    VeskRootAppState(VeskService service, QWidget *page);

    const VeskService &service() const { return service_; }
    VeskServiceData *serviceData() const { return data_; }
    VeskApiGateScreen *gate() const { return gate_; }

    void setAppService(const std::optional<QString> &apiKey, const QString &host);

private:
    void build_();

    VeskService service_;
    VeskServiceData *data_ = nullptr;
    VeskApiGateScreen *gate_ = nullptr;
};

class VeskGptApp : public QWidget {
    Q_OBJECT
public:
    explicit VeskGptApp(VeskService service, QWidget *parent = nullptr);

    // What the page was made with; the state's service may have moved on.
    const VeskService &service() const { return service_; }
    VeskRootAppState *state() const { return state_; }

private:
    VeskService service_;
    VeskRootAppState *state_;
};

} // namespace vesk
