// Scenes of the paid service in the chat: the title bar's balance as usual
// and as a warning, the failure lines with their controls after a refusal
// for money and after a server failure, what a reply cost beside it, and a
// failure's raw lines folded and unfolded.

#include "scene_registry.h"
#include "tests/widgets/chat_stream_stub.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/balance_badge.h"
#include "vesk_gpt_app/widgets/chat_failure_bar.h"
#include "vesk_gpt_app/widgets/promt_field.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vesk;
using vesk::testing::ChatStreamStub;

namespace {

// Plain pointers that own nothing, copied by value into nested timer callbacks that run long after
// the function which built the scene has returned. The window is the parent of both the stub and
// the app.
struct PaidScene {
    QWidget *window;
    ChatStreamStub *stub;
    VeskGptApp *app;

    VeskChatScreen *chat() const { return app->state()->gate()->chatScreen(); }
    bool loaded() const { return chat() && chat()->isLoaded(); }
};

// Only builds the window. Each scene must then pass the result to once(), which holds back the
// photograph and drives the steps.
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
    // The stage is 0 until the chat has loaded and 1 after `then` has run. It sits behind a shared
    // pointer because the timer's lambda holds constant copies and could not change a plain
    // captured int.
    auto stage = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, scene.window, [=] {
        if (*stage == 0 && scene.loaded()) {
            *stage = 1;
            then();
        }
        // `done` is not asked before stage 1, since the conditions passed here go through chat(),
        // which may be null until the chat has loaded. It can hold in the same tick in which
        // `then` ran.
        if (*stage == 1 && done()) {
            // Stopping the poll means the final 250 ms delay is started once, not on each tick for
            // which `done` holds.
            poll->stop();
            QTimer::singleShot(250, scene.window, [w = scene.window] { w->setProperty("sceneReady", true); });
        }
    });
    poll->start(30);
}

// A negative count gives a date in the past, which the scenes use for an expired plan.
DateTimeUs daysFromNow(int days) { return DateTimeUs{QDateTime::currentDateTimeUtc().addDays(days), 0}; }

// Sets the balance once the chat has loaded, then waits until the badge is visible, so the
// photograph cannot be taken with the badge still hidden.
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
            // An empty balance and a plan that ended two days ago. The server failure scene uses
            // this record too; the two differ in the status, the body and the prompt.
            scene.app->state()->balance().set(VeskAccountBalance{0.0, daysFromNow(-2), QStringLiteral("Старт"), 0.23});
            scene.chat()->controller()->setPlainText(QString::fromUtf8(prompt));
            scene.chat()->promptField()->sendButton()->click();
            // The click only starts the request. The 300 ms give it time to reach the stub before
            // the refusal is sent. Naming the window as context cancels the step if the window is
            // deleted first.
            QTimer::singleShot(300, scene.window, [scene, status, body] { scene.stub->status(status, body); });
        },
        [scene] { return scene.chat()->failureBar()->isVisible(); });
    return scene.window;
}

// A reply streamed in whole, then the balance read after it.
QWidget *charged(double before, double after)
{
    PaidScene scene = paidScene();
    once(
        scene,
        [scene, before, after] {
            // The balance shown is the later one from the start, while the ledger is handed the
            // earlier one. With 30.0 and 29.88 the two differ by 0.12.
            scene.app->state()->balance().set(VeskAccountBalance{after, daysFromNow(20), QStringLiteral("Старт"), 0.23});
            scene.app->state()->replyCharges().recordHanded(before);
            scene.chat()->controller()->setPlainText(QStringLiteral("Как по-английски «счёт»?"));
            scene.chat()->promptField()->sendButton()->click();
            // The reply follows the order of a real stream: the head, one piece of text, the end.
            // The balance reading comes 200 ms later, so that the chat has taken in the finished
            // reply first.
            QTimer::singleShot(300, scene.window, [scene, after] {
                scene.stub->head();
                scene.stub->update("append", QStringLiteral("**Bill** — счёт в ресторане, **account** — банковский "
                                                            "счёт, **score** — счёт в игре."));
                scene.stub->end();
                QTimer::singleShot(200, scene.window, [scene, after] {
                    ReplyCharges &ledger = scene.app->state()->replyCharges();
                    // A reading is started and completed in one statement, with `after` as its
                    // result, so the scene does not have to wait for a balance request.
                    ledger.readingTaken(ledger.readingStarted(), after);
                });
            });
        },
        [scene] {
            // The list is checked for being empty first, because last() must not be called on an
            // empty list. The scene is ready when the newest message has its charge.
            const auto &messages = scene.chat()->chat().messages();
            return !messages.isEmpty() && messages.last().charge.has_value();
        });
    return scene.window;
}

