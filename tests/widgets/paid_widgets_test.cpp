// What the chat does about money and failures, through real widgets: the
// prompt field sends on Ctrl+Enter but never over an open composition; the
// failure line shows the catalogue's words and the controls that help; the
// balance badge warns when the plan has run out or the money is short; and
// on the chat page a refused request brings the line, "repeat" sends the
// same prompt again, and "go to billing" asks the shell for the billing page.

#include "chat_page_window.h"
#include "chat_stream_stub.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/style.h"
#include "vesk_app_utils/core/date_text.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/balance_badge.h"
#include "vesk_gpt_app/widgets/chat_failure_bar.h"
#include "vesk_gpt_app/widgets/promt_field.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>
#include <QVBoxLayout>

using namespace vesk;
using vesk::testing::ChatStreamStub;

// Data tables keep their cells as meta-type values, so both enum types used as columns below are
// declared here for addColumn and QFETCH.
Q_DECLARE_METATYPE(ChatFailureKind)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// Expected texts are looked up in the catalogue by key rather than written out, so a change of
// wording there does not break these tests.
QString tr_(const char *key) { return t(QString::fromUtf8(key)); }

// Reads the role name the label keeps as a property. Comparing names with role() below keeps the
// colour checks independent of the theme's actual colours.
QString textColorOf(const QLabel *label) { return label->property(style::kTextColor).toString(); }
QString role(ColorRole r) { return QString(colorRoleName(r)); }

// A negative count gives a moment already past, which is how the expired rows are made: -3 is
// three days ago.
DateTimeUs utcDaysFromNow(int days) { return DateTimeUs{QDateTime::currentDateTimeUtc().addDays(days), 0}; }

// One chat page in a window, against the stub endpoint.
struct Page : vesk::testing::ChatPageWindow {
    // Goes through chat(), so it may be called only once the chat screen exists; sendByKeyboard()
    // waits for that first.
    VeskChatFailureBar *bar() const { return chat()->failureBar(); }
    // Types the prompt and sends it with the keyboard.
    void sendByKeyboard(const QString &text) const
    {
        // The chat screen loads through the event loop, hence the wait. A time-out returns from
        // this helper alone, and the calling test then goes on to its own wait for the request.
        QTRY_VERIFY(chat() && chat()->isLoaded() && chat()->promptField());
        QTextEdit *edit = chat()->promptField()->edit();
        edit->setFocus();
        commit(edit, text);
        QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
    }
    // Cyrillic arrives the way a keyboard layout's input method commits it
    // (key clicks know only Latin-1).
    static void commit(QTextEdit *edit, const QString &text)
    {
        // The event carries a commit string and an empty preedit, so the text enters the document
        // at once and no composition stays open that would hold back the Ctrl+Enter after it.
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(edit, &event);
    }
    QString lastPrompt() const
    {
        // The newest request carries a list of messages, and the prompt just sent is its last one.
        // At least one request must have arrived, so callers wait for the request count first.
        const auto messages = stub.requests().last().json()["data"]["messages"];
        return QString::fromStdString(messages.back()["content"].get<std::string>());
    }
};

} // namespace

