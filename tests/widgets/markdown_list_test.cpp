// Formatted replies in the painted message list, met the way a person and a
// screen reader meet them: code blocks copied by their own control, links
// opened only on click, and the switch that turns formatting off.

#include "platform/host/host.h"
#include "platform/localization/catalogue.h"
#include "platform/plugins/plugins.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_settings/chat_settings_screen.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QRegularExpression>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

using vesk::VeskChatMessage;
using vesk::VeskChatMessageList;
using vesk::VeskChatRole;
using vesk::VeskChatPreferences;

namespace {

// The first block names a language and the second does not, so the labels of their copy controls
// differ. One link has a web address and the other a script. The final line break counts: copying
// the source and switching formatting off must both give it back.
const QString kReply = QStringLiteral("Два блока:\n"
                                      "```python\n"
                                      "def f(x):\n"
                                      "    return x * 2\n"
                                      "```\n"
                                      "и **ещё** один:\n"
                                      "\n"
                                      "```\n"
                                      "ls -l\n"
                                      "```\n"
                                      "Ссылки: [сайт](https://example.com/a) и [плохая](javascript:alert(1)).\n");

// Clicks, tooltips and character positions need a real layout, so the list sits in a window that
// is actually shown. The window owns the list as its child, so the pointer is valid as long as the
// Screen lives and must not be deleted.
struct Screen {
    Screen()
    {
        window.resize(700, 600);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new VeskChatMessageList(&window);
        layout->addWidget(list);
        window.show();
        QApplication::setActiveWindow(&window);
        // A window that is not exposed only causes a warning; the test goes on, and a later
        // failure can then be read together with this line.
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("window not exposed");
    }
    // Messages are the children of the list's accessible interface, in order from 0.
    QAccessibleInterface *item(int index) const
    {
        return QAccessible::queryAccessibleInterface(list)->child(index);
    }
    // The message's text as read; code frames stand on lines of their own,
    // so blank lines are not counted.
    QString read(int index) const
    {
        return item(index)
            ->textInterface()
            ->text(0, 1 << 30)
            .replace(QRegularExpression(QStringLiteral("\n+")), QStringLiteral("\n"));
    }
    // Accessible rectangles are in screen coordinates, while simulated mouse events are sent to
    // the viewport in its own; the centre keeps the click away from the edges.
    QPoint onViewport(const QRect &global) const { return list->viewport()->mapFromGlobal(global.center()); }
    // Viewport point of the character at `offset` of message `index`.
    QPoint character(int index, int offset) const
    {
        return onViewport(item(index)->textInterface()->characterRect(offset));
    }

    QWidget window;
    VeskChatMessageList *list;
};

} // namespace

class MarkdownListTest : public QObject {
    Q_OBJECT

    QList<QUrl> opened_;

private Q_SLOTS:
    // This runs once before the tests. The catalogue must be loaded because control names are
    // compared as translated text. The handler takes the place of a browser: an opened address
    // lands in opened_, where the tests can count it.
    void initTestCase()
    {
        vesk::Catalogue::instance().load();
        auto *registry = new vesk::host::PluginRegistry(this);
        vesk::host::PluginRegistry::setCurrent(registry);
        auto *opener = new vesk::plugins::UrlOpener(registry);
        opener->setHandler([this](const QUrl &url) {
            opened_ << url;
            return true;
        });
        registry->registrarFor(QStringLiteral("TestBrowser"))
            .addChannel(QString::fromLatin1(vesk::plugins::kUrlOpenerChannel), opener);
    }
    // This runs before each test. The formatting switch is shared by the whole process and one
    // test turns it off, so it is set again here, and addresses left by an earlier test are
    // dropped.
    void init()
    {
        VeskChatPreferences::formattedReplies().set(true);
        opened_.clear();
    }

    void codeBlocksCopyExactlyTheirCode()
    {
        Screen screen;
        screen.list->resetMessages(
            {{VeskChatRole::user, QStringLiteral("вопрос"), true}, {VeskChatRole::bot, kReply, true}});
        // Five children: one copy control for each of the two code blocks and three controls of
        // the message itself. With formatting off only those three remain.
        QAccessibleInterface *reply = screen.item(1);
        // The code blocks' copy controls come first, then the message's own.
        QCOMPARE(reply->childCount(), 5);
        QCOMPARE(reply->child(0)->text(QAccessible::Name), QStringLiteral("Копировать код (python)"));
        QCOMPARE(reply->child(1)->text(QAccessible::Name), QStringLiteral("Копировать код"));
        QCOMPARE(reply->child(2)->text(QAccessible::Name), QStringLiteral("Копировать"));

        // Emptying the clipboard first makes sure that the text found below comes from this click.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(screen.list->viewport(), Qt::LeftButton, {}, screen.onViewport(reply->child(0)->rect()));
        // Fences, language and the final line break are left out, while the indent inside the code
        // is kept.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("def f(x):\n    return x * 2"));

        // The second block is copied through the accessibility action, the way a screen reader
        // would press it, without a mouse position.
        reply->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ls -l"));

        // The message's own copy control still copies the source, as written.
        QTest::mouseClick(screen.list->viewport(), Qt::LeftButton, {}, screen.onViewport(reply->child(2)->rect()));
        QCOMPARE(QGuiApplication::clipboard()->text(), kReply);
    }

