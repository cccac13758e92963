// Scenes of the chat page: the welcome, a conversation (the person, the
// model, a message out of context), a reply streaming under the busy box,
// the empty-prompt dialog, the settings page and the gate's form.

#include "platform/widgets/outlined_text_field.h"
#include "scene_registry.h"
#include "tests/widgets/chat_stream_stub.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/promt_field.h"

#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vesk;
using vesk::testing::ChatStreamStub;

namespace {

// Drives a real chat page against a stub of the reply stream. chatScene() builds the window,
// whenReady() polls until the page has loaded and then runs the scene's action, and the window's
// sceneReady property says when the photograph may be taken. Callbacks carry this struct by value,
// which is cheap because it only holds pointers. The window owns the stub and the app as children,
// so a copy must not be used after the window is gone.
struct ChatScene {
    QWidget *window;
    ChatStreamStub *stub;
    VeskGptApp *app;

    // Looked up through the gate at each call instead of stored, because the builders run before
    // the page is known to exist. The readiness checks test the result for null before they ask
    // isLoaded().
    VeskChatScreen *chat() const { return app->state()->gate()->chatScreen(); }
};

ChatScene chatScene(std::optional<QString> key = QStringLiteral("scene-key"))
{
    // Every scene starts from an empty conversation.
    VeskChatPreferences::keepConversations().set(false);
    auto *window = new QWidget;
    auto *stub = new ChatStreamStub;
    stub->setParent(window);
    // The app is built after the preference is set, and it talks to the stub's url. A null key
    // leaves the service without one, which the gate scene uses.
    auto *app = new VeskGptApp(VeskService{key, stub->url()}, window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    return {window, stub, app};
}

// Holds the photograph until ready() says so, then runs `then` once.
void whenReady(QWidget *window, std::function<bool()> ready, std::function<void()> then = {},
               std::function<bool()> done = {})
{
    window->setProperty("sceneReady", false);
    auto *poll = new QTimer(window);
    // The handler captures by copy and cannot change its copies, so the stage lives on the heap: 0
    // waits for ready(), 1 waits for done().
    auto stage = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, window, [=] {
        // The stage moves on before then() runs, so the action cannot start a second time. The
        // check of done() follows on the same tick, and an empty done counts as fulfilled at once.
        if (*stage == 0 && ready()) {
            *stage = 1;
            if (then)
                then();
        }
        if (*stage == 1 && (!done || done())) {
            poll->stop();
            // A further 250 ms lets the page lay out and paint what the action changed.
            QTimer::singleShot(250, window, [window] { window->setProperty("sceneReady", true); });
        }
    });
    poll->start(30);
}

void addConversation(VeskChatScreen *chat)
{
    // The last field of each message says whether it is in the context. Only the fourth message is
    // out of it.
    chat->session()->add({
        {VeskChatRole::user, QStringLiteral("Как написать хороший запрос к модели?"), true},
        {VeskChatRole::bot,
         QStringLiteral("Опишите задачу, контекст и желаемый формат ответа. Чем конкретнее запрос, тем точнее "
                        "ответ: укажите аудиторию, объём и пример того, что вы ожидаете получить."),
         true},
        {VeskChatRole::user, QStringLiteral("Покажи пример."), true},
        {VeskChatRole::bot, QStringLiteral("Этот ответ вне контекста и не уйдёт со следующим запросом."), false},
    });
}

} // namespace

VESK_SCENE("chat_welcome", 1000, 700, [] {
    ChatScene scene = chatScene();
    whenReady(scene.window, [scene] { return scene.chat() && scene.chat()->isLoaded(); });
    return scene.window;
});

VESK_SCENE("chat_messages", 1000, 700, [] {
    ChatScene scene = chatScene();
    whenReady(scene.window, [scene] { return scene.chat() && scene.chat()->isLoaded(); },
              [scene] { addConversation(scene.chat()); });
    return scene.window;
});

VESK_SCENE("chat_streaming", 1000, 700, [] {
    ChatScene scene = chatScene();
    whenReady(
        scene.window, [scene] { return scene.chat() && scene.chat()->isLoaded(); },
        [scene] {
            addConversation(scene.chat());
            scene.chat()->controller()->setPlainText(QStringLiteral("А теперь коротко."));
            scene.chat()->promptField()->sendButton()->click();
            // The stub answers 300 ms after the click, which gives the page time to send its
            // request. Polling goes on meanwhile, because the action has already returned.
            QTimer::singleShot(300, scene.window, [scene] {
                scene.stub->head();
                scene.stub->update("append", QStringLiteral("Задача, контекст, формат — "));
                scene.stub->update("append", QStringLiteral("три части хорошего запроса"));
            });
        },
        [scene] { return scene.chat()->streamedText().size() > 30; });
    return scene.window;
});

VESK_SCENE("chat_empty_prompt", 1000, 700, [] {
    ChatScene scene = chatScene();
    whenReady(scene.window, [scene] { return scene.chat() && scene.chat()->isLoaded(); },
              [scene] { scene.chat()->promptField()->sendButton()->click(); });
    return scene.window;
});

VESK_SCENE("chat_settings", 1000, 760, [] {
    ChatScene scene = chatScene();
    whenReady(scene.window, [scene] { return scene.chat() && scene.chat()->isLoaded(); },
              [scene] { scene.chat()->settingsButton()->click(); });
    return scene.window;
});

VESK_SCENE("chat_gate_required", 1000, 700, [] {
    ChatScene scene = chatScene(std::nullopt);
    // The gate is used straight away, without whenReady(): its form is filled and saved before the
    // builder returns, so sceneReady is never set to false here.
    VeskApiGateScreen *gate = scene.app->state()->gate();
    gate->hostField()->setText(QString());
    gate->findChild<QPushButton *>(QStringLiteral("save"))->click();
    return scene.window;
});
