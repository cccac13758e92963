// Scenes of the paid service in the chat: the title bar's balance as usual
// and as a warning, and the failure lines with their controls after a
// refusal for money and after a server failure.

#include "scene_registry.h"
#include "tests/widgets/chat_stream_stub.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/balance_badge.h"
#include "vesk_gpt_app/widgets/chat_failure_bar.h"
#include "vesk_gpt_app/widgets/promt_field.h"

#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vesk;
using vesk::testing::ChatStreamStub;

namespace {

struct PaidScene {
    QWidget *window;
    ChatStreamStub *stub;
    VeskGptApp *app;

    VeskChatScreen *chat() const { return app->state()->gate()->chatScreen(); }
    bool loaded() const { return chat() && chat()->isLoaded(); }
};

PaidScene paidScene()
{
    auto *window = new QWidget;
    auto *stub = new ChatStreamStub;
    stub->setParent(window);
    auto *app = new VeskGptApp(VeskService{QStringLiteral("scene-key"), stub->url()}, window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    return {window, stub, app};
}

// Runs `then` once the chat has loaded, and lets the photograph be taken
// once `done` holds.
void once(const PaidScene &scene, std::function<void()> then, std::function<bool()> done)
{
    scene.window->setProperty("sceneReady", false);
    auto *poll = new QTimer(scene.window);
    auto stage = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, scene.window, [=] {
        if (*stage == 0 && scene.loaded()) {
            *stage = 1;
            then();
        }
        if (*stage == 1 && done()) {
            poll->stop();
            QTimer::singleShot(250, scene.window, [w = scene.window] { w->setProperty("sceneReady", true); });
        }
    });
    poll->start(30);
}

DateTimeUs daysFromNow(int days) { return DateTimeUs{QDateTime::currentDateTimeUtc().addDays(days), 0}; }

QWidget *titleBar(VeskAccountBalance balance)
{
    PaidScene scene = paidScene();
    once(
        scene, [scene, balance] { scene.app->state()->balance().set(balance); },
        [scene] { return scene.chat()->balanceBadge()->isVisible(); });
    return scene.window;
}

// Sends a prompt that the stub refuses with `status`.
QWidget *refused(int status, QByteArray body, const char *prompt)
{
    PaidScene scene = paidScene();
    once(
        scene,
        [scene, status, body, prompt] {
            scene.app->state()->balance().set(VeskAccountBalance{0.0, daysFromNow(-2), QStringLiteral("Старт"), 0.23});
            scene.chat()->controller()->setPlainText(QString::fromUtf8(prompt));
            scene.chat()->promptField()->sendButton()->click();
            QTimer::singleShot(300, scene.window, [scene, status, body] { scene.stub->status(status, body); });
        },
        [scene] { return scene.chat()->failureBar()->isVisible(); });
    return scene.window;
}

} // namespace

VESK_SCENE("paid_titlebar_normal", 1000, 400, [] {
    return titleBar(VeskAccountBalance{150.0, daysFromNow(20), QStringLiteral("Старт"), 0.23});
});

VESK_SCENE("paid_titlebar_warning", 1000, 400, [] {
    return titleBar(VeskAccountBalance{0.1, daysFromNow(-3), QStringLiteral("Старт"), 0.23});
});

VESK_SCENE("paid_failure_payment", 1000, 700, [] {
    return refused(402, R"({"error":{"code":"payment_required","message":"The plan has expired"}})",
                   "Сколько стоит ответ?");
});

VESK_SCENE("paid_failure_server", 700, 700,
           [] { return refused(500, R"({"error":"upstream failed"})", "Расскажи о погоде"); });
