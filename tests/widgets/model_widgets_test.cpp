// The conversation's model and what its next request will cost, as a person
// meets them on the chat page: the title bar's control lists the plan's
// models and the request names the one picked; a choice the plan lost falls
// back with a line; the settings page offers the same list; the estimate
// line follows typing and context flags, and a large context offers a new
// conversation or to leave older messages out.

#include "chat_page_window.h"
#include "chat_stream_stub.h"
#include "platform/localization/catalogue.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/models/token_estimate.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/screens/chat_settings/chat_settings_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/context_estimate.h"
#include "vesk_gpt_app/widgets/model_picker.h"
#include "vesk_gpt_app/widgets/promt_field.h"

#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>
#include <QVBoxLayout>

using namespace vesk;
using vesk::testing::ChatStreamStub;

// Drives the chat page and the settings page through their real widgets and checks which model a
// request names and what the token estimate says. The page tests build their own Page, wait until
// it is loaded, then put an account record with a list of models into the app state; the picker,
// the notice and the estimate follow that record. Requests go to a stub endpoint, and its recorded
// bodies show what was sent. Widget state is compared right after a change, so those updates must
// arrive synchronously, while network steps are polled.
Q_DECLARE_METATYPE(vesk::VeskPlanModel)

namespace {

// Expected texts come from the catalogue, so the comparisons follow its wording; it must be loaded
// before the first lookup.
QString tr_(const char *key) { return t(QString::fromUtf8(key)); }

// The third value is the price the estimate tests multiply by, per 1,000 tokens. The last one
// takes no part in the sums expected below.
const VeskPlanModel kGpt35{QStringLiteral("GPT-3.5 Turbo"), QStringLiteral("openai/gpt-3.5-turbo"), 0.1, 0.15};
const VeskPlanModel kMini{QStringLiteral("GPT-4o mini"), QStringLiteral("openai/gpt-4o-mini"), 0.25, 1.0};
const VeskPlanModel k4o{QStringLiteral("GPT-4o"), QStringLiteral("openai/gpt-4o"), 2.5, 10.0};

// Builds an account that can chat: the end date lies 20 days ahead, so it cannot pass during a
// run, and a balance of 30 keeps the price rule for large requests out of play unless a test
// lowers it.
VeskAccountBalance planWith(QList<VeskPlanModel> models, double balance = 30.0)
{
    VeskAccountBalance record{balance, DateTimeUs{QDateTime::currentDateTimeUtc().addDays(20), 0},
                              QStringLiteral("Стандарт"), 0.2};
    record.models = std::move(models);
    return record;
}

struct Page : vesk::testing::ChatPageWindow {
    // Tested in this order because the chat and its prompt field may not exist yet while the page
    // starts; callers poll it.
    bool loaded() const { return chat() && chat()->isLoaded() && chat()->promptField(); }
    void setPlan(QList<VeskPlanModel> models, double balance = 30.0)
    {
        // Replaces the whole record, as a new reading of the account would.
        app->state()->balance().set(planWith(std::move(models), balance));
    }
    void type(const QString &text) const
    {
        QTextEdit *edit = chat()->promptField()->edit();
        edit->setFocus();
        // A committed input-method string enters Cyrillic text as one edit at the cursor, so a
        // second call adds to what is already typed.
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(edit, &event);
    }
    // Sends a prompt, answers it at once and waits for the prompt field.
    void sendAndAnswer(const QString &text)
    {
        // Counted before sending, so the helper serves a first request as well as a later one.
        const qsizetype before = stub.requests().size();
        type(text);
        QTest::keyClick(chat()->promptField()->edit(), Qt::Key_Return, Qt::ControlModifier);
        // The request has to reach the stub before there is anything to answer.
        QTRY_COMPARE(stub.requests().size(), before + 1);
        stub.head();
        stub.update("append", QStringLiteral("Ответ."));
        stub.end();
        QTRY_VERIFY(chat()->promptField());
    }
    QString lastModel() const
    {
        // Needs at least one recorded request, so call it after sendAndAnswer().
        return QString::fromStdString(stub.requests().last().json()["model"].get<std::string>());
    }
    QAction *menuAction(const QString &wireName) const
    {
        // Menu actions carry the wire name as their object name. The result is null for a model
        // the menu does not list, so ask for models of the current plan.
        return chat()->modelPicker()->modelMenu()->findChild<QAction *>(wireName);
    }
};

} // namespace

class ModelWidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the tests and their data functions.
    void initTestCase()
    {
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
        // Every page is a first run: its conversation lives in memory.
        VeskChatPreferences::keepConversations().set(false);
    }

    // The plan decides what the title bar offers and what is sent by default.
    void titleBarControlFollowsThePlan_data()
    {
        QTest::addColumn<QList<VeskPlanModel>>("plan");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("shown");
        // The old model stands second here, so a default that simply took the plan's first would
        // send GPT-4o mini and fail.
        QTest::newRow("plan has the old model") << QList<VeskPlanModel>{kMini, kGpt35, k4o} << kGpt35.wireName << true;
        QTest::newRow("plan lacks it: its first") << QList<VeskPlanModel>{k4o, kMini} << k4o.wireName << true;
        // An empty list means that no record is set at all: the picker stays hidden and the
        // request still names the old model.
        QTest::newRow("plan not known yet") << QList<VeskPlanModel>{} << kGpt35.wireName << false;
    }
    void titleBarControlFollowsThePlan()
    {
        QFETCH(QList<VeskPlanModel>, plan);
        QFETCH(QString, sent);
        QFETCH(bool, shown);
        Page page;
        QTRY_VERIFY(page.loaded());
        if (!plan.isEmpty())
            page.setPlan(plan);
        VeskModelPicker *picker = page.chat()->modelPicker();
        QCOMPARE(picker->isVisible(), shown);
        if (shown) {
            QCOMPARE(picker->current(), sent);
            // One action per model; a separator or an extra entry would break the count.
            QCOMPARE(picker->modelMenu()->actions().size(), plan.size());
            QVERIFY(page.menuAction(sent)->isChecked());
            // The button's text goes on after the name, hence the prefix check. The lookup finds
            // an entry because `sent` belongs to the plan in the rows that show the picker.
            QVERIFY(picker->text().startsWith(findPlanModel(plan, sent)->name));
        }
        page.sendAndAnswer(QStringLiteral("Привет"));
        QCOMPARE(page.lastModel(), sent);
        // Taking a default is not losing a choice, so no notice appears even when the plan lacks
        // the old model.
        QVERIFY(!page.chat()->modelNotice()->isVisible());
    }

    void aModelPickedInTheTitleBarIsWhatTheNextRequestNames()
    {
        Page page;
        QTRY_VERIFY(page.loaded());
        page.setPlan({kGpt35, kMini, k4o});
        page.sendAndAnswer(QStringLiteral("Первый"));
        QCOMPARE(page.lastModel(), kGpt35.wireName);

        page.menuAction(k4o.wireName)->trigger();
        // The choice must be in the session's options at once, before anything is sent.
        QCOMPARE(page.chat()->session()->options().model, k4o.wireName);
        QVERIFY(page.chat()->modelPicker()->text().startsWith(QStringLiteral("GPT-4o ")));
        QVERIFY(page.menuAction(k4o.wireName)->isChecked());
        page.sendAndAnswer(QStringLiteral("Второй"));
        QCOMPARE(page.lastModel(), k4o.wireName);
        // Nothing else of the body moved.
        QCOMPARE(page.stub.requests().last().json()["data"]["max_tokens"].get<int>(), 400);

        // A new reading of the same plan leaves the choice alone.
        page.setPlan({kGpt35, kMini, k4o}, 12.5);
        // The balance went from 30 to 12.5 and the models stayed. Falling back to the default on a
        // new record would bring GPT-3.5 Turbo back here.
        QCOMPARE(page.chat()->modelPicker()->current(), k4o.wireName);
    }

    void aChoiceThePlanLostFallsBackWithALine()
    {
        Page page;
        QTRY_VERIFY(page.loaded());
        page.setPlan({kGpt35, k4o});
        page.chat()->chooseModel(k4o.wireName);
        QLabel *notice = page.chat()->modelNotice();
        QVERIFY(!notice->isVisible());

        // The plan changes (a new subscription) and has no GPT-4o any more.
        page.setPlan({kMini, kGpt35});
        QVERIFY(notice->isVisible());
        // The lost model is given by its wire name, since the new plan has no entry to take a
        // display name from; its replacement is given by display name.
        QCOMPARE(notice->text(), tr_("modelChoice.fellBack").arg(k4o.wireName, kGpt35.name));
        // Guards the catalogue text itself: both sides of the comparison above start from it, so
        // that check says nothing about whether the two names really appear.
        QVERIFY2(notice->text().contains(k4o.wireName) && notice->text().contains(kGpt35.name), qPrintable(notice->text()));
        // The fallback prefers the old model to the plan's first, which is GPT-4o mini here.
        QCOMPARE(page.chat()->session()->options().model, kGpt35.wireName);
        QCOMPARE(page.chat()->modelPicker()->current(), kGpt35.wireName);
        page.sendAndAnswer(QStringLiteral("Дальше"));
        QCOMPARE(page.lastModel(), kGpt35.wireName);

        // Picking a model again is the person's answer to the line.
        page.menuAction(kMini.wireName)->trigger();
        QVERIFY(!notice->isVisible());
    }

    // The settings page: which model it shows for which kept choice, and what save hands back.
    void settingsPageOffersThePlansModels_data()
    {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QList<VeskPlanModel>>("plan");
        QTest::addColumn<QString>("shown"); // empty: no model card
        QTest::newRow("kept and in the plan") << k4o.wireName << QList<VeskPlanModel>{kGpt35, k4o} << k4o.wireName;
        QTest::newRow("none kept") << QString() << QList<VeskPlanModel>{kMini, kGpt35} << kGpt35.wireName;
        QTest::newRow("kept, gone from the plan") << k4o.wireName << QList<VeskPlanModel>{kMini} << kMini.wireName;
        QTest::newRow("plan not known") << k4o.wireName << QList<VeskPlanModel>{} << QString();
    }
    void settingsPageOffersThePlansModels()
    {
        QFETCH(QString, kept);
        QFETCH(QList<VeskPlanModel>, plan);
        QFETCH(QString, shown);
        VeskOpenAiChatOptions options;
        options.model = kept;
        options.maxTokens = 300;
        QWidget window;
        // The window owns the page and deletes it at the end of the test.
        auto *page = new VeskChatSettings(options, plan, &window);
        window.resize(600, 900);
        page->resize(600, 900);
        window.show();
        QComboBox *choice = page->modelChoice();
        if (shown.isEmpty()) {
            QVERIFY(!choice);
            // With no plan there is nothing to choose from, so the kept model has to come back
            // untouched with the other options; saving must not blank it.
            QCOMPARE(page->settingsArgs().options, options);
            return;
        }
        QVERIFY(choice && choice->isVisible());
        QCOMPARE(choice->count(), plan.size());
        QCOMPARE(choice->currentData().toString(), shown);
        QCOMPARE(choice->itemText(0), modelPriceText(plan.first()));
        // Saving without touching the box hands back the model shown, not the one kept: in the
        // third row GPT-4o becomes GPT-4o mini.
        QCOMPARE(page->settingsArgs().options.model, shown);
        // In the row with a single model this entry is already the current one, and the same
        // results must hold.
        choice->setCurrentIndex(plan.size() - 1);
        const VeskOpenAiChatOptions saved = page->settingsArgs().options;
        QCOMPARE(saved.model, plan.last().wireName);
        QCOMPARE(saved.maxTokens, 300);
    }

    void estimateFollowsTypingAndContextFlags()
    {
        Page page;
        QTRY_VERIFY(page.loaded());
        page.setPlan({kGpt35, k4o});
        page.chat()->chooseModel(k4o.wireName);
        VeskContextEstimate *estimate = page.chat()->contextEstimate();
        QVERIFY(estimate->isVisible());
        QCOMPARE(estimate->tokens(), 0);

        page.type(QStringLiteral("Привет, мир")); // 11 code points: 3 tokens
        // Four code points make a token and a remainder counts as a whole one: 11 / 4 = 2.75, so
        // 3. At 2.5 per 1,000 tokens that costs 0.0075.
        QCOMPARE(estimate->tokens(), 3);
        QCOMPARE(estimate->line()->text(),
                 tr_("estimate.line").arg(tokensText(3), moneyText(3 * 2.5 / 1000.0)));

        ChatSession *session = page.chat()->session();
        session->add({VeskChatMessage{VeskChatRole::user, QString(40, QLatin1Char('a')), true},
                      VeskChatMessage{VeskChatRole::bot, QString(41, QLatin1Char('b')), true}});
        // Messages are rounded up one by one: 40 / 4 = 10, and 41 / 4 = 10.25 gives 11. Rounding
        // the joined 92 characters once would give 23 instead of 24.
        QCOMPARE(estimate->tokens(), 3 + 10 + 11);
        session->toggleContext(0);
        // Leaving message 0 out drops its 10 tokens; the typed prompt still counts.
        QCOMPARE(estimate->tokens(), 3 + 11);
        session->toggleContext(0);
        QCOMPARE(estimate->tokens(), 3 + 10 + 11);

        // The price follows the model.
        page.menuAction(kGpt35.wireName)->trigger();
        // The count stays at 24 while the cost is worked out again at the new price: 0.0024.
        QCOMPARE(estimate->line()->text(),
                 tr_("estimate.line").arg(tokensText(24), moneyText(24 * 0.1 / 1000.0)));
        QVERIFY(estimate->toolTip().contains(kGpt35.name));
        QVERIFY(!estimate->newConversationButton()->isVisible());
    }

    void tokenCountsReadAsRussian_data()
    {
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << qint64(1) << QStringLiteral("1 токен");
        QTest::newRow("3") << qint64(3) << QStringLiteral("3 токена");
        QTest::newRow("5") << qint64(5) << QStringLiteral("5 токенов");
        // The last two digits decide the form: 11 and 12 take the plural of 5, 21 goes back to the
        // singular, and 111 follows 11.
        QTest::newRow("11") << qint64(11) << QStringLiteral("11 токенов");
        QTest::newRow("12") << qint64(12) << QStringLiteral("12 токенов");
        QTest::newRow("21") << qint64(21) << QStringLiteral("21 токен");
        QTest::newRow("111") << qint64(111) << QStringLiteral("111 токенов");
        QTest::newRow("1 240") << qint64(1240) << QStringLiteral("1\u00A0240 токенов");
    }
    void tokenCountsReadAsRussian()
    {
        QFETCH(qint64, tokens);
        QFETCH(QString, text);
        QCOMPARE(tokensText(tokens), text);
    }

    void largeContextOffersANewConversationOrToLeaveOlderOut()
    {
        Page page;
        QTRY_VERIFY(page.loaded());
        page.setPlan({kGpt35, k4o});
        VeskContextEstimate *estimate = page.chat()->contextEstimate();
        ChatSession *session = page.chat()->session();
        // Six turns' messages of 750 tokens each: 4,500 in context.
        QList<VeskChatMessage> long_;
        for (int i = 0; i < 6; ++i)
            long_.append(VeskChatMessage{i % 2 ? VeskChatRole::bot : VeskChatRole::user,
                                         QString(3000, QLatin1Char('x')), true});
        session->add(long_);
        // At 0.1 per 1,000 tokens this costs 0.45, well under a tenth of the balance of 30, so it
        // is the size that makes the context large.
        QCOMPARE(estimate->tokens(), 4500);
        QVERIFY(estimate->isLarge());
        QVERIFY(estimate->newConversationButton()->isVisible());
        QPushButton *leaveOut = estimate->leaveOlderOutButton();
        QVERIFY(leaveOut->isVisible());

        QTest::mouseClick(leaveOut, Qt::LeftButton);
        QList<bool> flags;
        for (const VeskChatMessage &message : session->messages())
            flags << message.inContext;
        // The last four messages, two turns, stay in context. The older two are switched off, not
        // deleted, which is what lets the switch below bring one back.
        QCOMPARE(flags, (QList<bool>{false, false, true, true, true, true}));
        QCOMPARE(estimate->tokens(), 3000);
        QVERIFY(!estimate->isLarge());
        QVERIFY(!leaveOut->isVisible());
        // Reversible, message by message, with the context switch.
        session->toggleContext(0);
        QCOMPARE(estimate->tokens(), 3750);

        // Typing can make it large again; a new conversation starts empty.
        page.type(QString(1200, QLatin1Char('y')));
        // 1,200 characters add 300 tokens to the 3,750, making 4,050. As 3,000 was not large
        // above, the size limit lies between these two.
        QVERIFY(estimate->isLarge());
        QTest::mouseClick(estimate->newConversationButton(), Qt::LeftButton);
        // The page moves to another session object, so the old pointer serves here as an address
        // to compare with and is not read again.
        QTRY_VERIFY(page.chat()->session() != session);
        QVERIFY(page.chat()->session()->messages().isEmpty());
        QCOMPARE(estimate->contextTokens(), 0);
    }

    void aRequestCostingATenthOfTheBalanceIsLargeToo()
    {
        Page page;
        QTRY_VERIFY(page.loaded());
        page.setPlan({k4o}, 0.05); // GPT-4o: 2.5 per 1,000 -> 0.005 is a tenth
        VeskContextEstimate *estimate = page.chat()->contextEstimate();
        page.type(QString(4 * 2, QLatin1Char('z'))); // 2 tokens: 0.005
        // Exactly a tenth is not large yet; the cost has to exceed it. The token counts here are
        // far too small for the size rule to matter.
        QVERIFY(!estimate->isLarge());
        page.type(QStringLiteral("z")); // 3 tokens: 0.0075
        QVERIFY(estimate->isLarge());
        QVERIFY(estimate->newConversationButton()->isVisible());
        // Nothing older to leave out.
        QVERIFY(!estimate->leaveOlderOutButton()->isVisible());
        // With nothing left the chat is refused anyway; no offer then.
        page.setPlan({k4o}, 0.0);
        // Three tokens cost more than a tenth of zero, so an empty balance needs its own case in
        // the rule.
        QVERIFY(!estimate->isLarge());
    }
};

// Supplies a main() that creates the QApplication the widgets need and runs the slots above.
QTEST_MAIN(ModelWidgetsTest)
#include "model_widgets_test.moc"
