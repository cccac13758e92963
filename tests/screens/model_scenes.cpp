// Scenes of the conversation's model and of what the next request will
// cost: the title bar's model control, the estimate line under a small and a
// large context (with its offer), the line after a choice the plan lost, and
// the settings page with the plan's models.

#include "scene_registry.h"
#include "tests/widgets/chat_stream_stub.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/screens/chat_settings/chat_settings_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/context_estimate.h"
#include "vesk_gpt_app/widgets/model_picker.h"

#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

using namespace vesk;
using vesk::testing::ChatStreamStub;

namespace {

// model_fell_back relies on the order: it keeps the first two entries to get a plan without
// GPT-4o, so that model has to stay last.
const QList<VeskPlanModel> kStandard{
    {QStringLiteral("GPT-3.5 Turbo"), QStringLiteral("openai/gpt-3.5-turbo"), 0.1, 0.15},
    {QStringLiteral("GPT-4o mini"), QStringLiteral("openai/gpt-4o-mini"), 0.25, 1.0},
    {QStringLiteral("GPT-4o"), QStringLiteral("openai/gpt-4o"), 2.5, 10.0},
};

// Builds a plan record that runs out 20 days from now, so the plan is current whenever the gallery
// is run. Callers vary only the balance and the list of models.
VeskAccountBalance standard(double balance, QList<VeskPlanModel> models = kStandard)
{
    VeskAccountBalance record{balance, DateTimeUs{QDateTime::currentDateTimeUtc().addDays(20), 0},
                              QStringLiteral("Стандарт"), 0.2};
    record.models = std::move(models);
    return record;
}

// Two plain pointers that own nothing, cheap to copy into timer callbacks. The window owns the
// app, so a copy is good only while the window lives.
struct ModelScene {
    QWidget *window;
    VeskGptApp *app;
    VeskChatScreen *chat() const { return app->state()->gate()->chatScreen(); }
    // The order of the checks matters: chat() is tested first because the later calls go through
    // its pointer. It is fetched anew on each call, so polling can begin before the chat screen
    // exists.
    bool loaded() const { return chat() && chat()->isLoaded() && chat()->session(); }
};

// A chat page that runs `then` once loaded; photographed a moment later.
QWidget *chatScene(std::function<void(const ModelScene &)> then)
{
    auto *window = new QWidget;
    auto *stub = new ChatStreamStub;
    // The window owns the stub, so the local server goes away with the scene. It is created before
    // the app because the app needs its address.
    stub->setParent(window);
    auto *app = new VeskGptApp(VeskService{QStringLiteral("scene-key"), stub->url()}, window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    const ModelScene scene{window, app};
    // Set before the window is returned, so the gallery already finds it false when its first wait
    // ends and keeps waiting.
    window->setProperty("sceneReady", false);
    auto *poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [=] {
        if (!scene.loaded())
            return;
        // Polling stops before the scene's own steps, so they run once even if they let further
        // events through.
        poll->stop();
        // The gallery keeps conversations from scene to scene; each of these starts its own.
        scene.chat()->library()->startNew();
        then(scene);
        // The flag turns true 300 ms after the steps, leaving time for the layout and painting
        // they cause.
        QTimer::singleShot(300, window, [window] { window->setProperty("sceneReady", true); });
    });
    poll->start(30);
    return window;
}

VeskChatMessage said(VeskChatRole role, QString text, bool inContext = true)
{
    return VeskChatMessage{role, std::move(text), inContext};
}

QString paragraph(int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += QStringLiteral("Расскажи подробнее о том, как устроены языковые модели и почему они ошибаются. ");
    return text;
}

} // namespace

VESK_SCENE("model_titlebar", 1000, 600, [] {
    return chatScene([](const ModelScene &scene) {
        // The balance record carries the plan's models, so it is set before GPT-4o is chosen from
        // them.
        scene.app->state()->balance().set(standard(150.0));
        scene.chat()->chooseModel(QStringLiteral("openai/gpt-4o"));
        scene.chat()->session()->add({said(VeskChatRole::user, QStringLiteral("Привет! Какая модель отвечает?")),
                                      said(VeskChatRole::bot, QStringLiteral("Здравствуйте! Отвечает GPT-4o."))});
    });
});

VESK_SCENE("model_estimate_small", 1000, 600, [] {
    return chatScene([](const ModelScene &scene) {
        scene.app->state()->balance().set(standard(150.0));
        scene.chat()->session()->add({said(VeskChatRole::user, QStringLiteral("Как сварить гречку?")),
                                      said(VeskChatRole::bot, paragraph(3))});
        // The draft is put in the field but not sent, so the estimate is for a request still to
        // come.
        scene.chat()->controller()->setPlainText(QStringLiteral("А сколько соли положить на стакан крупы?"));
    });
});

VESK_SCENE("model_estimate_large", 1000, 600, [] {
    return chatScene([](const ModelScene &scene) {
        scene.app->state()->balance().set(standard(30.0));
        scene.chat()->chooseModel(QStringLiteral("openai/gpt-4o"));
        QList<VeskChatMessage> turns;
        // Even turns are the user's with 3 sentences, odd ones the bot's with 30. Eight turns make
        // 4 × 3 + 4 × 30 = 132 sentences of context, against one short question and a 3-sentence
        // reply in the small scene.
        for (int i = 0; i < 8; ++i)
            turns.append(said(i % 2 ? VeskChatRole::bot : VeskChatRole::user, paragraph(i % 2 ? 30 : 3)));
        scene.chat()->session()->add(turns);
        scene.chat()->controller()->setPlainText(QStringLiteral("Подведи итог"));
    });
});

VESK_SCENE("model_fell_back", 1000, 600, [] {
    return chatScene([](const ModelScene &scene) {
        scene.app->state()->balance().set(standard(150.0));
        // The choice is made while the plan still has the model. The next record, with only the
        // first two models, then takes it away.
        scene.chat()->chooseModel(QStringLiteral("openai/gpt-4o"));
        // A new plan without GPT-4o.
        scene.app->state()->balance().set(standard(150.0, kStandard.mid(0, 2)));
    });
});

// The page gets its options and models directly, with no app or stub behind it. It sets no
// "sceneReady", so the gallery photographs it after its first short wait.
VESK_SCENE("model_settings", 700, 900, [] {
    auto *window = new QWidget;
    VeskOpenAiChatOptions options;
    options.model = QStringLiteral("openai/gpt-4o");
    auto *page = new VeskChatSettings(options, kStandard, window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    return window;
});
