// The conversation list through its real widgets: rows in the given order
// with the open one marked, every action reached from the keyboard (an
// expected log of the panel's signals per path), deletion only after the
// person confirms, search results with their matches highlighted where the
// matches are, and the column / drawer arrangement around the chat.

#include "platform/localization/catalogue.h"
#include "vesk_app_utils/core/date_text.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_gpt_app/widgets/conversation_models.h"
#include "vesk_gpt_app/widgets/conversation_panel.h"
#include "vesk_gpt_app/widgets/conversation_split.h"
#include "vesk_gpt_app/widgets/conversation_views.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>
#include <QVBoxLayout>

#include <climits>
#include <memory>

using namespace vesk;

using Ranges = QList<std::pair<int, int>>;

namespace {

// Texts the widgets asked for that the catalogue lacks: each would show as its key.
QStringList g_missingTexts;
// Holds what qInstallMessageHandler returned in main. It is set before either test class runs,
// because recordMissingTexts calls it without a null check.
QtMessageHandler g_previousHandler = nullptr;

void recordMissingTexts(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Both the category and the wording have to match. A warning logged under another category, or
    // reworded so that "not found" is gone, is passed on without being recorded.
    if (QByteArray(context.category) == "vesk.l10n" && message.contains(QLatin1String("not found")))
        g_missingTexts.append(message);
    // Matched or not, the message goes on to the earlier handler, so recording takes nothing out
    // of the log output.
    g_previousHandler(type, context, message);
}

// Looks a key up under the "conversations." prefix: tr_("untitled") asks for
// "conversations.untitled". Texts outside that group, such as the dialog's "cancel", go through
// t() with their full key.
QString tr_(const char *key) { return t(QStringLiteral("conversations.") + QLatin1String(key)); }

// Ids out of step with the rows' positions, so that a row index taken for
// an id shows.
QList<ConversationRow> sampleRows()
{
    // One reading of the clock serves the four rows of a call, but each call reads it anew. Two
    // lists from sampleRows() therefore agree in ids, titles and order, not in their exact times.
    const QDateTime now = QDateTime::currentDateTime();
    return {
        {11, QStringLiteral("План тренировок на неделю"), now, true},
        {7, QStringLiteral("Рецепт борща"), now.addDays(-1), false},
        {5, QString(), now.addDays(-3), false},
        {2, QStringLiteral("Перевод письма партнёрам из Казани о поставке оборудования"), now.addDays(-40), false},
    };
}

// Turns each signal into one line of text, so that a test can compare a whole interaction with a
// list of strings. The log is captured by reference and has to be alive whenever the panel emits.
// The panel is also the context object, so the connections end with it.
void record(VeskConversationPanel *panel, QStringList &log)
{
    QObject::connect(panel, &VeskConversationPanel::newRequested, panel, [&log] { log << QStringLiteral("new"); });
    QObject::connect(panel, &VeskConversationPanel::selected, panel,
                     [&log](qint64 id) { log << QStringLiteral("selected %1").arg(id); });
    QObject::connect(panel, &VeskConversationPanel::renameRequested, panel, [&log](qint64 id, const QString &title) {
        log << QStringLiteral("rename %1 %2").arg(id).arg(title);
    });
    QObject::connect(panel, &VeskConversationPanel::deleteRequested, panel,
                     [&log](qint64 id) { log << QStringLiteral("delete %1").arg(id); });
    // Only json is told apart here; any other format is logged as markdown.
    QObject::connect(panel, &VeskConversationPanel::exportRequested, panel, [&log](qint64 id, ExportFormat format) {
        log << QStringLiteral("export %1 %2")
                   .arg(id)
                   .arg(format == ExportFormat::json ? QStringLiteral("json") : QStringLiteral("markdown"));
    });
    // The text follows the space unchanged, so a cleared search is logged as "search " with the
    // space at the end. The expected logs are written that way.
    QObject::connect(panel, &VeskConversationPanel::searchChanged, panel,
                     [&log](const QString &text) { log << QStringLiteral("search ") + text; });
    // The conversation comes first and the message second: message 201 of conversation 7 is logged
    // as "result 7 201".
    QObject::connect(panel, &VeskConversationPanel::searchResultActivated, panel,
                     [&log](qint64 conversation, qint64 message) {
                         log << QStringLiteral("result %1 %2").arg(conversation).arg(message);
                     });
}

// The panel alone in a window, as the column shows it.
struct PanelWindow {
    // The 20 ms go to the panel as its search delay. Tests that wait a fixed time for a search
    // that must not come, such as the 60 ms one, rely on this value being clearly shorter.
    explicit PanelWindow(int searchDelayMs = 20)
    {
        window.resize(VeskConversationSplit::kColumnWidth, 560);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new VeskConversationPanel(&window, searchDelayMs);
        layout->addWidget(panel);
        // Recording starts before the rows and the open conversation are set. A signal sent by
        // either call would land in the log and break the exact comparisons.
        record(panel, log);
        panel->setConversations(sampleRows());
        panel->setCurrent(11);
        window.show();
        // Keyboard steps go to QApplication::focusWidget(), which is null while no window of the
        // application is active.
        QApplication::setActiveWindow(&window);
    }