// A reply cut mid-way: what arrived, then the failure's raw lines folded
// under one line each (the last one unfolded when `unfold`).
QWidget *broken(bool unfold)
{
    PaidScene scene = paidScene();
    once(
        scene,
        [scene, unfold] {
            scene.app->state()->balance().set(VeskAccountBalance{42.5, daysFromNow(20), QStringLiteral("Старт"), 0.23});
            scene.chat()->controller()->setPlainText(QStringLiteral("Расскажи о погоде"));
            scene.chat()->promptField()->sendButton()->click();
            QTimer::singleShot(300, scene.window, [scene, unfold] {
                scene.stub->head();
                scene.stub->update("append", QStringLiteral("Завтра в Москве облачно, "));
                QTimer::singleShot(200, scene.window, [scene, unfold] {
                    // The connection is dropped after part of the text and without an end, so the
                    // reply stays cut off.
                    scene.stub->drop();
                    if (!unfold)
                        return;
                    // Unfolding waits another 300 ms so that the failure's lines are in the list
                    // before they are looked up through the accessibility tree.
                    QTimer::singleShot(300, scene.window, [scene] {
                        QAccessibleInterface *list =
                            QAccessible::queryAccessibleInterface(scene.chat()->messageList());
                        // Takes the last child but one: with 5 children, index 3. The readiness
                        // check below looks at the same position, so the two must change together.
                        QAccessibleInterface *last = list->child(list->childCount() - 2);
                        last->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                    });
                });
            });
        },
        [scene, unfold] {
            // The folded scene is ready as soon as the failure bar shows. The unfolded one also
            // waits until the pressed item has exactly three children; the count check before it
            // keeps the index from going below zero.
            if (!scene.chat()->failureBar()->isVisible())
                return false;
            QAccessibleInterface *list = QAccessible::queryAccessibleInterface(scene.chat()->messageList());
            return !unfold || (list->childCount() >= 2 && list->child(list->childCount() - 2)->childCount() == 3);
        });
    return scene.window;
}

} // namespace

VESK_SCENE("paid_reply_charge", 1000, 600, [] { return charged(30.0, 29.88); });
VESK_SCENE("paid_failure_details", 1000, 700, [] { return broken(false); });
VESK_SCENE("paid_failure_details_open", 1000, 700, [] { return broken(true); });

VESK_SCENE("paid_titlebar_normal", 1000, 400, [] {
    return titleBar(VeskAccountBalance{150.0, daysFromNow(20), QStringLiteral("Старт"), 0.23});
});

// Both figures differ from the normal scene: 0.1 left instead of 150, and a plan that ended three
// days ago instead of one with 20 days to run.
VESK_SCENE("paid_titlebar_warning", 1000, 400, [] {
    return titleBar(VeskAccountBalance{0.1, daysFromNow(-3), QStringLiteral("Старт"), 0.23});
});

// The error here is an object with a code and a message, while the server failure below sends a
// bare string, so the two scenes cover both shapes of body.
VESK_SCENE("paid_failure_payment", 1000, 700, [] {
    return refused(402, R"({"error":{"code":"payment_required","message":"The plan has expired"}})",
                   "Сколько стоит ответ?");
});

VESK_SCENE("paid_failure_server", 700, 700,
           [] { return refused(500, R"({"error":"upstream failed"})", "Расскажи о погоде"); });
