// Which model a conversation's request names and how that is kept, how
// tokens are estimated, and the running count of a conversation's context:
// the rules as tables, the running count against a full count after every
// kind of change a session makes.

#include "platform/core/errors.h"
#include "platform/localization/catalogue.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_app/models/chat_failure.h"
#include "vesk_gpt_app/models/chat_session.h"
#include "vesk_gpt_app/models/conversation_library.h"
#include "vesk_gpt_app/models/token_estimate.h"
#include "vesk_gpt_app/models/vesk_chat.h"
#include "vesk_open_ai/vesk_gpt_api/api.h"
#include "vesk_open_ai/vesk_gpt_api/models.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>

using namespace vesk;

namespace {

// The second field is the wireName, the one resolveModel compares and returns; the first is a
// display name and never appears in a request.
const VeskPlanModel kGpt35{QStringLiteral("GPT-3.5 Turbo"), QStringLiteral("openai/gpt-3.5-turbo"), 0.1, 0.15};
const VeskPlanModel kMini{QStringLiteral("GPT-4o mini"), QStringLiteral("openai/gpt-4o-mini"), 0.25, 1.0};
const VeskPlanModel k4o{QStringLiteral("GPT-4o"), QStringLiteral("openai/gpt-4o"), 2.5, 10.0};

// An empty chosen means the user picked nothing, and an empty plan means the plan is not known.
// fellBack is expected only when a real choice had to be dropped, not when a default fills an
// empty one.
struct ChoiceCase {
    const char *name;
    QString chosen;
    QList<VeskPlanModel> plan;
    QString sent;
    bool fellBack;
};

TEST(ModelChoice, WhatTheRequestNames)
{
    const QString gpt35 = QStringLiteral("openai/gpt-3.5-turbo");
    // The order the rows pin down: the chosen name if the plan is unknown or lists it, then
    // openai/gpt-3.5-turbo if the plan has it or is unknown, then the plan's first model. In the
    // last row the different letter case makes the choice count as gone, and the old model wins
    // although GPT-4o stands first in the plan.
    const ChoiceCase cases[] = {
        {"nothing chosen, the plan has the old model", {}, {kMini, kGpt35, k4o}, gpt35, false},
        {"nothing chosen, the plan lacks it: its first", {}, {k4o, kMini}, k4o.wireName, false},
        {"nothing chosen, plan not known", {}, {}, gpt35, false},
        {"chosen and in the plan", k4o.wireName, {kGpt35, k4o}, k4o.wireName, false},
        {"chosen, plan not known: stands", k4o.wireName, {}, k4o.wireName, false},
        {"chosen, gone from the plan: the default", k4o.wireName, {kGpt35, kMini}, gpt35, true},
        {"chosen, gone, no old model either: the first", k4o.wireName, {kMini}, kMini.wireName, true},
        {"the name must match exactly", QStringLiteral("OpenAI/GPT-4o"), {k4o, kGpt35}, gpt35, true},
    };
    for (const ChoiceCase &c : cases) {
        const VeskModelChoice got = resolveModel(c.chosen, c.plan);
        EXPECT_EQ(got.wireName, c.sent) << c.name;
        EXPECT_EQ(got.fellBack, c.fellBack) << c.name;
    }
}

TEST(ModelChoice, RequestBodyNamesTheChosenModelAndNothingElseMoves)
{
    const QList<VeskSdkMessage> hi{{QStringLiteral("user"), QStringLiteral("Hi")}};
    VeskGptApi api(QStringLiteral("key"), QStringLiteral("http://127.0.0.1:1"));
    // Comparing the whole text, not single fields, also fixes the key order and shows that no
    // extra key slips in. With no options set, the limit is 400 and the old model is named.
    EXPECT_EQ(jsonText(api.buildRequestBody(hi)),
              R"({"data":{"user":"vesk_developer","messages":[{"role":"user","content":"Hi"}],"n":1,)"
              R"("max_tokens":400},"model":"openai/gpt-3.5-turbo"})");
    VeskOpenAiChatOptions options;
    options.model = QStringLiteral("openai/gpt-4o");
    options.maxTokens = 200;
    api.setOptions(options);
    EXPECT_EQ(jsonText(api.buildRequestBody(hi)),
              R"({"data":{"user":"vesk_developer","messages":[{"role":"user","content":"Hi"}],"n":1,)"
              R"("max_tokens":200},"model":"openai/gpt-4o"})");
}

TEST(ModelChoice, KeptFormAddsTheModelOnlyWhenChosen)
{
    VeskOpenAiChatOptions options;
    // What conversations were kept with before models could be chosen.
    EXPECT_EQ(options.toJson(), R"({"temperature":1.0,"n":1,"stream":true,"maxTokens":400,)"
                                R"("frequency_penalty":0.0,"presence_penalty":0.0})");
    options.model = QStringLiteral("модель/\"x\"");
    EXPECT_EQ(QString::fromUtf8(options.toJson()),
              QStringLiteral(R"({"temperature":1.0,"n":1,"stream":true,"maxTokens":400,)"
                             R"("frequency_penalty":0.0,"presence_penalty":0.0,"model":"модель/\"x\""})"));
}

TEST(ModelChoice, TheModelIsKeptWithTheConversationAcrossAReopen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const VeskService service{QStringLiteral("key"), QStringLiteral("http://127.0.0.1:1")};
    // Each call makes its own library on the same folder and destroys it on return, so whatever
    // the reopened library finds has been read back from disk. The options are set after the
    // message is added, so a later change of options has to be kept too.
    const auto keptConversation = [&](const QString &model) {
        ConversationLibrary library(service, true, folder.path());
        library.startNew();
        ChatSession *session = library.current();
        // Kept once it has a message.
        session->add({VeskChatMessage{VeskChatRole::user, QStringLiteral("Привет"), true}});
        VeskOpenAiChatOptions options = session->options();
        options.model = model;
        options.maxTokens = 250;
        session->setOptions(options);
        return library.currentKey();
    };
    keptConversation(QStringLiteral("openai/gpt-4o"));
    keptConversation(QString()); // as one kept before models could be chosen

    ConversationLibrary reopened(service, true, folder.path());
    const QList<ConversationLibrary::Entry> entries = reopened.conversations();
    ASSERT_EQ(entries.size(), 2);
    QStringList models;
    for (const ConversationLibrary::Entry &entry : entries) {
        reopened.open(entry.key, true);
        ASSERT_TRUE(reopened.current());
        // 250 differs from the default 400, so a match shows that the options were really read
        // back.
        EXPECT_EQ(reopened.current()->options().maxTokens, 250);
        models << reopened.current()->options().model;
        // An empty kept model stays empty in the options while the api names the default, so
        // "nothing chosen" is not turned into a choice by reopening.
        EXPECT_EQ(reopened.current()->api()->modelName(),
                  models.last().isEmpty() ? QStringLiteral("openai/gpt-3.5-turbo") : models.last());
    }
    // The order of the entries is not part of this test, so the names are sorted first; the empty
    // one then comes first.
    models.sort();
    EXPECT_EQ(models, (QStringList{QString(), QStringLiteral("openai/gpt-4o")}));
}

TEST(TokenEstimate, OneTokenForEveryStartedFourCodePoints)
{
    const struct {
        const char *name;
        QString text;
        qint64 codePoints;
        // Tokens are code points divided by four, rounded up. "привет" has 6 letters, so 2 tokens,
        // where its 12 UTF-8 bytes would give 3. The five emoji are 10 UTF-16 units, which would
        // also give 3, but 5 code points give 2.
        qint64 tokens;
    } cases[] = {
        {"empty", QString(), 0, 0},
        {"one letter", QStringLiteral("a"), 1, 1},
        {"four", QStringLiteral("abcd"), 4, 1},
        {"five starts a second", QStringLiteral("abcde"), 5, 2},
        {"Cyrillic counts by letter, not by byte", QStringLiteral("привет"), 6, 2},
        {"a pair of surrogates is one code point", QStringLiteral("😀😀😀😀😀"), 5, 2},
        {"a lone surrogate still counts", QString(QChar(0xD800)) + QStringLiteral("abc"), 4, 1},
        {"line breaks count", QStringLiteral("a\nb\n"), 4, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(token_estimate::codePoints(c.text), c.codePoints) << c.name;
        EXPECT_EQ(token_estimate::tokensOf(c.text), c.tokens) << c.name;
    }
}

// What the running count must equal: each in-context message counted anew.
qint64 fullCount(const ChatSession &session)
{
    qint64 tokens = 0;
    // Rounding is done for each message, not for the joined text: two messages of 5 letters make 2
    // + 2 = 4 tokens, while 10 letters together would make 3.
    for (const VeskChatMessage &message : session.messages())
        tokens += message.inContext ? token_estimate::tokensOf(message.text) : 0;
    return tokens;
}

// Decodes UTF-8, so Cyrillic literals are counted by letter.
VeskChatMessage message(const char *text, bool inContext = true, VeskChatRole role = VeskChatRole::user)
{
    return VeskChatMessage{role, QString::fromUtf8(text), inContext};
}

TEST(TokenEstimate, RunningCountFollowsEveryChangeOfTheSession)
{
    ChatSession session(VeskService{QStringLiteral("key"), QStringLiteral("http://127.0.0.1:1")}, {});
    session.load({message("abcdefghi"), message("вне контекста", false)}); // loaded before anyone watches
    ContextTokens count;
    int signals = 0;
    QObject::connect(&count, &ContextTokens::changed, [&] { ++signals; });
    // Attaching must count what the session already holds, since no signal will come for it: 9
    // letters make 3 tokens, and the out-of-context message adds nothing.
    count.setSession(&session);
    EXPECT_EQ(count.tokens(), 3);
    EXPECT_EQ(count.messages(), 1);

    // The steps share one session, so their order matters and each index refers to the list the
    // step before left. After the add the tokens are 3, (4), 2, 3, with the bracketed message out
    // of context. Flipping 0 out leaves 5, flipping 1 in gives 9. Removing 0 then drops the
    // flipped-out message and keeps 9; removing 0 again drops the 4 and leaves 5.
    const struct {
        const char *name;
        std::function<void()> change;
        qint64 tokens;
        qsizetype messages;
    } steps[] = {
        {"two added", [&] { session.add({message("12345678"), message("ответ модели", true, VeskChatRole::bot)}); },
         3 + 2 + 3, 3},
        {"one flipped out", [&] { session.toggleContext(0); }, 2 + 3, 2},
        {"one flipped in", [&] { session.toggleContext(1); }, 2 + 3 + 4, 3},
        {"an out-of-context one removed", [&] { session.remove(0); }, 2 + 3 + 4, 3},
        {"an in-context one removed", [&] { session.remove(0); }, 2 + 3, 2},
        {"everything anew", [&] { session.replaceAll({message("a"), message("bb", false), message("ccccc")}); }, 1 + 2,
         2},
    };
    for (const auto &step : steps) {
        const int before = signals;
        step.change();
        EXPECT_EQ(count.tokens(), step.tokens) << step.name;
        // The hand-worked number and the full recount check each other: a mistake shared by the
        // running count and the recount would still miss the number in the table.
        EXPECT_EQ(count.tokens(), fullCount(session)) << step.name;
        EXPECT_EQ(count.messages(), step.messages) << step.name;
        // A signal is due even when the total stays the same, as when an out-of-context message is
        // removed. More than one signal per step is allowed.
        EXPECT_GT(signals, before) << step.name;
    }
    // Detaching must reset the count, not leave the last session's 3 tokens standing.
    count.setSession(nullptr);
    EXPECT_EQ(count.tokens(), 0);
}

TEST(TokenEstimate, OlderMessagesToLeaveOut)
{
    const auto chatOf = [](std::initializer_list<bool> flags) {
        VeskChat chat;
        QList<VeskChatMessage> list;
        for (bool on : flags)
            list.append(message("x", on));
        chat.setMessages(list);
        return chat;
    };
    // The result holds positions in the whole list, oldest first, not positions among the
    // in-context messages. In the fourth row messages 0, 2, 4, 5 and 6 are in context; keeping the
    // last four leaves only 0. With keep at 0, all in-context positions are returned.
    const struct {
        const char *name;
        VeskChat chat;
        qsizetype keep;
        QList<qsizetype> older;
    } cases[] = {
        {"fewer than kept", chatOf({true, true}), 4, {}},
        {"exactly kept", chatOf({true, true, true, true}), 4, {}},
        {"the oldest go", chatOf({true, true, true, true, true, true}), 4, {0, 1}},
        {"only in-context ones count", chatOf({true, false, true, false, true, true, true}), 4, {0}},
        {"keep none", chatOf({true, false, true}), 0, {0, 2}},
        {"empty", chatOf({}), 4, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.chat.olderInContext(c.keep), c.older) << c.name;
}

TEST(ModelChoice, AModelOutsideThePlanIsToldApartFromOtherRefusals)
{
    // Needed before t() can turn the failure keys into text.
    Catalogue::instance().load();
    const QString url = QStringLiteral("http://127.0.0.1/gpts/vesk_gpt_api/chat");
    // The plan refusal is recognised only when the status is 403 and the body is JSON whose
    // top-level "error" is that very string. Any other 403 body, even one that mentions the code,
    // stays unauthorized, and the same code under 400 is other. The 100,000 open brackets show
    // that a body nested that deeply still ends as a plain unauthorized.
    const struct {
        const char *name;
        int status;
        QByteArray body;
        ChatFailureKind kind;
    } cases[] = {
        {"the devserver's refusal", 403,
         R"({"error":"model_not_in_plan","message":"not in plan","models":["openai/gpt-3.5-turbo"]})",
         ChatFailureKind::modelNotInPlan},
        {"another 403", 403, R"({"error":"forbidden"})", ChatFailureKind::unauthorized},
        {"a 403 that is no JSON", 403, "<html>model_not_in_plan</html>", ChatFailureKind::unauthorized},
        {"the code nested", 403, R"({"error":{"code":"model_not_in_plan"}})", ChatFailureKind::unauthorized},
        {"the code on another status", 400, R"({"error":"model_not_in_plan"})", ChatFailureKind::other},
        {"deeply nested body", 403, QByteArray(100000, '['), ChatFailureKind::unauthorized},
    };
    for (const auto &c : cases) {
        const ChatFailure failure =
            classifyChatFailure(std::make_exception_ptr(HttpStatusError(c.status, c.body, url, QString())));
        EXPECT_EQ(failure.kind, c.kind) << c.name;
        EXPECT_EQ(failure.text, t(chatFailureKey(c.kind))) << c.name;
        // None of these kinds offers billing, the plan refusal included.
        EXPECT_FALSE(failure.offersBilling()) << c.name;
    }
    // The loop compares t() with t(), which would also hold if both gave back the bare key; this
    // line demands a real text for the new one.
    EXPECT_NE(t(QStringLiteral("paid.failure.modelNotInPlan")), QStringLiteral("paid.failure.modelNotInPlan"));
}

} // namespace