    // The window is held by value and owns the layout and the panel through Qt's parent tree, so
    // the raw panel pointer is not deleted here. A test may delete the panel early, since a
    // QObject takes itself off its parent.
    QWidget window;
    VeskConversationPanel *panel;
    QStringList log;
};

// Null when the window has no overlay among its descendants. Tests use it both ways: they wait for
// it to become non-null when a question opens and null when it has closed.
DialogOverlay *dialogIn(QWidget *window) { return window->findChild<DialogOverlay *>(); }

// Finds a button by its exact shown text, looking only inside the dialog's card. It returns null
// if no button carries that text, so callers have to pass the same catalogue text the dialog uses.
QPushButton *dialogButton(DialogOverlay *dialog, const QString &text)
{
    for (QPushButton *button : dialog->card()->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Types text the way a keyboard layout delivers it: QTest's own typing
// knows only ASCII.
void typeText(QWidget *widget, const QString &text)
{
    // Sends one press and release for each UTF-16 unit. That is enough for the Cyrillic used here,
    // where one letter is one unit; a character made of a surrogate pair would arrive as two
    // halves.
    for (const QChar ch : text) {
        // The key code is 0 and only the text is filled in, so an input widget inserts the letter
        // while code that compares key codes finds no match.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

// Runs a keyboard path, step by step, where the person's focus is:
//   "focus:list" / "focus:search"  puts the focus there as a click would
//   "menu"                         the menu key (a keyboard context-menu event)
//   "pick:NAME"                    clicks the named entry of the open row menu
//   "type:TEXT"                    types TEXT
//   "await:LINE"                   waits until the log holds LINE
//   anything else                  a key sequence ("Ctrl+N", "Down", "Esc")
void runSteps(VeskConversationPanel *panel, const QStringList &log, const QStringList &steps)
{
    // A failed QVERIFY in here returns from this helper only, not from the test. Callers therefore
    // check QTest::currentTestFailed() before they go on. The log is taken by reference so that
    // "await:" sees lines added while it waits.
    for (const QString &step : steps) {
        // Asked again for each step, because the step before may have moved the focus, as F2 does
        // when it opens the title editor.
        QWidget *focus = QApplication::focusWidget();
        if (step == QLatin1String("focus:list")) {
            panel->listView()->setFocus(Qt::MouseFocusReason);
        } else if (step == QLatin1String("focus:search")) {
            panel->searchField()->setFocus(Qt::MouseFocusReason);
        } else if (step == QLatin1String("menu")) {
            QVERIFY(focus);
            // The event carries the Keyboard reason and the focus widget's own corner as its
            // global position, as no mouse position is involved.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), focus->mapToGlobal(QPoint()));
            QApplication::sendEvent(focus, &event);
        } else if (step.startsWith(QLatin1String("pick:"))) {
            // The entry is found by the object name of its QAction, which has to be a child of the
            // menu: "pick:renameAction" looks for "renameAction". The menu must be visible first,
            // as the click needs the entry's laid-out rectangle.
            QMenu *menu = panel->rowMenu();
            QTRY_VERIFY(menu->isVisible());
            auto *action = menu->findChild<QAction *>(step.mid(5));
            QVERIFY2(action, qPrintable(step));
            // A real click at the middle of the entry, not a call to trigger(), so the menu's own
            // handling runs and closes it. The next line waits for that.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            QTRY_VERIFY(!menu->isVisible());
        } else if (step.startsWith(QLatin1String("type:"))) {
            // The focus may arrive a moment after the previous step, so this waits for it and then
            // asks again instead of using the pointer taken at the top of the loop.
            QTRY_VERIFY(QApplication::focusWidget());
            typeText(QApplication::focusWidget(), step.mid(5));
        } else if (step.startsWith(QLatin1String("await:"))) {
            // The whole line has to match, not a part of it: "await:search бор" is not satisfied
            // by "search борщ".
            QTRY_VERIFY(log.contains(step.mid(6)));
        } else {
            QVERIFY2(focus, qPrintable(step));
            QTest::keySequence(focus, QKeySequence(step));
        }
        // Queued work of a step (a menu entry, an editor) runs before the next one.
        QCoreApplication::processEvents();
    }
}

// The x of the leftmost pixel of `color` inside `area`, or -1.
int leftmostOf(const QImage &image, const QRect &area, const QColor &color)
{
    // Columns form the outer loop, so the first hit has the smallest x whatever its height.
    // Colours must be equal exactly, so blended pixels at soft edges do not count. Area and result
    // are in image pixels, which differ from widget coordinates on a scaled screen.
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (image.pixelColor(x, y).rgb() == color.rgb())
                return x;
        }
    }
    return -1;
}

} // namespace

// Each test builds its own PanelWindow, so rows, focus and log start fresh. Theme and catalogue
// are shared singletons, set once in initTestCase.
class ConversationsPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Theme and catalogue come before the first widget, because the tests compare drawn pixels
    // with the theme's colours and shown texts with the catalogue's.
    void initTestCase()
    {
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
    }

    void cleanup() { QVERIFY2(g_missingTexts.isEmpty(), qPrintable(g_missingTexts.join(QLatin1Char('\n')))); }

    void rowsShowInOrderWithTheOpenOneMarked()
    {
        PanelWindow w;
        // Rectangles of rows and the grabbed picture are meaningful only once the window has been
        // shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        ConversationListView *view = w.panel->listView();
        QCOMPARE(w.panel->currentPage(), view);
        QAbstractItemModel *model = view->model();
        const QList<ConversationRow> rows = sampleRows();
        QCOMPARE(model->rowCount(), rows.size());

        // The rows lie on the panel's fill: the panel is what the person sees.
        const QImage shot = w.panel->grab().toImage();
        // Asking through the accessibility interface checks what assistive software receives,
        // independently of the model roles read below.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
        QVERIFY(list);
        for (int i = 0; i < rows.size(); ++i) {
            const QModelIndex index = model->index(i, 0);
            // Ids are compared as well as titles: row 0 holds 11 and row 3 holds 2, so a model
            // that answered with the row number would fail at once.
            QCOMPARE(index.data(IdRole).toLongLong(), rows[i].id);
            const QString shown = rows[i].title.isEmpty() ? tr_("untitled") : rows[i].title;
            QCOMPARE(index.data(Qt::DisplayRole).toString(), shown);
            const bool open = rows[i].id == 11;
            QCOMPARE(index.data(CurrentRole).toBool(), open);

            // The open conversation's row is filled, the others lie on the panel.
            const QRect rect = view->visualRect(index);
            // The sample point lies 3 pixels inside the row's side inset, at mid height, where
            // only the row's fill is expected. It is mapped from the viewport to the panel because
            // the picture was taken of the panel.
            const QPoint inside = view->viewport()->mapTo(
                w.panel, QPoint(rect.left() + ConversationRowLook::kSideInset + 3, rect.center().y()));
            const QColor expected = open ? VeskTheme::instance().colors().secondaryContainer
                                         : ConversationRowLook::panelFill();
            // The picture is in device pixels and the point in widget coordinates, hence the
            // multiplication. At a ratio of 2, point (15, 40) is read at pixel (30, 80).
            QCOMPARE(shot.pixelColor(inside * shot.devicePixelRatio()).rgb(), expected.rgb());

            // A screen reader hears the title, and which one is open and streaming.
            QAccessibleInterface *row = nullptr;
            // Matched by how the name begins, not by equality, because the spoken name goes on
            // after the title with the state of the row.
            for (int c = 0; c < list->childCount() && !row; ++c) {
                QAccessibleInterface *child = list->child(c);
                if (child && child->text(QAccessible::Name).startsWith(shown))
                    row = child;
            }
            QVERIFY2(row, qPrintable(shown));
            const QString name = row->text(QAccessible::Name);
            // Checked in both directions: the open row has to say so and the other three must not.
            // The same holds for streaming on the next line; in the sample both fall on
            // conversation 11.
            QCOMPARE(name.contains(tr_("current")), open);
            QCOMPARE(name.contains(tr_("streaming")), rows[i].streaming);
        }
        // Rows follow each other top to bottom in the order given.
        for (int i = 1; i < rows.size(); ++i)
            QVERIFY(view->visualRect(model->index(i - 1, 0)).bottom() < view->visualRect(model->index(i, 0)).top());

        // Another open conversation moves the mark.
        w.panel->setCurrent(2);
        // The argument above is an id, not a row: conversation 2 sits in row 3. The old mark in
        // row 0 has to go as the new one appears.
        QVERIFY(!model->index(0, 0).data(CurrentRole).toBool());
        QVERIFY(model->index(3, 0).data(CurrentRole).toBool());
    }

    void emptyListSaysSo()
    {
        PanelWindow w;
        // Goes from filled to empty and back, so both changes of page are covered and not just the
        // state at the start.
        w.panel->setConversations({});
        QCOMPARE(w.panel->currentPage(), w.panel->emptyView());
        w.panel->setConversations(sampleRows());
        QCOMPARE(w.panel->currentPage(), w.panel->listView());
    }

    // Each row gives steps for runSteps, the complete log they must leave, and the object name of
    // the widget that should have the focus afterwards. An empty name means the focus is not
    // checked.
    void keyboardPaths_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("focused"); // object name of the focus widget after, if it matters

        const QStringList none;
        QTest::newRow("Ctrl+N from the list") << QStringList{QStringLiteral("focus:list"), QStringLiteral("Ctrl+N")}
                                              << QStringList{QStringLiteral("new")} << QStringLiteral("");
        QTest::newRow("Ctrl+N from the search") << QStringList{QStringLiteral("focus:search"), QStringLiteral("Ctrl+N")}
                                                << QStringList{QStringLiteral("new")} << QStringLiteral("");
        QTest::newRow("Ctrl+F goes to the search")
            << QStringList{QStringLiteral("focus:list"), QStringLiteral("Ctrl+F")} << none
            << QStringLiteral("conversationSearch");
        // The keyboard starts on the open conversation, 11 in row 0. One Down leads to row 1,
        // which is conversation 7.
        QTest::newRow("Down and Enter open the next")
            << QStringList{QStringLiteral("focus:list"), QStringLiteral("Down"), QStringLiteral("Return")}
            << QStringList{QStringLiteral("selected 7")} << QStringLiteral("");
        // There is nothing above row 0, so Up neither wraps round to the last row nor leaves the
        // list. This case also uses Enter, the keypad key, where the others use Return.
        QTest::newRow("Up at the top stays on the first")
            << QStringList{QStringLiteral("focus:list"), QStringLiteral("Up"), QStringLiteral("Enter")}
            << QStringList{QStringLiteral("selected 11")} << QStringLiteral("");
        QTest::newRow("End and Enter open the oldest")
            << QStringList{QStringLiteral("focus:list"), QStringLiteral("End"), QStringLiteral("Return")}
            << QStringList{QStringLiteral("selected 2")} << QStringLiteral("");
        // The first Down only moves from the field into the list, onto conversation 11. The second
        // goes one row further, to 7.
        QTest::newRow("Down from the search field enters the list")
            << QStringList{QStringLiteral("focus:search"), QStringLiteral("Down"), QStringLiteral("Down"),
                           QStringLiteral("Return")}
            << QStringList{QStringLiteral("selected 7")} << QStringLiteral("");
        // The old title is not part of the expected one, so the first typed letter has to replace
        // it. That requires the editor to open with its text selected.
        QTest::newRow("F2 renames in place")
            << QStringList{QStringLiteral("focus:list"), QStringLiteral("Down"), QStringLiteral("F2"),
                           QStringLiteral("type:Борщ и пампушки"), QStringLiteral("Return")}
            << QStringList{QStringLiteral("rename 7 Борщ и пампушки")} << QStringLiteral("conversationList");
        QTest::newRow("F2 then Escape keeps the title")
            << QStringList{QStringLiteral("focus:list"), QStringLiteral("F2"), QStringLiteral("type:Другое"),
                           QStringLiteral("Esc")}
            << none << QStringLiteral("conversationList");
        // Backspace empties the field and three spaces are typed. A title of nothing but spaces
        // counts as blank, so no rename is sent.
        QTest::newRow("a blank title is not taken")
            << QStringList{QStringLiteral("focus:list"), QStringLiteral("F2"), QStringLiteral("Backspace"),
                           QStringLiteral("type:   "), QStringLiteral("Return")}
            << none << QStringLiteral("");
        QTest::newRow("Shift+F10 then export as JSON")
            << QStringList{QStringLiteral("focus:list"), QStringLiteral("Down"), QStringLiteral("Shift+F10"),
                           QStringLiteral("pick:exportJsonAction")}
            << QStringList{QStringLiteral("export 7 json")} << "";
        // Without a Down the menu belongs to conversation 11, where the keyboard starts; the case
        // above goes one row down and gets 7.
        QTest::newRow("menu key then export as Markdown")
            << QStringList{QStringLiteral("focus:list"), QStringLiteral("menu"),
                           QStringLiteral("pick:exportMarkdownAction")}
            << QStringList{QStringLiteral("export 11 markdown")} << "";
        QTest::newRow("menu key then rename the untitled one")
            << QStringList{QStringLiteral("focus:list"),
                           QStringLiteral("Down"),
                           QStringLiteral("Down"),
                           QStringLiteral("menu"),
                           QStringLiteral("pick:renameAction"),
                           QStringLiteral("type:Письмо"),
                           QStringLiteral("Return")}
            << QStringList{QStringLiteral("rename 5 Письмо")} << QStringLiteral("");
        // Four letters give one search line. The await step is needed: Escape sent before the
        // delay has run out could clear the text before that search was asked for. Clearing is
        // reported as a search for nothing.
        QTest::newRow("Escape leaves the search")
            << QStringList{QStringLiteral("focus:search"), QStringLiteral("type:борщ"),
                           QStringLiteral("await:search борщ"), QStringLiteral("Esc")}
            << QStringList{QStringLiteral("search борщ"), QStringLiteral("search ")}
            << QStringLiteral("conversationSearch");
        QTest::newRow("Escape from the results goes back to the list")
            << QStringList{QStringLiteral("focus:search"), QStringLiteral("type:борщ"),
                           QStringLiteral("await:search борщ"), QStringLiteral("focus:list"), QStringLiteral("Esc")}
            << QStringList{QStringLiteral("search борщ"), QStringLiteral("search ")}
            << QStringLiteral("conversationList");
    }

