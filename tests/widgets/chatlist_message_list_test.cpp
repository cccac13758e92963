// The painted message list, driven as the chat screen drives it and read the
// way a person (mouse, keyboard, clipboard) and a screen reader (the
// accessible tree) meet it.

#include "platform/localization/catalogue.h"
#include "platform/widgets/top_banner.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using vesk::VeskChatMessage;
using vesk::VeskChatMessageList;
using vesk::VeskChatRole;

namespace {

// The three values fill the message's first members in order: role, text, context flag. A test
// that only cares about order or text can leave the flag out and gets a message that is in
// context.
VeskChatMessage user(const QString &text, bool inContext = true)
{
    return {VeskChatRole::user, text, inContext};
}

VeskChatMessage bot(const QString &text, bool inContext = true)
{
    return {VeskChatRole::bot, text, inContext};
}

// A window holding the list, shown, at a size where a few messages fit.
struct Screen {
    // Builds and shows the window before a test touches the list. Item and control rectangles, and
    // so the points clicked by the tests, depend on the list having been laid out at a real size.
    // The window is the list's parent and deletes it.
    explicit Screen(QSize size = QSize(700, 500))
    {
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new VeskChatMessageList(&window);
        layout->addWidget(list);
        window.show();
        // Key handling and focus checks need an active window, which showing it does not ensure
        // under every window system.
        QApplication::setActiveWindow(&window);
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("window not exposed");
    }

    // Asked again at each call, so a test sees the children as they are after the latest edit. Qt
    // keeps the returned interface in its own cache, so callers must not delete it.
    QAccessibleInterface *tree() const { return QAccessible::queryAccessibleInterface(list); }
    QAccessibleInterface *item(int index) const { return tree()->child(index); }
    // Controls are numbered in Tab order: 0 copies, 1 asks for deletion, 2 toggles the context.
    // The tests use these numbers directly, so another order in the list would change what they
    // press.
    QAccessibleInterface *control(int index, int control) const { return item(index)->child(control); }
    // A point of a global accessible rectangle, in the viewport.
    QPoint onViewport(const QRect &global) const { return list->viewport()->mapFromGlobal(global.center()); }

    // Every message as the accessible tree tells it: "author|text".
    QStringList read() const
    {
        QStringList out;
        // The end offset 1 << 30 lies far beyond these texts, so the range covers the whole text
        // without asking for its length first.
        for (int i = 0; i < tree()->childCount(); ++i)
            out << item(i)->text(QAccessible::Name) + QStringLiteral("|") + item(i)->textInterface()->text(0, 1 << 30);
        return out;
    }

    // Held by value, so it goes with the Screen and takes the list along. The raw pointer below
    // must not be used or deleted after that.
    QWidget window;
    VeskChatMessageList *list;
};

// Sends one mouse event straight to the target and returns when it has been handled. It takes the
// held buttons apart from the button that changed, because a drag needs moves where the left
// button is held but none has just changed.
void sendMouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
               Qt::MouseButton button = Qt::LeftButton)
{
    // `button` is what caused the event and `buttons` what is down after it: a press has left in
    // both, a drag move has none and left, a release has left and none.
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Makes a repeatable conversation: the same count gives the same texts and so the same heights.
// The tests that scroll rely on it being far taller than the window.
QList<VeskChatMessage> conversation(int count)
{
    QList<VeskChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        // The number makes each text within one conversation different, so a text is enough to
        // recognise a message after its index has shifted.
        QString text = QStringLiteral("Сообщение %1. ").arg(i);
        // Mixed lengths, so estimated and measured heights differ.
        text += QStringLiteral("Lorem ipsum dolor sit amet, съешь ещё этих мягких булок. ").repeated(1 + (i * 7) % 13);
        // Messages 0, 5, 10 and so on get two more paragraphs, so height comes from line breaks as
        // well as from wrapping. The sentence above is repeated 1 to 13 times: once for message 0,
        // 8 times for message 1, twice for message 2.
        if (i % 5 == 0)
            text += QStringLiteral("\nВторой абзац.\nТретий.");
        // Even indexes are the person's and odd ones the assistant's, so a conversation starts
        // with a question.
        messages << (i % 2 ? bot(text) : user(text));
    }
    return messages;
}

} // namespace

