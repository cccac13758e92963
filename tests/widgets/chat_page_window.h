#pragma once
// One chat page in a shown, active window, against the loopback stream stub:
// what the chat page's widget tests start from.

#include "chat_stream_stub.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

namespace vesk::testing {

struct ChatPageWindow {
    ChatStreamStub stub;
    QWidget window;
    VeskGptApp *app;

    ChatPageWindow() : app(new VeskGptApp(VeskService{QStringLiteral("key-1"), stub.url()}, &window))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(app);
        window.resize(900, 700);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    VeskChatScreen *chat() const { return app->state()->gate()->chatScreen(); }
};

} // namespace vesk::testing
