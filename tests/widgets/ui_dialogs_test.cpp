// Modal dialogs: the closing value reaches the awaiting caller, every way
// of dismissing gives no value, and losing the caller's widget or window
// ends the dialog cleanly.

#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_app_utils/ui/utils/launcher.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using vesk::DialogAction;
using vesk::DialogOverlay;
using vesk::VeskLauncher;

namespace {

// done is kept apart from value because an empty value means both "still open" and "closed without
// an answer".
struct Outcome {
    bool done = false;
    std::optional<QVariant> value;
};

// Follows a dialog task from a guard object of its own, so that the outcome
// is seen even when the dialog's context is destroyed.
std::shared_ptr<Outcome> follow(QCoro::Task<std::optional<QVariant>> task, QObject *guard)
{
    // The callback and the test both own the outcome, so an answer that comes late still writes
    // into live memory.
    auto outcome = std::make_shared<Outcome>();
    // The guard is the callback's context object: if it were destroyed first, the callback would
    // not run and done would stay false. Each test therefore keeps its guard alive until it has
    // seen the outcome.
    QCoro::connect(std::move(task), guard, [outcome](std::optional<QVariant> value) {
        outcome->done = true;
        outcome->value = std::move(value);
    });
    return outcome;
}

// A window with a screen and a button on it, as the dialogs find them.
struct Screen {
    Screen()
    {
        window.resize(800, 600);
        auto *layout = new QVBoxLayout(&window);
        context = new QWidget(&window);
        button = new QPushButton(QStringLiteral("под диалогом"), context);
        layout->addWidget(context);
        window.show();
        // QApplication::focusWidget() reports focus in the active window, and the Escape and Tab
        // checks depend on it.
        QApplication::setActiveWindow(&window);
    }
    // Searches the whole tree under the window at each call, so the same look-up proves both that
    // a dialog has opened and, by giving null, that it has gone.
    DialogOverlay *dialog() const { return window.findChild<DialogOverlay *>(); }

    // The window is held by value and owns the other two through Qt parentage. The button is a
    // child of the context, so deleting the context leaves both pointers dangling.
    QWidget window;
    QWidget *context;
    QPushButton *button;
};

// The order follows the object tree and not the screen, so a caller that cares about left to right
// has to compare geometry as well.
QList<QPushButton *> buttonsOf(DialogOverlay *overlay)
{
    return overlay->card()->findChildren<QPushButton *>();
}

// Tests address these by index. The first carries nullopt, so pressing it looks to the caller just
// like a dismissal; the other two carry different QVariant types.
const QList<DialogAction> kActions = {
    {QStringLiteral("Отмена"), std::nullopt},
    {QStringLiteral("Выйти"), QVariant(true), vesk::ButtonVariant::filled},
    {QStringLiteral("Ещё"), QVariant(QStringLiteral("more"))},
};

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // pressed is an index into kActions. hasValue has a column of its own because a QVariant
    // column cannot express an absent optional.
    void actionValueReachesTheCaller_data()
    {
        QTest::addColumn<int>("pressed");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<QVariant>("value");

        QTest::newRow("action without a value") << 0 << false << QVariant();
        QTest::newRow("action with true") << 1 << true << QVariant(true);
        QTest::newRow("action with a text") << 2 << true << QVariant(QStringLiteral("more"));
    }

