// What a reply cost and what a failure leaves behind, on the chat page's real
// widgets against a loopback chat endpoint: the charge beside the reply and
// the conversation's total in its row; the "payment needed" line that asks
// for the account again and goes once the account allows chatting; the raw
// lines of a failure folded under one line, unfolded and copied on demand,
// and left out of exports unless asked for.

#include "chat_page_window.h"
#include "chat_stream_stub.h"
#include "platform/localization/catalogue.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/models/conversation_library.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/chat_failure_bar.h"
#include "vesk_gpt_app/widgets/conversation_panel.h"
#include "vesk_gpt_app/widgets/conversation_views.h"
#include "vesk_gpt_app/widgets/promt_field.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace vesk;
using vesk::testing::ChatStreamStub;

namespace {

// Plays exchanges on the chat page and checks what a reply's cost or a failure leaves in the
// widgets, the library and the exports. Page tests send a prompt to a stub endpoint, answer it
// with a reply or an error status, then feed in an account reading or record. A charge is the fall
// between two balances, so an opening balance is recorded before the first prompt and a reading
// follows once the reply has ended. The folding, file name and folder tests call their widget or
// function directly, without a page.
QString tr_(const char *key) { return t(QString::fromUtf8(key)); }

// A negative count gives a moment in the past, which is how a plan that has ended is made.
DateTimeUs utcDaysFromNow(int days) { return DateTimeUs{QDateTime::currentDateTimeUtc().addDays(days), 0}; }

// Varies just the balance and the days left, the two values the payment line is tested against.
// Two calls with equal arguments still differ in their end time, because the clock is read anew.
VeskAccountBalance account(double balance, int daysLeft = 10)
{
    return VeskAccountBalance{balance, utcDaysFromNow(daysLeft), QStringLiteral("Старт"), std::optional<double>(0.23)};
}

// One chat page in a window, against the stub endpoint.
struct Page : vesk::testing::ChatPageWindow {
    // Conversations are kept between the tests of this run: each starts its own.
    void fresh() const
    {
        // The library is reached through the chat, so the chat has to be there first.
        QTRY_VERIFY(chat() && chat()->isLoaded());
        chat()->library()->startNew();
    }
    // A reference into the app state, so what a test records here is what the page's own charges
    // are worked out from.
    ReplyCharges &ledger() const { return app->state()->replyCharges(); }
    void send(const QString &text) const
    {
        // Waits for the prompt field as well, since it is used at once. The function returns
        // without waiting for the request to arrive; the caller does that before answering.
        QTRY_VERIFY(chat() && chat()->isLoaded() && chat()->promptField());
        QTextEdit *edit = chat()->promptField()->edit();
        edit->setFocus();
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(edit, &event);
        QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
    }
    // The `request`th request is answered with a whole reply.
    void reply(qsizetype request, const QString &text)
    {
        // `request` counts from 1 and covers what the stub has received since the page was made:
        // the second prompt's reply passes 2.
        QTRY_COMPARE(stub.requests().size(), request);
        stub.head();
        stub.update("append", text);
        stub.end();
        // The prompt is enabled again once the reply is over, so a reading taken after this call
        // comes after the whole exchange.
        QTRY_VERIFY(chat()->isPromptEnabled());
    }
    // The shell reads the account, as its feed does.
    void reading(double balance) const { ledger().readingTaken(ledger().readingStarted(), balance); }
    QAccessibleInterface *item(int index) const
    {
        // Accessible children follow the message order: after one exchange, 0 is the prompt and 1
        // the reply.
        return QAccessible::queryAccessibleInterface(chat()->messageList())->child(index);
    }
    QString rowTip() const
    {
        QAbstractItemModel *model = chat()->conversationPanel()->listView()->model();
        // Reads the first row, so the conversation under test has to be at the top; fresh() starts
        // a new one for that.
        return model->index(0, 0).data(Qt::ToolTipRole).toString();
    }
    // An empty value means that no total is known, which is not the same as a total of zero.
    // front() needs at least one conversation.
    std::optional<double> spent() const { return chat()->library()->conversations().front().spent; }
};

} // namespace

class PaidChargesWidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
    }

    void replyShowsItsChargeAndTheRowItsTotal()
    {
        Page page;
        page.fresh();
        // The balance to count from. Without it the first reading would have nothing to be
        // compared with.
        page.ledger().recordHanded(30.0);

        page.send(QStringLiteral("Первый вопрос"));
        page.reply(1, QStringLiteral("Первый ответ"));
        page.reading(29.88);
        // 30.0 - 29.88 = 0.12. Optionals are compared with ==, so the charge has to come out as
        // exactly 0.12, with no floating-point remainder of the subtraction.
        QCOMPARE(page.chat()->chat().messages().last().charge, std::optional<double>(0.12));
        QCOMPARE(page.item(1)->text(QAccessible::Name), tr_("assitant") + QStringLiteral(", 0,12\u00a0₽"));
        QCOMPARE(page.spent(), std::optional<double>(0.12));
        // Other text may stand before the total in the tip, so just its end is compared.
        QVERIFY2(page.rowTip().endsWith(tr_("conversations.spent").arg(QStringLiteral("0,12\u00a0₽"))),
                 qPrintable(page.rowTip()));

        // The second reply adds to the total; the prompt carries no charge.
        page.send(QStringLiteral("Второй вопрос"));
        page.reply(2, QStringLiteral("Второй ответ"));
        page.reading(29.5);
        // Messages alternate, so 2 is the second prompt and 3 its reply.
        QCOMPARE(page.chat()->chat().messages().at(2).charge, std::optional<double>());
        // Counted from the previous reading, not from the opening balance: 29.88 - 29.5 = 0.38.
        // The total is then 0.12 + 0.38 = 0.50.
        QCOMPARE(page.chat()->chat().messages().at(3).charge, std::optional<double>(0.38));
        QCOMPARE(page.spent(), std::optional<double>(0.5));
        QVERIFY(page.rowTip().endsWith(tr_("conversations.spent").arg(QStringLiteral("0,50\u00a0₽"))));

        // The row's menu tells the same total.
        VeskConversationPanel *panel = page.chat()->conversationPanel();
        // The menu is opened for the row's key before its action is read, as the total belongs to
        // that conversation.
        panel->showRowMenu(page.chat()->library()->currentKey(), QPoint(10, 10));
        QVERIFY(panel->spentAction()->isVisible());
        QCOMPARE(panel->spentAction()->text(), tr_("conversations.spent").arg(QStringLiteral("0,50\u00a0₽")));
        // An open popup would hang over whatever runs next.
        panel->rowMenu()->hide();
    }

    // Where the reading cannot be taken apart, nothing is shown and no total made.
    void doubtfulReadingsShowNothing_data()
    {
        QTest::addColumn<int>("what");
        QTest::newRow("a top-up between") << 0;
        QTest::newRow("the reading failed") << 1;
        QTest::newRow("the balance did not move") << 2;
    }

    void doubtfulReadingsShowNothing()
    {
        QFETCH(int, what);
        Page page;
        page.fresh();
        page.ledger().recordHanded(30.0);
        page.send(QStringLiteral("Вопрос"));
        page.reply(1, QStringLiteral("Ответ"));
        // Marks the start of a reading; the value is handed back when the reading ends, so a
        // change that falls in between can be told apart.
        const ReplyCharges::Reading reading = page.ledger().readingStarted();
        if (what == 0) {
            // The top-up lands while the reading is under way. The balance rises from 30.0 to
            // 129.9, and a rise that mixes a top-up with a charge cannot be split into the two.
            page.ledger().outsideChange();
            page.ledger().readingTaken(reading, 129.9);
        } else if (what == 1) {
            page.ledger().readingFailed(reading);
        } else {
            // The fall is 0, which has to end as no charge at all and not as a charge of 0,00.
            page.ledger().readingTaken(reading, 30.0);
        }
        QCOMPARE(page.chat()->chat().messages().last().charge, std::optional<double>());
        QCOMPARE(page.item(1)->text(QAccessible::Name), tr_("assitant"));
        QCOMPARE(page.spent(), std::optional<double>());
        // A currency sign anywhere in the tip would mean that a total was shown after all.
        QVERIFY(!page.rowTip().contains(QStringLiteral("₽")));
    }

    // After a refusal for money the chat asks for the account again; its line
    // stays while the account still refuses, and goes once it allows chatting.
    void paymentLineFollowsTheAccount_data()
    {
        QTest::addColumn<double>("balance");
        QTest::addColumn<int>("daysLeft");
        QTest::addColumn<bool>("cleared");
        // Money and days are left, yet the line stays: the server refused under this very record,
        // so seeing it again proves nothing new.
        QTest::newRow("the same record as at the refusal") << 5.0 << 10 << false;
        QTest::newRow("read again: nothing left") << 0.0 << 10 << false;
        QTest::newRow("read again: below zero") << -0.4 << 10 << false;
        // Money alone is not enough, because the end date is already past.
        QTest::newRow("topped up, but the plan has ended") << 100.0 << -1 << false;
        QTest::newRow("topped up") << 100.0 << 10 << true;
        // The balance is unchanged and just the end date moved, which is enough to make it a
        // different record that allows chatting.
        QTest::newRow("a new plan, money left") << 5.0 << 30 << true;
    }

    void paymentLineFollowsTheAccount()
    {
        QFETCH(double, balance);
        QFETCH(int, daysLeft);
        QFETCH(bool, cleared);
        Page page;
        QTRY_VERIFY(page.chat() && page.chat()->isLoaded());
        const VeskAccountBalance before = account(5.0, 10);
        page.app->state()->balance().set(before);
        // Attached after the first record is set and before the prompt goes out, so it counts what
        // the refusal causes.
        QSignalSpy refresh(page.app->state(), &VeskRootAppState::balanceRefreshRequested);

        page.send(QStringLiteral("Ответь"));
        QTRY_COMPARE(page.stub.requests().size(), 1);
        page.stub.status(402, R"({"error":"subscription_expired","message":"Plan expired"})");
        VeskChatFailureBar *bar = page.chat()->failureBar();
        QTRY_VERIFY(bar->isVisible());
        // One refusal asks once; the line is already visible at this point, so the request for a
        // reading must have gone out by then.
        QCOMPARE(refresh.size(), 1);

        // The first row has to reuse the stored record. Building it again would give a slightly
        // later end time, and it would pass for a new account.
        const VeskAccountBalance after = balance == 5.0 && daysLeft == 10 ? before : account(balance, daysLeft);
        // The account is unknown for a moment before the record arrives. That gap must not clear
        // the line either, or the rows that expect it to stay would fail.
        page.app->state()->balance().set(std::nullopt);
        page.app->state()->balance().set(after);
        QCOMPARE(bar->isVisible(), !cleared);
    }

    void otherFailuresDoNotAskForTheAccount()
    {
        Page page;
        QSignalSpy refresh(page.app->state(), &VeskRootAppState::balanceRefreshRequested);
        page.send(QStringLiteral("Ответь"));
        QTRY_COMPARE(page.stub.requests().size(), 1);
        page.stub.status(503, "{}");
        QTRY_VERIFY(page.chat()->failureBar()->isVisible());
        // Asking for the account belongs to the refusal for money; a busy server says nothing
        // about the balance.
        QCOMPARE(refresh.size(), 0);
        // And a line that is not about money stays, whatever the account says.
        page.app->state()->balance().set(account(100.0));
        QVERIFY(page.chat()->failureBar()->isVisible());
    }

    // The raw lines of a failure: folded under one line, unfolded on demand,
    // copied whole. What only looks like one stays a message.
    void failureDetailsFold_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inContext");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("folded");
        const QString error = QStringLiteral(
            "ERROR: HTTP 402 from http://127.0.0.1:8080/gpts/chat: {\"error\":\"subscription_expired\"}");
        const QString trace = QStringLiteral("Trace: NetworkError while streaming the reply, after 3 update(s)");
        // Role and state travel through the table as ints and are cast back when the message is
        // built.
        const int bot = int(VeskChatRole::bot);
        const int failed = int(VeskMessageState::failed);
        const int complete = int(VeskMessageState::complete);
        QTest::newRow("raw line of a refused request") << bot << error << false << failed << true;
        QTest::newRow("trace of a broken stream") << bot << trace << false << failed << true;
        // The state is complete here and the line still folds, so folding cannot depend on the
        // failed state.
        QTest::newRow("kept so by an older version") << bot << error << false << complete << true;
        // Same text and role as the row above; being in context is what keeps it a message.
        QTest::newRow("a reply that starts with the word") << bot << error << true << complete << false;
        // The opposite case: failed and out of context, but without a raw line's opening words, so
        // what arrived of the reply stays readable.
        QTest::newRow("a failed reply's own text") << bot << QStringLiteral("Начало ответа") << false << failed << false;
        QTest::newRow("the person's prompt") << int(VeskChatRole::user) << error << true << complete << false;
    }

    void failureDetailsFold()
    {
        QFETCH(int, role);
        QFETCH(QString, text);
        QFETCH(bool, inContext);
        QFETCH(int, state);
        QFETCH(bool, folded);
        QWidget window;
        window.resize(700, 500);
        auto *layout = new QVBoxLayout(&window);
        auto *list = new VeskChatMessageList(&window);
        layout->addWidget(list);
        window.show();
        // The test measures heights and clicks at real positions, so the window has to be on
        // screen and laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        VeskChatMessage message{VeskChatRole(role), text, inContext, VeskMessageState(state)};
        // The ordinary reply at index 0 is the yardstick for the folded height.
        list->resetMessages({VeskChatMessage{VeskChatRole::bot, QStringLiteral("Обычный ответ"), true}, message});
        QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(list);
        QAccessibleInterface *normal = tree->child(0);
        QAccessibleInterface *item = tree->child(1);

        if (!folded) {
            // An ordinary message has three controls and a folded one has one, so the count tells
            // the two apart.
            QCOMPARE(item->childCount(), 3);
            QVERIFY(item->text(QAccessible::Name) != tr_("paid.details.title"));
            return;
        }
        // Folded: one line, lower than a one-line message, and one control.
        QCOMPARE(item->text(QAccessible::Name), tr_("paid.details.title"));
        QCOMPARE(item->childCount(), 1);
        QCOMPARE(item->child(0)->text(QAccessible::Name), tr_("paid.details.show"));
        const int foldedHeight = item->rect().height();
        // Doubling the folded height avoids a division: it may be at most half of the ordinary
        // message's.
        QVERIFY2(foldedHeight * 2 <= normal->rect().height(),
                 qPrintable(QStringLiteral("%1 vs %2").arg(foldedHeight).arg(normal->rect().height())));

        // Unfolded by the mouse: the text, and copy and delete beside it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->viewport()->mapFromGlobal(item->child(0)->rect().center()));
        // Unfolding adds controls after the toggle, which keeps index 0; copy comes next at 1.
        QCOMPARE(item->childCount(), 3);
        QCOMPARE(item->child(0)->text(QAccessible::Name), tr_("paid.details.hide"));
        QVERIFY(item->rect().height() > foldedHeight);
        // The end position lies far beyond the text, so this reads the whole of it.
        QCOMPARE(item->textInterface()->text(0, 1 << 30), text);
        // Emptied first, so that text left from earlier cannot make the next check pass.
        QGuiApplication::clipboard()->clear();
        item->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(QGuiApplication::clipboard()->text(), text);

        // Folded again by the screen reader's press.
        item->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(item->childCount(), 1);
        // Folding again has to give back exactly the first height, with nothing left over from the
        // unfolded layout.
        QCOMPARE(item->rect().height(), foldedHeight);
    }

    void exportsLeaveFailureDetailsOutUnlessAsked()
    {
        Page page;
        page.fresh();
        page.send(QStringLiteral("Вопрос"));
        QTRY_COMPARE(page.stub.requests().size(), 1);
        page.stub.status(503, R"({"error":"busy"})");
        QTRY_VERIFY(page.chat()->failureBar()->isVisible());
        ConversationLibrary *library = page.chat()->library();
        const qint64 key = library->currentKey();

        const QString plain = library->exportMarkdown(key);
        // Shows that the export has content, so the missing error line below is not just the
        // result of an empty text.
        QVERIFY(plain.contains(QStringLiteral("Вопрос")));
        QVERIFY2(!plain.contains(QStringLiteral("ERROR: ")), qPrintable(plain));
        // The second argument asks for the failure details; left out, it means no.
        QVERIFY(library->exportMarkdown(key, true).contains(QStringLiteral("ERROR: HTTP 503")));

        const QJsonObject json = QJsonDocument::fromJson(library->exportJson(key)).object();
        // Looks at the start of a message's text, where a raw failure line has its marker.
        for (const QJsonValue &message : json.value(QStringLiteral("messages")).toArray())
            QVERIFY(!message.toObject().value(QStringLiteral("text")).toString().startsWith(QStringLiteral("ERROR: ")));
        QVERIFY(QString::fromUtf8(library->exportJson(key, true)).contains(QStringLiteral("ERROR: HTTP 503")));
        // The conversation's start, not an empty text.
        const QDateTime created =
            QDateTime::fromString(json.value(QStringLiteral("created")).toString(), Qt::ISODateWithMs);
        QVERIFY2(created.isValid(), qPrintable(json.value(QStringLiteral("created")).toString()));
        // An hour either way leaves room for a slow run and still catches a wrong time zone or a
        // default date.
        QVERIFY(qAbs(created.secsTo(QDateTime::currentDateTimeUtc())) < 3600);

        // The menu's switch asks for them; off by default.
        VeskConversationPanel *panel = page.chat()->conversationPanel();
        QList<bool> exports;
        // Keeps just the flag from the signal; the number of entries shows how many exports were
        // asked for.
        connect(panel, &VeskConversationPanel::exportRequested, this,
                [&exports](qint64, ExportFormat, bool withFailureDetails) { exports.append(withFailureDetails); });
        QVERIFY(!panel->failureDetailsAction()->isChecked());
        panel->showRowMenu(key, QPoint(10, 10));
        panel->rowMenu()->findChild<QAction *>(QStringLiteral("exportJsonAction"))->trigger();
        QTRY_COMPARE(exports.size(), 1);
        QCOMPARE(exports.last(), false);
        // Set before the menu is opened again, so the choice also has to survive that reopening.
        panel->failureDetailsAction()->setChecked(true);
        panel->showRowMenu(key, QPoint(10, 10));
        panel->rowMenu()->findChild<QAction *>(QStringLiteral("exportMarkdownAction"))->trigger();
        QTRY_COMPARE(exports.size(), 2);
        QCOMPARE(exports.last(), true);
        panel->rowMenu()->hide();
    }

    void exportFileName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<QString>("name");
        // The title's own full stop goes before the ending is added; otherwise the name would be
        // "Привет..md".
        QTest::newRow("a title that ends a sentence") << QStringLiteral("Привет.") << true << QStringLiteral("Привет.md");
        QTest::newRow("a shortened title") << QStringLiteral("Расскажи про…") << false
                                           << QStringLiteral("Расскажи про.json");
        // Dots and spaces are stripped from both ends in any mixture, not just one kind after the
        // other.
        QTest::newRow("dots and spaces around") << QStringLiteral(" ..Тема . ") << true << QStringLiteral("Тема.md");
        // A character that cannot stand in a file name becomes one underscore, so the length is
        // kept.
        QTest::newRow("path characters") << QStringLiteral("a/b:c*d") << true << QStringLiteral("a_b_c_d.md");
        // Stripping leaves nothing here, so the name falls back to the untitled text, as it does
        // with no title.
        QTest::newRow("only dots") << QStringLiteral("...") << true << tr_("conversations.untitled") + QStringLiteral(".md");
        QTest::newRow("no title") << QString() << false << tr_("conversations.untitled") + QStringLiteral(".json");
    }

    void exportFileName()
    {
        QFETCH(QString, title);
        QFETCH(bool, markdown);
        QFETCH(QString, name);
        QCOMPARE(VeskChatScreen::exportFileName(title, markdown), name);
    }

    void exportOpensInTheDocumentsFolder()
    {
        // A home of its own, whatever runs this test.
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // Qt works out the documents folder from these two variables. The second matters because a
        // user's own directory settings could point the folder somewhere outside the temporary
        // home.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Asked before the folder exists and again after it is made, to get both answers under the
        // same home.
        const QString none = VeskChatScreen::exportFolder();
        QVERIFY(QDir().mkpath(documents));
        const QString made = VeskChatScreen::exportFolder();
        // Put back before the checks below, because a failing check leaves the function at once
        // and the variables belong to the whole process.
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        // Confirms that the temporary home was really in use; otherwise the two results would
        // describe the real one.
        QVERIFY(documents.startsWith(home.path()));
        // None yet: home, never the folder the app was started in.
        QCOMPARE(none, home.path());
        QCOMPARE(made, documents);
    }
};

QTEST_MAIN(PaidChargesWidgetsTest)
#include "paid_charges_widgets_test.moc"
