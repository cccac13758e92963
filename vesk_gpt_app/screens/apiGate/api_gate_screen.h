#pragma once
// The gate of the chat page: the chat when the service has a key, otherwise a
// form that asks for the base URL and a key and hands them to the page.

#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"

#include <QPointer>
#include <QWidget>

class QPushButton;
class QStackedLayout;

namespace vesk {

class OutlinedTextField;

class VeskApiGateScreen : public QWidget {
    Q_OBJECT
public:
    // `parent` must stand at or below the page's VeskServiceData.
    explicit VeskApiGateScreen(QWidget *parent);

    OutlinedTextField *hostField() const { return host_; }
    OutlinedTextField *apiKeyField() const { return apiKey_; }
    QWidget *form() const { return form_; }
    // The chat, while the key is present.
    VeskChatScreen *chatScreen() const { return chat_; }
    int buildCount() const { return builds_; }

private:
    QWidget *apiKeyRequired_();
    // Fills both fields from the service the gate depends on.
    void takeService_();
    void build_();
    void submitServiceKey_();

    QStackedLayout *stack_;
    QWidget *form_;
    OutlinedTextField *host_;
    OutlinedTextField *apiKey_;
    QPushButton *save_;
    QPointer<VeskChatScreen> chat_;
    int builds_ = 0;
};

} // namespace vesk