    void actionValueReachesTheCaller()
    {
        QFETCH(int, pressed);
        QFETCH(bool, hasValue);
        QFETCH(QVariant, value);

        Screen screen;
        QObject guard;
        auto outcome = follow(
            VeskLauncher::simpleDialog(screen.context, kActions, QStringLiteral("Вы действительно хотите выйти?")),
            &guard);
        // The event loop has not been run by the test since the call, so the overlay must already
        // exist when simpleDialog first suspends.
        DialogOverlay *overlay = screen.dialog();
        QVERIFY(overlay);

        const QList<QPushButton *> buttons = buttonsOf(overlay);
        QCOMPARE(buttons.size(), kActions.size());
        // Checks text, variant and position for each action in the order given. The strict
        // comparison of edges means neighbouring buttons may not overlap or share a column of
        // pixels.
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->text(), kActions[i].text);
            QCOMPARE(buttons[i]->property("variant").toString(), QString(vesk::style::name(kActions[i].variant)));
            if (i > 0)
                QVERIFY(buttons[i - 1]->geometry().right() < buttons[i]->geometry().left());
        }

        QTest::mouseClick(buttons[pressed], Qt::LeftButton);
        QTRY_VERIFY(outcome->done);
        // Presence is compared first, so the dereference below happens only when there is a value.
        QCOMPARE(outcome->value.has_value(), hasValue);
        if (hasValue)
            QCOMPARE(*outcome->value, value);
        // Polled apart from the outcome, since the overlay may be removed after the caller has
        // been answered.
        QTRY_VERIFY(!screen.dialog());
    }

    void dismissingGivesNoValue_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click on the scrim") << "scrim";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("context destroyed") << "context";
    }

    void dismissingGivesNoValue()
    {
        QFETCH(QString, how);

        // Both kinds of dialog go through the same dismissal, each with a new Screen, so nothing
        // left from the first turn can satisfy the second.
        for (bool simple : {true, false}) {
            Screen screen;
            QObject guard;
            auto outcome = simple
                               ? follow(VeskLauncher::simpleDialog(screen.context, kActions, QStringLiteral("Текст")),
                                        &guard)
                               : follow(VeskLauncher::widgetDialog(screen.context, new QLineEdit(QStringLiteral("200")),
                                                                   new QLabel(QStringLiteral("Заголовок"))),
                                        &guard);
            DialogOverlay *overlay = screen.dialog();
            QVERIFY(overlay);

            if (how == QStringLiteral("scrim")) {
                // A click on the card itself keeps the dialog open.
                QTest::mouseClick(overlay->card(), Qt::LeftButton, {}, QPoint(8, 8));
                // The outcome may need a turn of the event loop to arrive. Without this wait the
                // check below could pass even if the click had closed the dialog.
                QTest::qWait(20);
                QVERIFY(!outcome->done);
                QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
            } else if (how == QStringLiteral("escape")) {
                // Focus starts on the first control: a button, or a line edit.
                QWidget *focused = QApplication::focusWidget();
                // Without a focused widget the key press would have no target, and the class name
                // below would be read through null.
                QVERIFY(focused);
                QCOMPARE(focused->metaObject()->className(), simple ? "QPushButton" : "QLineEdit");
                QVERIFY(DialogOverlay::containing(focused) == overlay);
                QTest::keyClick(focused, Qt::Key_Escape);
            } else {
                // Takes the button under the dialog with it and detaches from the window, so the
                // window will not delete it again. Neither pointer may be used after this.
                delete screen.context;
            }

            QTRY_VERIFY(outcome->done);
            QVERIFY(!outcome->value.has_value());
            QTRY_VERIFY(!screen.dialog());
        }
    }

    // Here the overlay's whole window goes, not just the context. The guard lives outside the
    // Screen, so the callback can still report how the task ended.
    void windowDestroyedMidDialog()
    {
        auto screen = std::make_unique<Screen>();
        QObject guard;
        auto outcome = follow(VeskLauncher::simpleDialog(screen->context, kActions, QStringLiteral("Текст")), &guard);
        QVERIFY(screen->dialog());
        screen.reset();
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->value.has_value());
    }

    // The button inside the content closes the dialog by passing itself to closeDialog, so the
    // dialog has to be found from a nested widget. The int 42 must come back as a QVariant with
    // the same value.
    void contentClosesWidgetDialogWithItsValue()
    {
        Screen screen;
        QObject guard;
        auto *content = new QWidget;
        auto *done = new QPushButton(QStringLiteral("Готово"), content);
        (new QVBoxLayout(content))->addWidget(done);
        QObject::connect(done, &QPushButton::clicked, done, [done] { VeskLauncher::closeDialog(done, 42); });
        auto *title = new QLabel(QStringLiteral("Пополнить"));

        auto outcome = follow(VeskLauncher::widgetDialog(screen.context, content, title), &guard);
        DialogOverlay *overlay = screen.dialog();
        QVERIFY(overlay);
        QCOMPARE(overlay->content(), content);
        QVERIFY(title->isVisible());
        QVERIFY(title->geometry().bottom() < content->geometry().top());

        QTest::mouseClick(done, Qt::LeftButton);
        QTRY_VERIFY(outcome->done);
        // Comparing whole optionals checks presence and value at once, so an empty outcome fails
        // here without being dereferenced.
        QCOMPARE(outcome->value, std::optional<QVariant>(42));
    }

    void coversTheWindowAndKeepsFocusInside()
    {
        Screen screen;
        QObject guard;
        auto outcome = follow(VeskLauncher::simpleDialog(screen.context, kActions, QStringLiteral("Текст")), &guard);
        DialogOverlay *overlay = screen.dialog();
        QVERIFY(overlay);
        QCOMPARE(overlay->geometry(), screen.window.rect());

        // Whatever lies under the scrim cannot be reached by the mouse...
        const QPoint underneath = screen.button->mapTo(&screen.window, screen.button->rect().center());
        // childAt() gives the topmost child at that point. If the overlay left a gap, this would
        // find the button, which has no overlay around it.
        QCOMPARE(DialogOverlay::containing(screen.window.childAt(underneath)), overlay);
        // ...nor by Tab.
        for (int i = 0; i < 6; ++i) {
            // Six presses are twice the number of actions, so focus has to wrap round instead of
            // leaving through the last button. The focus widget is read again each turn because
            // the previous press moved it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(DialogOverlay::containing(QApplication::focusWidget()), overlay);
        }

        // The card follows Material's limits and sits in the middle.
        const QRect card = overlay->card()->geometry();
        QVERIFY(card.width() >= DialogOverlay::kMinWidth && card.width() <= DialogOverlay::kMaxWidth);
        // QRect::center() rounds to whole pixels, so an odd and an even width can differ by one
        // although the card is centred.
        QVERIFY(qAbs(card.center().x() - overlay->rect().center().x()) <= 1);
        QVERIFY(qAbs(card.center().y() - overlay->rect().center().y()) <= 1);
        // At 400 by 300 the overlay must follow the window, and the card must still leave kInset
        // free on the right.
        screen.window.resize(400, 300);
        QTRY_COMPARE(overlay->geometry(), screen.window.rect());
        QVERIFY(overlay->card()->geometry().right() <= 400 - DialogOverlay::kInset);
    }

    // With a null context the task must still finish, with an empty value; a task left suspended
    // would keep its caller waiting.
    void noContextMeansNoDialog()
    {
        QObject guard;
        auto outcome = follow(VeskLauncher::simpleDialog(nullptr, kActions, QStringLiteral("Текст")), &guard);
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->value.has_value());
    }
};

QTEST_MAIN(DialogsTest)
#include "ui_dialogs_test.moc"