// Qt Test runs each private slot as a test, apart from initTestCase, which runs once at the start,
// and the slots ending in _data, which fill the table for the test of the same name. That test
// then runs once per row.
class PaidWidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Both steps come before any test because the widgets are built under this theme and the
        // expected texts are read from the loaded catalogue.
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
    }

    // Which keys send and which edit, with the text the field holds after.
    void promptFieldKeys_data()
    {
        // The key travels as a plain int and is cast back to Qt::Key when it is pressed. "sends"
        // is the exact number of calls expected, so a double send fails as well.
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("sends");
        QTest::addColumn<bool>("lineAdded");
        const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("Enter adds a line") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 0 << true;
        // The keypad's Enter is a different key code and brings KeypadModifier with it, so the
        // field has to treat that modifier as no modifier at all, both here and together with
        // Ctrl.
        QTest::newRow("keypad Enter adds a line")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 0 << true;
        QTest::newRow("Ctrl+Enter sends") << int(Qt::Key_Return) << ctrl << 1 << false;
        QTest::newRow("Ctrl+keypad Enter sends")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::KeypadModifier) << 1 << false;
        QTest::newRow("Shift+Enter breaks the line")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0 << true;
        // The one row where nothing happens: Shift cancels the sending, yet Ctrl keeps the key
        // from adding a line, so the text must stay as it was.
        QTest::newRow("Ctrl+Shift+Enter does not send")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << 0 << false;
    }
    void promptFieldKeys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, sends);
        QFETCH(bool, lineAdded);
        // The field works on a document it is handed, so the document is declared first and
        // outlives the field when the locals are destroyed in reverse order.
        QTextDocument text;
        text.setPlainText(QStringLiteral("Привет"));
        int sent = 0;
        VeskPromtField field(&text, [&sent] { ++sent; });
        field.show();
        // With the cursor at the end, a new line lands after the word, which is what lets the last
        // check ask for the word at the start.
        field.edit()->moveCursor(QTextCursor::End);
        QTest::keyClick(field.edit(), Qt::Key(key), modifiers);
        QCOMPARE(sent, sends);
        // Only growth is measured: the word has 6 characters, so one line break makes 7 and the
        // comparison true, while a key that sends or does nothing leaves 6 and false.
        QCOMPARE(text.toPlainText().size() > QStringLiteral("Привет").size(), lineAdded);
        QVERIFY(text.toPlainText().startsWith(QStringLiteral("Привет")));
    }

    void ctrlEnterWaitsForTheInputMethodToFinish()
    {
        QTextDocument text;
        text.setPlainText(QStringLiteral("ni"));
        QString sentText;
        int sent = 0;
        // The callback copies the text at the moment of sending, so the last check sees what was
        // sent whatever the field does with its document afterwards.
        VeskPromtField field(&text, [&] {
            ++sent;
            sentText = text.toPlainText();
        });
        field.show();
        QTextEdit *edit = field.edit();
        edit->moveCursor(QTextCursor::End);

        // A composition opens: "hao" is the input method's, not yet the person's.
        QInputMethodEvent composing(QStringLiteral("hao"), {});
        // Preedit text is shown in the editor but is not part of the document, which is why
        // toPlainText() still gives "ni" below.
        QApplication::sendEvent(edit, &composing);
        QVERIFY(field.isComposing());
        QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
        // The key is swallowed whole: no send, no line break, and the composition remains open for
        // the input method to finish.
        QCOMPARE(sent, 0);
        QCOMPARE(text.toPlainText(), QStringLiteral("ni"));
        QVERIFY(field.isComposing());

        // The input method hands over its text; now the key sends it all.
        QInputMethodEvent commit;
        // A commit event without preedit text both inserts the character and closes the
        // composition, so the same key now sends "ni" and "好" together.
        commit.setCommitString(QStringLiteral("好"));
        QApplication::sendEvent(edit, &commit);
        QVERIFY(!field.isComposing());
        QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(sent, 1);
        QCOMPARE(sentText, QStringLiteral("ni好"));
    }

    void failureBarOffersWhatHelps_data()
    {
        QTest::addColumn<ChatFailureKind>("kind");
        QTest::addColumn<bool>("billing");
        // Repeating is offered for all four kinds; the column tells only whether the billing
        // button joins it, which it does for the payment failure alone.
        QTest::newRow("payment") << ChatFailureKind::paymentRequired << true;
        QTest::newRow("server failure") << ChatFailureKind::serverFailure << false;
        QTest::newRow("time-out") << ChatFailureKind::timeout << false;
        QTest::newRow("signed out") << ChatFailureKind::unauthorized << false;
    }
    void failureBarOffersWhatHelps()
    {
        QFETCH(ChatFailureKind, kind);
        QFETCH(bool, billing);
        QWidget window;
        auto *bar = new VeskChatFailureBar(&window);
        (new QVBoxLayout(&window))->addWidget(bar);
        window.show();
        // The window is already shown here, so this proves that the bar hides itself until it has
        // a failure to show.
        QVERIFY(!bar->isVisible());
        QSignalSpy repeats(bar, &VeskChatFailureBar::repeatRequested);
        QSignalSpy billings(bar, &VeskChatFailureBar::billingRequested);

        // The line is derived from the kind by the same key function the test hands to the bar, so
        // each row checks its own wording.
        const QString line = t(chatFailureKey(kind));
        bar->showFailure(ChatFailure{kind, line});
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->line()->text(), line);
        QVERIFY(bar->repeatButton()->isVisible());
        QCOMPARE(bar->billingButton()->isVisible(), billing);

        QTest::mouseClick(bar->repeatButton(), Qt::LeftButton);
        QCOMPARE(repeats.size(), 1);
        // Each button has its own signal: a click on "repeat" must not ask for billing too.
        QCOMPARE(billings.size(), 0);
        if (billing) {
            QTest::mouseClick(bar->billingButton(), Qt::LeftButton);
            QCOMPARE(billings.size(), 1);
        }
        // Clearing has to do both: hide the bar and forget the failure, so that failure() is empty
        // again.
        bar->clear();
        QVERIFY(!bar->isVisible());
        QVERIFY(!bar->failure());
    }

    void balanceBadgeWarns_data()
    {
        QTest::addColumn<double>("balance");
        QTest::addColumn<int>("expiresInDays");
        QTest::addColumn<std::optional<double>>("replyPrice");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("low");
        // The two warnings are independent. A plan is expired when its date has passed. Money is
        // low when the balance is under the price of a reply or, with no price known, when it is
        // zero or less.
        QTest::newRow("normal") << 150.0 << 20 << std::optional<double>(0.23) << false << false;
        QTest::newRow("expired plan") << 150.0 << -3 << std::optional<double>(0.23) << true << false;
        QTest::newRow("under a typical reply") << 0.2 << 20 << std::optional<double>(0.23) << false << true;
        // The comparison is strict: 0.23 against a price of 0.23 still pays for one reply, so
        // there is no warning, while 0.2 in the row above is low.
        QTest::newRow("exactly a typical reply") << 0.23 << 20 << std::optional<double>(0.23) << false << false;
        QTest::newRow("expired and short") << 0.0 << -1 << std::optional<double>(0.23) << true << true;
        QTest::newRow("no price, money left") << 5.0 << 20 << std::optional<double>() << false << false;
        QTest::newRow("no price, nothing left") << 0.0 << 20 << std::optional<double>() << false << true;
        QTest::newRow("no price, in debt") << -1.5 << 20 << std::optional<double>() << false << true;
    }
    void balanceBadgeWarns()
    {
        QFETCH(double, balance);
        QFETCH(int, expiresInDays);
        QFETCH(std::optional<double>, replyPrice);
        QFETCH(bool, expired);
        QFETCH(bool, low);
        const VeskAccountBalance shown{balance, utcDaysFromNow(expiresInDays), QStringLiteral("Старт"), replyPrice};

        // The badge watches this source through a pointer, so the source is declared first and is
        // destroyed after the badge.
        Observable<std::optional<VeskAccountBalance>> source;
        VeskBalanceBadge badge;
        badge.watch(&source);
        QVERIFY(badge.isHidden());
        // The checks follow without a wait, so the badge has to update within set() itself.
        source.set(shown);
        QVERIFY(!badge.isHidden());

        const QString date = dateText(shown.expireAt);
        QCOMPARE(badge.amountLabel()->text(), tr_("paid.balance").arg(numberText(balance)));
        QCOMPARE(badge.untilLabel()->text(), tr_("paid.until").arg(date));
        QCOMPARE(badge.isWarning(), expired || low);
        // Each label takes the error colour for its own reason only: the amount for low money, the
        // date for an expired plan. "expired and short" colours both, "expired plan" just the
        // date.
        QCOMPARE(textColorOf(badge.amountLabel()), role(low ? ColorRole::error : ColorRole::onSurface));
        QCOMPARE(textColorOf(badge.untilLabel()), role(expired ? ColorRole::error : ColorRole::onSurfaceVariant));

        // The tooltip says why it warns, or what the figures are when it does not.
        const QString tip = badge.toolTip();
        QCOMPARE(tip.contains(tr_("paid.expired").arg(date)), expired);
        // Comparing with the flag checks both directions: the reason is present when it applies
        // and absent when it does not. Without a price the text is expected to quote 0.
        QCOMPARE(tip.contains(tr_("paid.low").arg(numberText(replyPrice.value_or(0.0)))), low);
        if (!expired && !low)
            QVERIFY(tip.contains(QStringLiteral("Старт")));

        // Nothing known any more: nothing shown.
        source.set(std::nullopt);
        QVERIFY(badge.isHidden());
    }

    void refusedRequestShowsTheLineAndItsControlsWork()
    {
        Page page;
        // The spies are attached before the first send, so their counts cover the whole test and
        // the later checks compare running totals.
        QSignalSpy billing(page.app->state(), &VeskRootAppState::billingRequested);
        QSignalSpy charged(page.app->state(), &VeskRootAppState::balanceRefreshRequested);

        page.sendByKeyboard(QStringLiteral("Сколько стоит ответ?"));
        QTRY_COMPARE(page.stub.requests().size(), 1);
        QVERIFY(!page.bar()->isVisible());
        // The body has its own message, but the bar must show the catalogue's line for a 402
        // instead of the server's "Plan expired".
        page.stub.status(402, R"({"error":{"code":"payment_required","message":"Plan expired"}})");
        QTRY_VERIFY(page.bar()->isVisible());
        QCOMPARE(page.bar()->line()->text(), tr_("paid.failure.paymentRequired"));
        QVERIFY(page.bar()->billingButton()->isVisible());

        QTest::mouseClick(page.bar()->billingButton(), Qt::LeftButton);
        QCOMPARE(billing.size(), 1);

        // "Repeat" sends the same prompt again, and the line goes with the send;
        // a draft typed meanwhile stays in the field.
        QTRY_VERIFY(page.chat()->promptField());
        // The draft makes the two sources distinguishable: if "repeat" read the field, the second
        // request would carry the draft instead of the first prompt.
        Page::commit(page.chat()->promptField()->edit(), QStringLiteral("черновик"));
        QTest::mouseClick(page.bar()->repeatButton(), Qt::LeftButton);
        QTRY_COMPARE(page.stub.requests().size(), 2);
        QCOMPARE(page.lastPrompt(), QStringLiteral("Сколько стоит ответ?"));
        QVERIFY(!page.bar()->isVisible());
        QCOMPARE(page.chat()->controller()->toPlainText(), QStringLiteral("черновик"));

        // The empty object names no error, so the kind has to come from the status. The billing
        // button of the earlier 402 must also disappear again.
        page.stub.status(503, "{}");
        QTRY_VERIFY(page.bar()->isVisible());
        QCOMPARE(page.bar()->line()->text(), tr_("paid.failure.serverFailure"));
        QVERIFY(!page.bar()->billingButton()->isVisible());
        // Only the refusal for money asked for the account again.
        QCOMPARE(charged.size(), 1);

        // A completed reply clears nothing by itself but asks for the balance anew.
        QTest::mouseClick(page.bar()->repeatButton(), Qt::LeftButton);
        QTRY_COMPARE(page.stub.requests().size(), 3);
        // Start, one piece of text and a proper end make a completed reply. The prompt being
        // enabled again marks that end, and the refresh count then goes from 1 to 2.
        page.stub.head();
        page.stub.update("append", QStringLiteral("Ответ"));
        page.stub.end();
        QTRY_VERIFY(page.chat()->isPromptEnabled());
        QCOMPARE(charged.size(), 2);
        QVERIFY(!page.bar()->isVisible());
    }

    void streamFailureAfterTheStartShowsTheLineToo()
    {
        Page page;
        page.sendByKeyboard(QStringLiteral("Оборвётся"));
        QTRY_COMPARE(page.stub.requests().size(), 1);
        page.stub.head();
        page.stub.update("append", QStringLiteral("Нача"));
        // The wait makes sure the reply has begun before the connection is dropped; otherwise this
        // would test a request that failed before its first text.
        QTRY_VERIFY(page.chat()->isStreaming());
        page.stub.drop();
        QTRY_VERIFY(page.bar()->isVisible());
        QCOMPARE(page.bar()->line()->text(), tr_("paid.failure.noConnection"));
    }

    void titleBarShowsTheBalanceThePageIsHanded()
    {
        Page page;
        QTRY_VERIFY(page.chat() && page.chat()->isLoaded());
        VeskBalanceBadge *badge = page.chat()->balanceBadge();
        QVERIFY(!badge->isVisible());
        // The balance is put into the application's state rather than into the badge, so the check
        // covers the path from state to title bar, and without a wait.
        page.app->state()->balance().set(
            VeskAccountBalance{42.5, utcDaysFromNow(10), QStringLiteral("Старт"), std::optional<double>(0.23)});
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->amountLabel()->text(), tr_("paid.balance").arg(numberText(42.5)));

        // The page still fits the narrowest shell (a compact menu beside it):
        // the title gives way to the badge.
        page.window.resize(370, 700);
        // 370 is what a shell 420 wide leaves beside its compact menu of 50. If the page's
        // contents forced the window wider, this wait would time out.
        QTRY_COMPARE(page.window.width(), 370);
        QVERIFY(badge->isVisible());
        // Being visible is not enough: the badge must keep its full preferred width and not be cut
        // when space runs short.
        QCOMPARE(badge->width(), badge->sizeHint().width());
    }
};

QTEST_MAIN(PaidWidgetsTest)
#include "paid_widgets_test.moc"