    void keyboardPaths()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(QString, focused);

        PanelWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // The steps fill w.log through the connections made in PanelWindow, and the comparison
        // below takes the log as a whole: an extra, missing or reordered signal fails the case.
        runSteps(w.panel, w.log, steps);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(w.log, expected);
        if (!focused.isEmpty())
            QTRY_COMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focused);
        // Holds for every path in the table, also for Ctrl+F: the focus in an empty search field
        // does not count as searching.
        QVERIFY(!w.panel->isSearching());
    }

    void renamedTitleShowsAndSurvivesAStreamingUpdate()
    {
        PanelWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // The steps stop before Return, so the editor is still open with unsaved text when the
        // list is updated.
        runSteps(w.panel, w.log,
                 {QStringLiteral("focus:list"), QStringLiteral("F2"), QStringLiteral("type:Тренировки")});
        if (QTest::currentTestFailed())
            return;
        auto *editor = w.panel->listView()->findChild<QLineEdit *>(QStringLiteral("conversationTitleEditor"));
        QVERIFY(editor && editor->isVisible());

        // The reply in the same conversation moves on while the person types.
        QList<ConversationRow> rows = sampleRows();
        // Only the time of conversation 11 changes in meaning; its id, title and place stay the
        // same. That is how a growing reply shows in the list.
        rows[0].updated = rows[0].updated.addSecs(5);
        // The whole list is set again while the editor is open. Rebuilding the rows without regard
        // to it would close the editor or put the old title back over the typed one.
        w.panel->setConversations(rows);
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->text(), QStringLiteral("Тренировки"));

        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(w.log, QStringList{QStringLiteral("rename 11 Тренировки")});
        // No new rows were handed in after the rename, so the title shown here comes from the
        // panel itself and not from an answer by its owner.
        QCOMPARE(w.panel->listView()->model()->index(0, 0).data().toString(), QStringLiteral("Тренировки"));
    }

    void keyboardStaysOnItsConversationWhenTheListMoves()
    {
        PanelWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // From conversation 11 in row 0, two Downs go over 7 to conversation 5 in row 2.
        runSteps(w.panel, w.log, {QStringLiteral("focus:list"), QStringLiteral("Down"), QStringLiteral("Down")});
        // The conversation the keyboard stands on (5) gets a reply and moves to the top.
        QList<ConversationRow> rows = sampleRows();
        // The order becomes 5, 11, 7, 2. A keyboard position kept as a row number would still be
        // row 2 and open 7; kept by id it follows 5 to the top.
        rows.move(2, 0);
        w.panel->setConversations(rows);
        runSteps(w.panel, w.log, {QStringLiteral("Return")});
        QCOMPARE(w.log, QStringList{QStringLiteral("selected 5")});
    }

    // Pairs the two ways to ask for a deletion with the ways to answer. Only "confirm" may leave a
    // line in the log; the other answers expect it empty.
    void deleteAsksFirst_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("expected");

        const QStringList byKey{QStringLiteral("focus:list"), QStringLiteral("Down"), QStringLiteral("Delete")};
        const QStringList byMenu{QStringLiteral("focus:list"), QStringLiteral("Down"), QStringLiteral("menu"),
                                 QStringLiteral("pick:deleteAction")};
        QTest::newRow("Delete key, confirmed")
            << byKey << QStringLiteral("confirm") << QStringList{QStringLiteral("delete 7")};
        QTest::newRow("Delete key, cancelled") << byKey << "cancel" << QStringList{};
        QTest::newRow("Delete key, Escape") << byKey << "escape" << QStringList{};
        QTest::newRow("Delete key, click beside the dialog") << byKey << "scrim" << QStringList{};
        QTest::newRow("menu, confirmed") << byMenu << QStringLiteral("confirm")
                                         << QStringList{QStringLiteral("delete 7")};
        QTest::newRow("menu, cancelled") << byMenu << "cancel" << QStringList{};
        // The panel is deleted while its question is open. The dialog has to go too, without a
        // deletion being reported.
        QTest::newRow("panel gone while asking") << byKey << "gone" << QStringList{};
    }

    void deleteAsksFirst()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, answer);
        QFETCH(QStringList, expected);

        PanelWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        runSteps(w.panel, w.log, steps);
        if (QTest::currentTestFailed())
            return;
        DialogOverlay *dialog = nullptr;
        // The assignment inside the macro is repeated until the overlay appears. The extra
        // parentheses mark it as an assignment on purpose, not a mistyped comparison.
        QTRY_VERIFY((dialog = dialogIn(&w.window)));
        // With the question on screen nothing may have been sent yet, so the key or menu entry
        // alone does not delete.
        QVERIFY(w.log.isEmpty());
        // The question names the conversation.
        const QList<QWidget *> texts = dialog->card()->findChildren<QWidget *>();
        // Reads the generic "text" property, so the test does not depend on the class of the
        // label. Widgets without that property give an empty string and do not match.
        QVERIFY(std::any_of(texts.begin(), texts.end(), [](QWidget *widget) {
            const QVariant text = widget->property("text");
            return text.toString() == tr_("confirmDelete").arg(QStringLiteral("Рецепт борща"));
        }));

        // The delete button's text comes from the conversations group, while the cancel text has
        // no prefix. The click for "scrim" goes to (2, 2) of the overlay, near its corner and away
        // from the card.
        if (answer == QStringLiteral("confirm"))
            QTest::mouseClick(dialogButton(dialog, tr_("delete")), Qt::LeftButton);
        else if (answer == QStringLiteral("cancel"))
            QTest::mouseClick(dialogButton(dialog, t(QStringLiteral("cancel"))), Qt::LeftButton);
        else if (answer == QStringLiteral("escape"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else if (answer == QStringLiteral("scrim"))
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
        else if (answer == QStringLiteral("gone"))
            delete w.panel;
        // In the "gone" case w.panel is dangling from here on, so only the window and the log may
        // still be used.
        QTRY_VERIFY(!dialogIn(&w.window));
        // Gives queued signals a last chance to arrive, so that an unwanted late deletion is in
        // the log before it is compared.
        QCoreApplication::processEvents();
        QCOMPARE(w.log, expected);
    }

    void searchAsksOnceTypingPausesAndDropsLateResults()
    {
        PanelWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        runSteps(w.panel, w.log, {QStringLiteral("focus:search"), QStringLiteral("type:пла")});
        // Three letters were typed and one line is expected: a search per keystroke would also log
        // "search п" and "search пл".
        QTRY_COMPARE(w.log, QStringList{QStringLiteral("search пла")});
        // The results page is up as soon as the search is asked for, before any results were
        // handed in.
        QCOMPARE(w.panel->currentPage(), w.panel->resultsView());

        // The fields are conversation, message, title, fragment and highlights. A highlight is a
        // start and a length: {0, 3} marks the first three letters of the fragment.
        const SearchResultRow row{
            11, 101, QStringLiteral("План тренировок"), QStringLiteral("План на неделю"), {{0, 3}}};
        // Results of a text no longer in the field are late: they are not shown.
        w.panel->setSearchResults(QStringLiteral("пл"), {row, row});
        // The late answer carried two rows and the valid one below carries one, so the counts tell
        // which of the two was taken.
        QCOMPARE(w.panel->resultsView()->model()->rowCount(), 0);
        w.panel->setSearchResults(QStringLiteral("пла"), {row});
        QCOMPARE(w.panel->resultsView()->model()->rowCount(), 1);
        QCOMPARE(w.panel->currentPage(), w.panel->resultsView());

        // An empty answer to the current text is valid, unlike a late one, and leads to the page
        // for no results.
        w.panel->setSearchResults(QStringLiteral("пла"), {});
        QCOMPARE(w.panel->currentPage(), w.panel->noResultsView());

        // Spaces around the text ask for nothing new.
        runSteps(w.panel, w.log, {QStringLiteral("type: ")});
        // That something does not happen can only be checked by waiting a fixed time. 60 ms is
        // three times the panel's delay of 20 ms, so a further search would be logged by then.
        QTest::qWait(60);
        QCOMPARE(w.log, QStringList{QStringLiteral("search пла")});
    }

    void searchResultsActivate_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        QTest::newRow("click on the second") << "click"
                                             << "result 2 202";
        // No result was chosen with the keyboard, so Enter in the field takes the topmost: message
        // 201 in conversation 7.
        QTest::newRow("Enter in the field opens the first") << "enter"
                                                            << "result 7 201";
        // The first Down goes from the field to the first result and the second to the next one,
        // message 202.
        QTest::newRow("Down, Down, Enter") << "keys"
                                           << "result 2 202";
    }

    void searchResultsActivate()
    {
        QFETCH(QString, how);
        QFETCH(QString, expected);

        PanelWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        runSteps(w.panel, w.log,
                 {QStringLiteral("focus:search"), QStringLiteral("type:бор"), QStringLiteral("await:search бор")});
        // The text has to equal the one in the field, or the panel drops the rows. In the first
        // fragment the match starts at 8, after the seven letters of "Сварите" and a space.
        w.panel->setSearchResults(QStringLiteral("бор"),
                                  {{7, 201, QStringLiteral("Рецепт борща"), QStringLiteral("Сварите борщ"), {{8, 3}}},
                                   {2, 202, QString(), QStringLiteral("Борис, добрый день"), {{0, 3}}}});
        ConversationListView *results = w.panel->resultsView();
        QCOMPARE(w.panel->currentPage(), results);
        if (how == QStringLiteral("click")) {
            const QRect second = results->visualRect(results->model()->index(1, 0));
            // The rectangle from visualRect is in viewport coordinates, so the click has to go to
            // the viewport and not to the view itself.
            QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, second.center());
        } else if (how == QStringLiteral("enter")) {
            runSteps(w.panel, w.log, {QStringLiteral("Return")});
        } else {
            runSteps(w.panel, w.log, {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
        }
        // The parentheses keep the comma inside the braces from splitting the macro's arguments.
        QTRY_COMPARE(w.log, (QStringList{QStringLiteral("search бор"), expected}));
    }

    // Highlights are pairs of start and length, counted in characters of the fragment. The last
    // column is where the leftmost mark should begin, also as a character position; the test turns
    // it into pixels.
    void matchesAreHighlightedWhereTheyAre_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<Ranges>("highlights");
        QTest::addColumn<int>("firstStart"); // -1: nothing highlighted

        QTest::newRow("in the middle") << "Рецепт борща на неделю" << Ranges{{7, 5}} << 7;
        QTest::newRow("at the start") << "Борщ со сметаной" << Ranges{{0, 4}} << 0;
        // The ranges are given last one first. The mark to be found is still the one at 0, as the
        // order in the list must not matter.
        QTest::newRow("two, the first counts") << "план и ещё план" << Ranges{{11, 4}, {0, 4}} << 0;
        // The fragment has 22 characters, so of the 100 asked for only the 6 from position 16 on
        // can be marked.
        QTest::newRow("running past the end") << "Рецепт борща на неделю" << Ranges{{16, 100}} << 16;
        QTest::newRow("Latin in another case") << "Plan the PLAN" << Ranges{{9, 4}} << 9;
        // "первая строка" takes 13 characters and the line break is the one at 13, so the match
        // starts at 14. The break keeps its place in the count although it is drawn as a space.
        QTest::newRow("line break inside the fragment") << "первая строка\nборщ" << Ranges{{14, 4}} << 14;
        // Sixty times six characters make 360, so the match starts at 360 of 364, far beyond what
        // the row shows. No mark may then be drawn on the visible part.
        const QString longText = QStringLiteral("слово ").repeated(60) + QStringLiteral("борщ");
        QTest::newRow("a match past the lines shown stays hidden")
            << longText << Ranges{{int(longText.size()) - 4, 4}} << -1;
        // {-5, 3} ends before the text begins and {4, 0} has no length, so neither leaves anything
        // to draw.
        QTest::newRow("empty and before the start") << "Рецепт борща" << Ranges{{-5, 3}, {4, 0}} << -1;
        QTest::newRow("huge numbers") << "Рецепт борща" << Ranges{{INT_MAX, INT_MAX}} << -1;
    }

    void matchesAreHighlightedWhereTheyAre()
    {
        QFETCH(QString, fragment);
        QFETCH(Ranges, highlights);
        QFETCH(int, firstStart);

        PanelWindow w;
        w.window.resize(420, 560);
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // Results are accepted only for the text now in the field, so the same "x" is put in both
        // places. The fragments need not contain it: the marks come from the given ranges alone.
        w.panel->searchField()->setText(QStringLiteral("x"));
        w.panel->setSearchResults(QStringLiteral("x"), {{1, 1, QStringLiteral("Разговор"), fragment, highlights}});
        ConversationListView *results = w.panel->resultsView();
        QCOMPARE(w.panel->currentPage(), results);
        results->clearFocus();

        const QImage shot = w.panel->grab().toImage();
        QRect row = results->visualRect(results->model()->index(0, 0));
        // From viewport to panel coordinates, because the picture is of the panel and the list
        // does not start at its top.
        row.moveTopLeft(results->viewport()->mapTo(w.panel, row.topLeft()));
        const QColor mark = VeskTheme::instance().colors().primaryContainer;
        // The search for the mark's colour covers this row only, scaled to the picture's device
        // pixels, so the same colour elsewhere in the panel cannot be taken for a mark.
        const int found = leftmostOf(
            shot, QRect(row.topLeft() * shot.devicePixelRatio(), row.size() * shot.devicePixelRatio()), mark);
        if (firstStart < 0) {
            QCOMPARE(found, -1);
            return;
        }
        // The mark begins where the text before the match ends.
        const int textLeft = row.left() + ConversationRowLook::kSideInset + ConversationRowLook::kPadding;
        // This has to be the font the row draws its fragment in. With another one the measured
        // widths would no longer match the drawn text.
        const QFontMetrics metrics(VeskTheme::instance().font(TextStyle::bodyMedium));
        // A line break shows as a space: the fragment is one run of text in the row.
        const QString before = fragment.left(firstStart).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // For "Рецепт борща на неделю" with a match at 7, this is the left edge of the text plus
        // the width of "Рецепт " with its space.
        const int expected = textLeft + metrics.horizontalAdvance(before);
        QVERIFY2(found >= 0, "no highlight drawn");
        // Two pixels of play allow for rounding between the measured width and the drawn edge.
        QVERIFY2(
            std::abs(found / int(shot.devicePixelRatio()) - expected) <= 2,
            qPrintable(QStringLiteral("highlight at %1, text before the match ends at %2").arg(found).arg(expected)));
    }

    // Pairs are start and length, and the second column is the length of the fragment. The
    // expected lists are sorted, lie within the fragment, and hold no empty, overlapping or
    // touching ranges.
    void highlightRangesAreMadeSafe_data()
    {
        QTest::addColumn<Ranges>("given");
        QTest::addColumn<int>("length");
        QTest::addColumn<Ranges>("expected");

        QTest::newRow("kept") << Ranges{{2, 3}} << 10 << Ranges{{2, 3}};
        QTest::newRow("sorted") << Ranges{{6, 2}, {1, 2}} << 10 << Ranges{{1, 2}, {6, 2}};
        // {1, 4} covers positions 1 to 4 and {3, 4} covers 3 to 6. Together that is 1 to 6, one
        // range of length 6.
        QTest::newRow("overlapping merged") << Ranges{{1, 4}, {3, 4}} << 10 << Ranges{{1, 6}};
        // The first range ends at 2 and the second begins at 3. With no gap between them they
        // become one range of length 4.
        QTest::newRow("touching merged") << Ranges{{1, 2}, {3, 2}} << 10 << Ranges{{1, 4}};
        QTest::newRow("inside another") << Ranges{{1, 8}, {3, 2}} << 10 << Ranges{{1, 8}};
        // The range would end at 13 but the text ends at 10, so two of its five characters are
        // left.
        QTest::newRow("cut at the end") << Ranges{{8, 5}} << 10 << Ranges{{8, 2}};
        // A range from -2 with length 5 ends at 3. What remains inside the text is {0, 3}: the
        // length shrinks along with the start.
        QTest::newRow("cut at the start") << Ranges{{-2, 5}} << 10 << Ranges{{0, 3}};
        // One range for each reason to drop it: no length, negative length, a start beyond 10, and
        // an end at -7, before the text.
        QTest::newRow("empty, negative, outside") << Ranges{{3, 0}, {4, -2}, {12, 3}, {-9, 2}} << 10 << Ranges{};
        // 1 + INT_MAX does not fit in an int, so the end cannot simply be computed as start plus
        // length. Cut at 10, nine characters remain; the other range starts far outside.
        QTest::newRow("no overflow") << Ranges{{INT_MAX, INT_MAX}, {1, INT_MAX}} << 10 << Ranges{{1, 9}};
        QTest::newRow("empty fragment") << Ranges{{0, 3}} << 0 << Ranges{};
    }

    void highlightRangesAreMadeSafe()
    {
        QFETCH(Ranges, given);
        QFETCH(int, length);
        QFETCH(Ranges, expected);
        QCOMPARE(normalizedHighlights(given, length), expected);
    }

    void datesReadAsTheDayTheyAreOn_data()
    {
        QTest::addColumn<QDateTime>("updated");
        QTest::addColumn<QString>("kind");

        // Noon today as "now", so that no case straddles a change of day.
        const QDateTime now(QDate::currentDate(), QTime(12, 0));
        // Midnight belongs to the day it begins, so 00:00 today is shown as a time.
        QTest::newRow("midnight today") << QDateTime(now.date(), QTime(0, 0)) << "time";
        // What counts is the calendar day, not the hours passed: this is only about twelve hours
        // before noon and still "yesterday".
        QTest::newRow("just before midnight yesterday")
            << QDateTime(now.date().addDays(-1), QTime(23, 59, 59)) << "yesterday";
        QTest::newRow("first second of yesterday") << QDateTime(now.date().addDays(-1), QTime(0, 0)) << "yesterday";
        QTest::newRow("the day before yesterday") << QDateTime(now.date().addDays(-2), QTime(23, 59)) << "date";
        // The same instant as 11:59 local time, given in UTC. It has to be shown as 11:59, so the
        // text cannot be taken from the value as stored.
        QTest::newRow("given in UTC") << now.toUTC().addSecs(-60) << "time";
        // A default QDateTime is invalid. The text for it is empty, not a made-up date.
        QTest::newRow("unknown") << QDateTime() << "none";
    }

    void datesReadAsTheDayTheyAreOn()
    {
        QFETCH(QDateTime, updated);
        QFETCH(QString, kind);
        const QDateTime now(QDate::currentDate(), QTime(12, 0));
        // The expected text is built from local time, so the UTC case is held to the same result
        // as a local one.
        const QDateTime local = updated.toLocalTime();
        QString expected;
        // "none" matches none of the branches and leaves the expected text empty.
        if (kind == QStringLiteral("time"))
            expected = local.time().toString(QStringLiteral("HH:mm"));
        else if (kind == QStringLiteral("yesterday"))
            expected = tr_("yesterday");
        else if (kind == QStringLiteral("date"))
            expected = dateText(local.date());
        // The moment that counts as now is passed in and not read from the clock inside, which
        // lets the test fix it at noon.
        QCOMPARE(conversationDateText(updated, now), expected);
    }
};