    void keyboardReachesCodeCopyControls()
    {
        Screen screen;
        screen.list->resetMessages({{VeskChatRole::bot, kReply, true}});
        screen.list->setFocus(Qt::TabFocusReason);
        // The focus event is also sent by hand, so the list sees it with the Tab reason even if
        // the window was not made active and setFocus() delivers none.
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(screen.list, &in);
        QGuiApplication::clipboard()->clear();
        // Nothing has been moved yet, so Space acts on the control that Tab focus lands on: the
        // first code block's copy control.
        QTest::keyClick(screen.list, Qt::Key_Space);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("def f(x):\n    return x * 2"));
        // Tab goes on to the next control inside the same message instead of leaving the list.
        QTest::keyClick(screen.list, Qt::Key_Tab);
        QTest::keyClick(screen.list, Qt::Key_Space);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ls -l"));
    }

    void screenReaderReadsTheFormattedTextInOrder()
    {
        Screen screen;
        screen.list->resetMessages({{VeskChatRole::bot, kReply, true}});
        // Fences, the language name, the bold marks and both link targets are absent from what is
        // read, and the code stands between the paragraphs where it was written.
        QCOMPARE(screen.read(0), QStringLiteral("Два блока:\ndef f(x):\n    return x * 2\nи ещё один:\nls -l\n"
                                                "Ссылки: сайт и плохая."));
    }

    void linksOpenOnlyOnClickAndOnlyTheSafeOnes()
    {
        Screen screen;
        screen.list->resetMessages({{VeskChatRole::bot, kReply, true}});
        // The raw text is used instead of read(), because read() merges line breaks and the
        // offsets found in it would no longer fit characterRect().
        const QString read = screen.item(0)->textInterface()->text(0, 1 << 30);
        // Adding 1 aims at the second character of the word, inside the link and not at its
        // border.
        const QPoint good = screen.character(0, int(read.indexOf(QStringLiteral("сайт"))) + 1);
        const QPoint bad = screen.character(0, int(read.indexOf(QStringLiteral("плохая"))) + 1);

        // Hovering shows the target and opens nothing.
        QTest::mouseMove(screen.list->viewport(), good);
        // A tooltip appears only after a delay, so the check is repeated until it is visible or
        // time runs out.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("https://example.com/a"));
        QVERIFY(opened_.isEmpty());

        QTest::mouseClick(screen.list->viewport(), Qt::LeftButton, {}, good);
        QCOMPARE(opened_, QList<QUrl>{QUrl(QStringLiteral("https://example.com/a"))});
        QTest::mouseClick(screen.list->viewport(), Qt::LeftButton, {}, bad);
        // The count is still 1 from the good link, so the second click opened nothing.
        QCOMPARE(opened_.size(), 1);
    }

    void switchOffShowsThePlainText()
    {
        Screen screen;
        screen.list->resetMessages(
            {{VeskChatRole::bot, kReply, true}, {VeskChatRole::user, QStringLiteral("**как есть**"), true}});
        QVERIFY(!screen.item(0)->textInterface()->text(0, 1 << 30).contains(QStringLiteral("**")));
        // The user's message keeps its asterisks even with formatting on; only the bot's replies
        // are formatted.
        QCOMPARE(screen.item(1)->textInterface()->text(0, 1 << 30), QStringLiteral("**как есть**"));

        // Turned off on the settings page: at once, for the list already shown.
        vesk::VeskChatSettings settings(vesk::VeskOpenAiChatOptions{});
        QAbstractButton *toggle = settings.formattedRepliesSwitch();
        QVERIFY(toggle->isChecked());
        // Nothing is passed from the settings page to the list here, and the messages are not set
        // again: the list has to notice the changed preference by itself.
        toggle->click();
        QVERIFY(!VeskChatPreferences::formattedReplies().value());
        QCOMPARE(screen.item(0)->textInterface()->text(0, 1 << 30), kReply);
        // The two code copy controls go away with the formatted blocks, leaving the message's own
        // three.
        QCOMPARE(screen.item(0)->childCount(), 3);

        toggle->click();
        QVERIFY(!screen.item(0)->textInterface()->text(0, 1 << 30).contains(QStringLiteral("**")));
    }

    void streamingCodeBlockShowsAsCodeInProgress()
    {
        Screen screen;
        screen.list->setStreaming(true);
        // The fence is still open at the end of this piece, yet its marker and "js" must already
        // be missing from what is read.
        screen.list->appendStreamed(QStringLiteral("Вот:\n```js\nlet a = 1;\n"));
        screen.list->animateToEnd(0);
        QCOMPARE(screen.read(0), QStringLiteral("Вот:\nlet a = 1;\n"));
        // The second piece continues the open block before closing it, so "let b" has to join the
        // same code and "Готово." has to fall outside it.
        screen.list->appendStreamed(QStringLiteral("let b = 2;\n```\nГотово."));
        screen.list->animateToEnd(0);
        QCOMPARE(screen.read(0), QStringLiteral("Вот:\nlet a = 1;\nlet b = 2;\nГотово."));
        // No controls while it streams.
        QCOMPARE(screen.item(0)->childCount(), 0);
    }
};

QTEST_MAIN(MarkdownListTest)
#include "markdown_list_test.moc"