// Each test builds its own Screen, so no messages, selection or scroll position pass from one to
// the next. The clipboard, the catalogue and the theme belong to the whole application; tests that
// read the clipboard therefore clear it or copy to it first.
class ChatMessageListTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other slots. The tests compare literal Russian words such
    // as the author names, so the catalogue has to be loaded before a list is read, and the theme
    // is set before widgets are measured.
    void initTestCase()
    {
        vesk::Catalogue::instance().load();
        vesk::VeskTheme::instance().apply(*qApp);
    }

    void editsReachTheScreenInOrder()
    {
        Screen screen;
        screen.list->resetMessages({user(QStringLiteral("первый")), bot(QStringLiteral("второй"))});
        QCOMPARE(screen.read(), QStringList({QStringLiteral("Вы|первый"), QStringLiteral("Ассистент|второй")}));

        screen.list->insertMessages(0, {bot(QStringLiteral("в начале"))});
        // Index 2 counts the message just put at the start: the list is now "в начале", "первый",
        // "второй", so the pair lands between the last two and keeps its own order.
        screen.list->insertMessages(2, {user(QStringLiteral("в середине")), user(QStringLiteral("ещё"))});
        // An index equal to count() is valid and means after the last message.
        screen.list->insertMessages(screen.list->count(), {bot(QStringLiteral("в конце"))});
        QCOMPARE(screen.read(), QStringList({QStringLiteral("Ассистент|в начале"), QStringLiteral("Вы|первый"),
                                             QStringLiteral("Вы|в середине"), QStringLiteral("Вы|ещё"),
                                             QStringLiteral("Ассистент|второй"), QStringLiteral("Ассистент|в конце")}));

        // Higher index first: taking out "ещё" at 3 leaves index 0 where it was. The six messages
        // become four, and the out of range call after these must not change that.
        screen.list->removeMessage(3);
        screen.list->removeMessage(0);
        screen.list->removeMessage(99); // out of range: nothing
        QCOMPARE(screen.read(), QStringList({QStringLiteral("Вы|первый"), QStringLiteral("Вы|в середине"),
                                             QStringLiteral("Ассистент|второй"), QStringLiteral("Ассистент|в конце")}));
        QCOMPARE(screen.list->count(), 4);

        // The context control names the message's state.
        QCOMPARE(screen.control(2, 2)->text(QAccessible::Name), QStringLiteral("В контексте"));
        // An update replaces the message in place. The text is the same and only the flag differs,
        // so the control's name has to follow the flag alone, in both directions.
        screen.list->updateMessage(2, bot(QStringLiteral("второй"), false));
        QCOMPARE(screen.control(2, 2)->text(QAccessible::Name), QStringLiteral("Вне контекста"));
        screen.list->updateMessage(2, bot(QStringLiteral("второй"), true));
        QCOMPARE(screen.control(2, 2)->text(QAccessible::Name), QStringLiteral("В контексте"));

        // Resetting to nothing must also empty the accessible tree, so a screen reader is not left
        // with messages that are gone.
        screen.list->resetMessages({});
        QCOMPARE(screen.tree()->childCount(), 0);
    }

    // `control` is the child index of the control within its message, and `byKeyboard` chooses how
    // it is first pressed. The rows cover both acting controls both ways.
    void controlsActOnTheirOwnMessage_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("delete, mouse") << 1 << false;
        QTest::newRow("context, mouse") << 2 << false;
        QTest::newRow("delete, keyboard") << 1 << true;
        QTest::newRow("context, keyboard") << 2 << true;
    }

    void controlsActOnTheirOwnMessage()
    {
        QFETCH(int, control);
        QFETCH(bool, byKeyboard);
        Screen screen;
        // Three messages, so that the one acted on has a neighbour on each side. A wrong index
        // would show as 0 or 2 in the signal's argument.
        screen.list->resetMessages(
            {user(QStringLiteral("один")), bot(QStringLiteral("два")), user(QStringLiteral("три"))});
        QSignalSpy deletes(screen.list, &VeskChatMessageList::deleteRequested);
        QSignalSpy toggles(screen.list, &VeskChatMessageList::toggleContextRequested);
        QSignalSpy background(screen.list, &VeskChatMessageList::backgroundPressed);

        if (byKeyboard) {
            // Tab enters the list at the controls of the first message on
            // screen and walks them in order.
            auto *before = new QPushButton(QStringLiteral("до"), &screen.window);
            // The layout only places the button, under the list. Its place in the focus chain,
            // just before the list, comes from setTabOrder below.
            screen.window.layout()->addWidget(before);
            before->show();
            QWidget::setTabOrder(before, screen.list);
            before->setFocus();
            QTest::keyClick(before, Qt::Key_Tab);
            QTRY_VERIFY(screen.list->hasFocus());
            QVERIFY(screen.control(0, 0)->state().focused);
            // Focus starts on control 0 of message 0 and each message has three controls, so 3
            // presses reach control 0 of message 1 and `control` more reach the wanted one: 4
            // presses for delete, 5 for context.
            for (int i = 0; i < 3 + control; ++i)
                QTest::keyClick(screen.list, Qt::Key_Tab);
            QVERIFY(screen.control(1, control)->state().focused);
            QTest::keyClick(screen.list, Qt::Key_Space);
        } else {
            QTest::mouseClick(screen.list->viewport(), Qt::LeftButton, {},
                              screen.onViewport(screen.control(1, control)->rect()));
        }
        // Just the pressed control's signal is emitted, and once. The other staying at zero shows
        // that neither the click nor the Tab walk set it off.
        QCOMPARE(deletes.count(), control == 1 ? 1 : 0);
        QCOMPARE(toggles.count(), control == 2 ? 1 : 0);
        // The signal's first argument is the message's index as qsizetype, the type the value has
        // to be read back as.
        QCOMPARE((control == 1 ? deletes : toggles).first().first().value<qsizetype>(), qsizetype(1));
        QCOMPARE(background.count(), 0);

        // The same control through the screen reader's press action.
        screen.control(2, control)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Message 2 is still there after a delete was requested for message 1: the list only asks,
        // and removal is up to whoever handles the signal.
        QCOMPARE((control == 1 ? deletes : toggles).last().first().value<qsizetype>(), qsizetype(2));

        // A press on a message away from its controls, or below the last
        // message, is a press on the background.
        QTest::mouseClick(screen.list->viewport(), Qt::LeftButton, {}, screen.onViewport(screen.item(0)->rect()));
        // Three one-word messages do not fill a window 500 high, so a point 5 pixels above the
        // viewport's bottom has no message under it.
        QTest::mouseClick(screen.list->viewport(), Qt::LeftButton, {},
                          QPoint(10, screen.list->viewport()->height() - 5));
        QCOMPARE(background.count(), 2);
        // The two are the press by mouse or key and the screen reader's press. Neither background
        // click may add a third.
        QCOMPARE(deletes.count() + toggles.count(), 2);
    }

    void copyPutsTheWholeTextAndConfirms()
    {
        Screen screen;
        // The line break and the asterisks are the point: the clipboard must get the message as it
        // was written, not as it is drawn.
        const QString text = QStringLiteral("Первая строка\nвторая строка с **разметкой**");
        screen.list->resetMessages({user(QStringLiteral("вопрос")), bot(text)});
        // Text left by an earlier test could otherwise pass for a copy made here.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(screen.list->viewport(), Qt::LeftButton, {}, screen.onViewport(screen.control(1, 0)->rect()));
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        vesk::BannerHost *host = vesk::BannerHost::of(screen.list);
        // Checked before the next line follows the pointer; without a banner the test fails here
        // and does not crash.
        QVERIFY(host->current());
        QCOMPARE(host->current()->content(), QStringLiteral("Скопировано в буфер обмена"));
    }

    void streamingReplyIsLastAndHasNoControls()
    {
        Screen screen;
        screen.list->resetMessages({user(QStringLiteral("вопрос"))});
        screen.list->setStreaming(true);
        QVERIFY(screen.list->isStreaming());
        // count() covers stored messages only, while the accessible tree also has the streaming
        // reply as its last child. So the reply's child index equals count(), here 1.
        QCOMPARE(screen.list->count(), 1);
        QCOMPARE(screen.tree()->childCount(), 2);
        QCOMPARE(screen.item(1)->text(QAccessible::Name), QStringLiteral("Ассистент"));
        QCOMPARE(screen.item(1)->childCount(), 0);
        QCOMPARE(screen.item(0)->childCount(), 3);
        // Its empty text still has its header row.
        QVERIFY(screen.item(1)->rect().height() >= 30);

        screen.list->appendStreamed(QStringLiteral("Отв"));
        screen.list->appendStreamed(QStringLiteral("ет"));
        QCOMPARE(screen.list->streamedText(), QStringLiteral("Ответ"));
        // streamedText() holds both pieces at once, but the shown text may follow a little later,
        // so this comparison waits for it.
        QTRY_COMPARE(screen.item(1)->textInterface()->text(0, 100), QStringLiteral("Ответ"));

        // The stored reply has its controls; the streaming view is gone.
        screen.list->setStreaming(false);
        // Streaming is turned off first, so index 1 is free for the stored copy and the reply is
        // not on screen twice.
        screen.list->insertMessages(1, {bot(QStringLiteral("Ответ"))});
        QCOMPARE(screen.tree()->childCount(), 2);
        QCOMPARE(screen.item(1)->childCount(), 3);
        QCOMPARE(screen.list->streamedText(), QString());
        // Updates for a reply that is not streaming are dropped.
        screen.list->appendStreamed(QStringLiteral("лишнее"));
        QCOMPARE(screen.list->streamedText(), QString());
    }

    void appendKeepsWhatIsShownAndReplaceResetsIt()
    {
        Screen screen;
        screen.list->resetMessages({user(QStringLiteral("вопрос"))});
        screen.list->setStreaming(true);
        screen.list->appendStreamed(QStringLiteral("Начало ответа"));
        // "Начало ответа" is 6 + 1 + 6 = 13 characters. Waiting for all of them makes the height
        // taken next that of a finished single line.
        QTRY_COMPARE(screen.item(1)->textInterface()->characterCount(), 13);
        const int oneLine = screen.item(1)->rect().height();

        // A selection in the text already shown survives appends: the text
        // is added after it, never set again.
        QAccessibleTextInterface *text = screen.item(1)->textInterface();
        // Offsets 0 to 6 cover the word "Начало". The same interface is used up to the end of the
        // test, through the appends and the replacement.
        text->setSelection(0, 0, 6);
        for (int i = 0; i < 40; ++i)
            screen.list->appendStreamed(QStringLiteral(" и продолжение"));
        QCOMPARE(screen.list->streamedText(),
                 QStringLiteral("Начало ответа") + QStringLiteral(" и продолжение").repeated(40));
        // Forty appends of 14 characters bring the text to 573, which cannot fit on one line of a
        // 700 pixel window, so growth here shows that the appended text was laid out.
        QTRY_VERIFY(screen.item(1)->rect().height() > oneLine);
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(0, 6));

        // Replace: only its content is shown, and the old selection is gone;
        // an append after it continues the new text.
        screen.list->replaceStreamed(QStringLiteral("Заново"));
        screen.list->appendStreamed(QStringLiteral(" и дальше"));
        QCOMPARE(screen.list->streamedText(), QStringLiteral("Заново и дальше"));
        // The new text has 15 characters and fits on one line, so the item must shrink back to the
        // height measured at the start.
        QTRY_COMPARE(screen.item(1)->rect().height(), oneLine);
        QCOMPARE(text->selectionCount(), 0);
        QCOMPARE(text->text(0, 100), QStringLiteral("Заново и дальше"));
    }

    void mouseSelectionCopiesAndSurvivesStreaming()
    {
        Screen screen;
        screen.list->resetMessages({user(QStringLiteral("Привет, как дела?")), bot(QStringLiteral("Хорошо"))});
        QAccessibleTextInterface *text = screen.item(0)->textInterface();
        QWidget *viewport = screen.list->viewport();

        // Drag from the first letter to the middle of the comma's cell.
        const QPoint from = screen.onViewport(text->characterRect(0)) - QPoint(text->characterRect(0).width() / 2 - 1, 0);
        // Character 6 is the comma after the six letters of "Привет". Half its width added to its
        // centre gives its right edge, so the drag ends after the comma and takes it in.
        const QRect commaRect = text->characterRect(6);
        const QPoint to = screen.onViewport(commaRect) + QPoint(commaRect.width() / 2, 0);
        sendMouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
        // Left is held but is not the button that changed, which is what makes this move a drag.
        sendMouse(viewport, QEvent::MouseMove, to, Qt::LeftButton, Qt::NoButton);
        sendMouse(viewport, QEvent::MouseButtonRelease, to, Qt::NoButton);
        // The key goes to the list and the mouse events to its viewport, as Qt delivers them to a
        // scroll area.
        QTest::keyClick(screen.list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Привет,"));

        // A streaming reply below does not disturb it.
        screen.list->setStreaming(true);
        screen.list->appendStreamed(QStringLiteral("Новый ответ"));
        screen.list->animateToEnd(0);
        // Cleared so that the next comparison can only pass if the selection is still there to be
        // copied again.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(screen.list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Привет,"));

        // Double click takes a word; Ctrl+A the whole message.
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, screen.onViewport(screen.item(1)->textInterface()->characterRect(2)));
        QTest::keyClick(screen.list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Хорошо"));
        // The double click left message 1 as the one being worked in. Putting the cursor into
        // message 0 makes that the message Ctrl+A selects.
        text->setCursorPosition(3);
        QTest::keyClick(screen.list, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(screen.list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Привет, как дела?"));
    }

    void contextMenuInRussianSelectsAndCopies()
    {
        Screen screen;
        const QString text = QStringLiteral("Строка один\nстрока два");
        screen.list->resetMessages({bot(text)});
        QAccessibleTextInterface *access = screen.item(0)->textInterface();
        const QPoint at = screen.onViewport(access->characterRect(3));

        // A context menu event is sent directly, since a simulated right click does not produce
        // one on every platform. The point is over a letter of the message.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, screen.list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(screen.list->viewport(), &event);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        // Qt may mark a keyboard mnemonic with an ampersand in an action's text, so it is stripped
        // before comparing.
        QCOMPARE(actions[0]->text().remove(QLatin1Char('&')), QStringLiteral("Копировать"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Выделить всё"));
        QVERIFY(!actions[0]->isEnabled()); // nothing selected yet
        actions[1]->trigger();
        // The first menu has to be gone before the event is sent again, or the search for the
        // active popup could find it instead of the new one.
        menu->close();

        QApplication::sendEvent(screen.list->viewport(), &event);
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        // The actions are taken from the new menu, because whether copying is enabled reflects the
        // selection when the menu was opened.
        QVERIFY(menu->actions()[0]->isEnabled());
        QGuiApplication::clipboard()->clear();
        menu->actions()[0]->trigger();
        menu->close();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }

    void animateToEndReachesTheEnd()
    {
        Screen screen;
        screen.list->resetMessages(conversation(300));
        QScrollBar *bar = screen.list->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // Starting from the very top makes the animation pass over all 300 messages, most of which
        // have not been on screen yet.
        bar->setValue(0);
        QCOMPARE(bar->value(), 0);

        screen.list->animateToEnd(150);
        // The maximum is read again at each attempt, because it can change as estimated heights
        // give way to measured ones on the way down.
        QTRY_COMPARE(bar->value(), bar->maximum());
        // A late change of height after the animation would move the end away, so the position is
        // checked once more after a pause.
        QTest::qWait(50);
        QCOMPARE(bar->value(), bar->maximum());
        // The last message's bottom is the viewport's bottom.
        const QRect last = screen.item(299)->rect();
        // Accessible rectangles are in global coordinates, so the viewport is turned into the same
        // before the bottoms are compared.
        const QRect viewport(screen.list->viewport()->mapToGlobal(QPoint(0, 0)), screen.list->viewport()->size());
        QCOMPARE(last.bottom(), viewport.bottom());

        // A long reply streamed at the end, then the end again.
        screen.list->setStreaming(true);
        for (int i = 0; i < 200; ++i)
            screen.list->appendStreamed(QStringLiteral("слово%1 ").arg(i));
        screen.list->animateToEnd(100);
        QTRY_COMPARE(bar->value(), bar->maximum());
        // The stored messages take 0 to 299, so the streaming reply is child 300. The window has
        // not moved, and the viewport rectangle from above still holds.
        const QRect reply = screen.item(300)->rect();
        QCOMPARE(reply.bottom(), viewport.bottom());
        // All of it is told; a formatted reply drops the trailing space.
        QCOMPARE(screen.item(300)->textInterface()->text(0, 1 << 30), screen.list->streamedText().trimmed());
    }

    void readingPlaceStaysWhenMessagesComeAndGoAbove()
    {
        Screen screen;
        screen.list->resetMessages(conversation(120));
        QScrollBar *bar = screen.list->verticalScrollBar();
        // Halfway down leaves many messages above and below, so the scroll position is not pinned
        // by either end of the range.
        bar->setValue(bar->maximum() / 2);
        QApplication::processEvents();
        // The message at the top of the view, and where it is on screen.
        const QPoint probe = screen.list->viewport()->mapToGlobal(QPoint(60, 5));
        // childAt takes global coordinates and gives null where there is no child, hence the check
        // before use.
        QAccessibleInterface *read = screen.tree()->childAt(probe.x(), probe.y());
        QVERIFY(read);
        // Text and top edge are saved as values, because the message's index is about to change by
        // 29: thirty inserted above it and one removed.
        const QString readText = read->textInterface()->text(0, 1 << 30);
        const int readTop = read->rect().top();

        QList<VeskChatMessage> above = conversation(30);
        screen.list->insertMessages(0, above);
        // Index 5 is inside the block just inserted, so a removal above the reading place is
        // covered too. Message 0 is still the first of the block for the update that follows.
        screen.list->removeMessage(5);
        above[0].inContext = false;
        screen.list->updateMessage(0, above[0]);
        QApplication::processEvents();
        QAccessibleInterface *after = screen.tree()->childAt(probe.x(), probe.y());
        QVERIFY(after);
        QCOMPARE(after->textInterface()->text(0, 1 << 30), readText);
        // Same text and same top edge: the view must not have moved by even one pixel for the
        // reader.
        QCOMPARE(after->rect().top(), readTop);
    }
};

// Provides main() with a QApplication, which widgets need. The class is declared in a .cpp file,
// so its moc output has to be included after it.
QTEST_MAIN(ChatMessageListTest)
#include "chatlist_message_list_test.moc"