// The split around a chat: column or drawer by width, and the ways the drawer closes.
class ConversationSplitTest : public QObject {
    Q_OBJECT

    struct SplitWindow {
        // With the default of 0 for slideMs the tests do not wait for the drawer to slide. Only
        // the "slide" case passes the real duration.
        explicit SplitWindow(int width, int slideMs = 0)
        {
            window.resize(width, 600);
            auto *layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            panel = new VeskConversationPanel(nullptr, 20);
            // The chat: a title bar that holds the toggle, and a prompt that has the focus.
            auto *content = new QWidget;
            auto *column = new QVBoxLayout(content);
            // The split is made before the content's layout is filled, because the toggle placed
            // in the title bar belongs to the split and exists only from here on.
            split = new VeskConversationSplit(panel, content, &window, slideMs);
            column->addWidget(split->drawerToggle(), 0, Qt::AlignLeft);
            prompt = new QTextEdit(content);
            prompt->setObjectName(QStringLiteral("prompt"));
            column->addWidget(prompt, 1);
            layout->addWidget(split);
            record(panel, log);
            panel->setConversations(sampleRows());
            panel->setCurrent(11);
            window.show();
            QApplication::setActiveWindow(&window);
            // Comes after the window is shown and activated. The prompt is where the focus starts,
            // and so the place a closing drawer is expected to give it back to.
            prompt->setFocus();
        }

        QWidget window;
        VeskConversationPanel *panel;
        VeskConversationSplit *split;
        QTextEdit *prompt;
        QStringList log;
    };

private Q_SLOTS:
    void initTestCase()
    {
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
    }

    void cleanup() { QVERIFY2(g_missingTexts.isEmpty(), qPrintable(g_missingTexts.join(QLatin1Char('\n')))); }

    void columnOrDrawerByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("column");
        // The breakpoint itself already counts as wide: at that width there is a column, one pixel
        // less gives the drawer.
        const int at = VeskConversationSplit::kBreakpoint;
        QTest::newRow("at the breakpoint") << at << true;
        QTest::newRow("one below") << at - 1 << false;
        QTest::newRow("wide") << at + 400 << true;
        QTest::newRow("narrow") << 360 << false;
    }

    void columnOrDrawerByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, column);

        SplitWindow w(width);
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // The window's layout has no margins, so the split gets the full width. This makes sure
        // the width under test is really the one the split decides by.
        QCOMPARE(w.split->width(), width);
        QCOMPARE(w.split->isColumn(), column);
        QCOMPARE(w.split->drawerToggle()->isVisible(), !column);
        QCOMPARE(w.panel->isVisible(), column);
        QVERIFY(!w.split->scrim()->isVisible());
        if (column) {
            // As a column the panel keeps its fixed width from the left edge over the full height,
            // and the chat gets the rest up to the right edge.
            QCOMPARE(w.panel->geometry(), QRect(0, 0, VeskConversationSplit::kColumnWidth, w.split->height()));
            QVERIFY(w.split->content()->geometry().left() > w.panel->geometry().right());
            // QRect::right() is left + width - 1, so the last column of a 900 pixel wide split is
            // 899.
            QCOMPARE(w.split->content()->geometry().right(), w.split->width() - 1);
        } else {
            // With the drawer folded away the chat has the whole split; no strip is kept free for
            // the panel.
            QCOMPARE(w.split->content()->geometry(), w.split->rect());
        }

        // Crossing the breakpoint the other way switches, and says so once.
        QSignalSpy switched(w.split, &VeskConversationSplit::columnChanged);
        // A start as a column shrinks to one below the breakpoint, a start as a drawer grows to
        // exactly the breakpoint. The spy was made after the first arrangement, so only this
        // change is counted.
        w.window.resize(column ? VeskConversationSplit::kBreakpoint - 1 : VeskConversationSplit::kBreakpoint, 600);
        QTRY_COMPARE(switched.size(), 1);
        QCOMPARE(w.split->isColumn(), !column);
        QCOMPARE(w.panel->isVisible(), !column);
        QCOMPARE(w.split->drawerToggle()->isVisible(), column);
    }

    // One row for each way to close the drawer, with the complete log it leaves. Closing by
    // Escape, scrim or toggle sends nothing; the others close as a result of the action they log.
    void drawerCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Escape") << "escape" << QStringList{};
        QTest::newRow("click on the scrim") << "scrim" << QStringList{};
        QTest::newRow("the toggle again") << "toggle" << QStringList{};
        QTest::newRow("Enter on a conversation")
            << QStringLiteral("enter") << QStringList{QStringLiteral("selected 7")};
        QTest::newRow("click on a conversation")
            << QStringLiteral("click") << QStringList{QStringLiteral("selected 2")};
        QTest::newRow("a new conversation") << QStringLiteral("new") << QStringList{QStringLiteral("new")};
        QTest::newRow("a search result") << QStringLiteral("result")
                                         << QStringList{QStringLiteral("search бор"), QStringLiteral("result 7 201")};
        // The search line is followed by an empty search from the first Escape. The second Escape
        // closes the drawer and adds no line.
        QTest::newRow("Escape with a search: first the search, then the drawer")
            << QStringLiteral("escape twice") << QStringList{QStringLiteral("search бор"), QStringLiteral("search ")};
        QTest::newRow("sliding") << "slide" << QStringList{};
    }

    void drawerCloses()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, expected);

        // A width of 480 has to lie below the breakpoint, which is checked just below.
        SplitWindow w(480, how == QStringLiteral("slide") ? VeskConversationSplit::kSlideMs : 0);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QVERIFY(!w.split->isColumn());
        // The focus has to be in the prompt before the drawer opens, since the end of the test
        // expects it back there.
        QTRY_VERIFY(w.prompt->hasFocus());

        QTest::mouseClick(w.split->drawerToggle(), Qt::LeftButton);
        // The drawer counts as open at once, also while it is still sliding. Only its position,
        // further down, has to be waited for.
        QVERIFY(w.split->isDrawerOpen());
        QVERIFY(w.split->scrim()->isVisible());
        QVERIFY(w.panel->isVisible());
        // Out over the chat from the left edge, with the chat still showing beside it.
        QTRY_COMPARE(w.panel->geometry().left(), 0);
        QVERIFY(w.panel->geometry().right() < w.split->width() - 1);
        // Opening also moves the focus into the panel; otherwise Escape and the arrow keys would
        // still go to the chat.
        QVERIFY(w.panel->isAncestorOf(QApplication::focusWidget()));

        ConversationListView *list = w.panel->listView();
        if (how == QStringLiteral("escape")) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else if (how == QStringLiteral("scrim")) {
            // The click lands at x = 470 of 480, near the right edge, where the drawer does not
            // reach.
            QTest::mouseClick(w.split->scrim(), Qt::LeftButton, {}, QPoint(w.split->width() - 10, 300));
        } else if (how == QStringLiteral("toggle")) {
            w.split->toggleDrawer();
        } else if (how == QStringLiteral("enter")) {
            QTest::keyClick(list, Qt::Key_Down);
            QTest::keyClick(list, Qt::Key_Return);
        } else if (how == QStringLiteral("click")) {
            // Row 3 is conversation 2, the id expected in the log.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(list->model()->index(3, 0)).center());
        } else if (how == QStringLiteral("new")) {
            QTest::keySequence(QApplication::focusWidget(), QKeySequence::New);
        } else if (how == QStringLiteral("result") || how == QStringLiteral("escape twice")) {
            typeText(w.panel->searchField(), QStringLiteral("бор"));
            QTRY_COMPARE(w.log, QStringList{QStringLiteral("search бор")});
            w.panel->setSearchResults(QStringLiteral("бор"),
                                      {{7, 201, QStringLiteral("Рецепт борща"), QStringLiteral("борщ"), {{0, 3}}}});
            if (how == QStringLiteral("result")) {
                QTest::keyClick(w.panel->searchField(), Qt::Key_Return);
            } else {
                // The first Escape ends the search and leaves the drawer open. The focus is then
                // looked up afresh for the second one, as ending the search may move it.
                QTest::keyClick(w.panel->searchField(), Qt::Key_Escape);
                QVERIFY(w.split->isDrawerOpen());
                QVERIFY(w.panel->searchField()->text().isEmpty());
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            }
        } else if (how == QStringLiteral("slide")) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        }
        // Open turns false at once while the panel may still be sliding out, so its visibility is
        // waited for separately.
        QVERIFY(!w.split->isDrawerOpen());
        QTRY_VERIFY(!w.panel->isVisible());
        QVERIFY(!w.split->scrim()->isVisible());
        // Compared only after the drawer is gone, so a signal sent on closing would be noticed
        // too.
        QCOMPARE(w.log, expected);
        // The person is back where they were before the drawer.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.prompt));
    }

    void keysReachAFoldedPanel()
    {
        SplitWindow w(480);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QTRY_VERIFY(w.prompt->hasFocus());
        QVERIFY(!w.panel->isVisible());

        // The keys go to the prompt while the panel is hidden, so the shortcuts have to work from
        // outside the panel. Find needs the field, and so opens the drawer.
        QTest::keySequence(w.prompt, QKeySequence::Find);
        QVERIFY(w.split->isDrawerOpen());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.panel->searchField()));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(w.prompt->hasFocus());
        // A new conversation needs nothing from the panel, so the signal is sent and the drawer
        // stays closed.
        QTest::keySequence(w.prompt, QKeySequence::New);
        QCOMPARE(w.log, QStringList{QStringLiteral("new")});
        QVERIFY(!w.split->isDrawerOpen());
    }

    void tabStaysInsideAnOpenDrawer()
    {
        SplitWindow w(480);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QTRY_VERIFY(w.prompt->hasFocus());
        w.split->openDrawer();
        QList<QWidget *> visited;
        // Eight Tabs over three stops go round at least twice, so the step from the last widget
        // back to the first is covered. A way out of the drawer would fail the check inside the
        // loop.
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            QVERIFY2(w.panel->isAncestorOf(focus), qPrintable(focus->objectName()));
            if (!visited.contains(focus))
                visited.append(focus);
        }
        // The search, the new button and the list are all reached.
        QCOMPARE(visited.size(), 3);
        // Backwards as well: Shift+Tab must not lead out into the chat.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(w.panel->isAncestorOf(QApplication::focusWidget()));
    }

    void escapeInTheColumnStaysOutOfTheChat()
    {
        // The page around the split, which reads Escape as "stop the reply".
        struct Page : QWidget {
            int escapes = 0;
            // Key events a child leaves unaccepted travel up to its parents. Each Escape that gets
            // as far as the page is counted here, wherever in the split it was pressed.
            void keyPressEvent(QKeyEvent *event) override
            {
                if (event->key() == Qt::Key_Escape)
                    ++escapes;
            }
        };
        SplitWindow w(VeskConversationSplit::kBreakpoint + 100);
        auto *page = new Page;
        // Moves the finished split out of the window and into the page, which makes the page an
        // ancestor of both the panel and the prompt. Without that neither could send it an Escape.
        w.window.layout()->removeWidget(w.split);
        w.split->setParent(page);
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->addWidget(w.split);
        w.window.layout()->addWidget(page);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QTRY_VERIFY(w.split->isColumn());

        // The list and the search field are both tried, as either could let the key through on its
        // own. There is no search to clear, so Escape has nothing to do here and must still be
        // kept in the panel.
        for (QWidget *inPanel :
             {static_cast<QWidget *>(w.panel->listView()), static_cast<QWidget *>(w.panel->searchField())}) {
            inPanel->setFocus(Qt::MouseFocusReason);
            QTRY_VERIFY(inPanel->hasFocus());
            QTest::keyClick(inPanel, Qt::Key_Escape);
        }
        QCOMPARE(page->escapes, 0);

        w.prompt->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(w.prompt->hasFocus());
        // The counter-check: from the prompt Escape does reach the page. A count of zero above
        // therefore means the panel held the key back, not that the page could not get it.
        QTest::keyClick(w.prompt, Qt::Key_Escape);
        QCOMPARE(page->escapes, 1);
    }

    void wideningWithTheDrawerOutMakesItTheColumn()
    {
        SplitWindow w(480);
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.split->openDrawer();
        // Made after the drawer was opened, so it counts only the change caused by widening.
        QSignalSpy drawer(w.split, &VeskConversationSplit::drawerOpenChanged);
        w.window.resize(VeskConversationSplit::kBreakpoint + 100, 600);
        QTRY_VERIFY(w.split->isColumn());
        QCOMPARE(drawer.size(), 1);
        QVERIFY(!w.split->isDrawerOpen());
        QVERIFY(!w.split->scrim()->isVisible());
        // The same panel that was the drawer now stands as the column, at the same place and size
        // as one that started wide.
        QCOMPARE(w.panel->geometry(), QRect(0, 0, VeskConversationSplit::kColumnWidth, w.split->height()));

        // And narrow again: folded away, not left open over the chat.
        w.window.resize(480, 600);
        QTRY_VERIFY(!w.split->isColumn());
        QVERIFY(!w.panel->isVisible());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    g_previousHandler = qInstallMessageHandler(recordMissingTexts);
    // Results are combined with a bitwise or: a failure in the first class survives a pass in the
    // second, and both classes run in any case.
    int status = 0;
    {
        // The scope ends the first test object before the second class starts. Both are gone
        // before the application object, which widgets need as long as they exist.
        ConversationsPanelTest panel;
        status |= QTest::qExec(&panel, argc, argv);
    }
    {
        ConversationSplitTest split;
        status |= QTest::qExec(&split, argc, argv);
    }
    return status;
}

#include "conversations_panel_test.moc"
