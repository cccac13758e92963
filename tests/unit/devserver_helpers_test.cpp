// The devserver's wire helpers: what the client will read must be exactly
// what these produce, so each is checked against the client's reading rules.

#include "devserver/chat_stream.h"
#include "devserver/dev_server.h"
#include "devserver/iso_time.h"
#include "devserver/json_guard.h"
#include "devserver/json_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vesk::devserver {
namespace {

// One value and the exact text expected for it; the same pair is checked in both directions,
// written and read back.
struct FloatCase {
    double value;
    const char *text;
};

class FloatTextTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatTextTest, WritesShortestTextWithFractionOrExponent)
{
    const auto &c = GetParam();
    const std::string text = floatText(c.value);
    EXPECT_EQ(text, c.text);
    // Whatever the form, the text must read back as the very same double.
    double back = 0;
    // from_chars ignores the locale, so a machine whose decimal sign is a comma reads the same
    // value. The comparison below is exact, with no tolerance: one lost digit in the text is a
    // failure.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc());
    EXPECT_EQ(back, c.value);
}

// The values sit on both sides of each change of form. 1e20 is still written in full while 1e21
// takes an exponent, and 0.000001 stays plain while 1e-7 does not. A whole number gets ".0", so
// 200 becomes "200.0" and stays a floating number for the reader. The sum 0.1 + 0.2 needs all its
// 17 significant digits, or it would read back as a different double.
INSTANTIATE_TEST_SUITE_P(Money, FloatTextTest,
                         ::testing::Values(FloatCase{200, "200.0"}, FloatCase{0, "0.0"}, FloatCase{12.5, "12.5"},
                                           FloatCase{0.1, "0.1"}, FloatCase{-68.25, "-68.25"},
                                           FloatCase{990.0, "990.0"}, FloatCase{0.1 + 0.2, "0.30000000000000004"},
                                           FloatCase{123456789.25, "123456789.25"},
                                           FloatCase{1e20, "100000000000000000000.0"},
                                           FloatCase{1e21, "1e+21"}, FloatCase{1.5e300, "1.5e+300"},
                                           FloatCase{0.000001, "0.000001"}, FloatCase{1e-7, "1e-7"},
                                           FloatCase{-2.5e-8, "-2.5e-8"}));

TEST(FloatText, RefusesWhatJsonCannotCarry)
{
    // JSON has no notation for NaN or the infinities, so the caller gets an exception and no text
    // at all.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(floatText(bad), std::invalid_argument);
}

TEST(WriteJson, KeepsMemberOrderAndTheKindOfEachNumber)
{
    // Members are put in out of alphabetical order on purpose: a sorting object type would write
    // "alpha" first and fail the comparison.
    Json value = Json::object();
    // The integer 1 must come out as 1 and the double 2.0 as 2.0; the kind held in the value
    // decides, not whether it is whole.
    value["zeta"] = 1;
    value["alpha"] = 2.0;
    value["list"] = Json::array({0.5, 3, -4.0, nullptr, true});
    value["text"] = "«Привет» \"#\"\n";
    // 9007199254740993 is 2^53 + 1, which no double can hold. Had the integer passed through a
    // double on the way, it would end in 992.
    value["nested"] = Json::object({{"b", 1e21}, {"a", std::int64_t(9007199254740993)}});
    // The text is compact, with no spaces between members. Cyrillic letters stay as UTF-8 bytes,
    // while the quotes and the newline are escaped.
    EXPECT_EQ(writeJson(value), R"({"zeta":1,"alpha":2.0,"list":[0.5,3,-4.0,null,true],)"
                                R"("text":"«Привет» \"#\"\n","nested":{"b":1e+21,"a":9007199254740993}})");
}

class UpdateObjectTest : public ::testing::TestWithParam<std::string> {};

// Whatever the model writes, an update object must never hold the separator
// or any "#", and must still read back as the same text.
TEST_P(UpdateObjectTest, HidesEveryHashAndKeepsTheText)
{
    const std::string content = GetParam();
    // Only the mode and content are given here; the type "ok" expected below comes from the
    // default of the update's own field.
    const std::string object = updateObject({UpdateMode::Replace, content});
    // Looking for a single "#" is stricter than looking for the separator: with no hash in the
    // object, not even the object's last characters and the separator after it can run together
    // into a false match.
    EXPECT_EQ(object.find('#'), std::string::npos) << object;
    const Json parsed = Json::parse(object);
    EXPECT_EQ(parsed["message"]["content"], content);
    EXPECT_EQ(parsed["message"]["role"], "assistant");
    EXPECT_EQ(parsed["message"]["type"], "ok");
    EXPECT_EQ(parsed["mode"], "replace");
    // The braces are the very first and last characters, so no blank or newline comes between an
    // object and what follows it.
    EXPECT_EQ(object.front(), '{');
    EXPECT_EQ(object.back(), '}');
}

// Besides a plain heading, the contents hold the whole separator, a bare run of hashes, and a
// separator with one more hash on either side, where a replacement of the exact separator alone
// would leave hashes behind. The last two check that text without hashes, or no text, passes
// unchanged.
INSTANTIATE_TEST_SUITE_P(Contents, UpdateObjectTest,
                         ::testing::Values("# Заголовок", "a ###data_split### b", "###", "C# и F#",
                                           "####data_split####", "no hash at all", ""));

TEST(EscapeHashes, RewritesOnlyTheHashCharacter)
{
    EXPECT_EQ(escapeHashes(R"({"a":"x#y","b":"#"})"), R"({"a":"x\u0023y","b":"\u0023"})");
    EXPECT_EQ(escapeHashes("{}"), "{}");
}

// Applies updates the way the chat screen does.
std::string shownText(const std::vector<ChatUpdate> &updates)
{
    std::string text;
    // Replace throws away all that was shown before it, and any other mode adds to the end. So
    // "…", Replace "Один", Append " два" leaves "Один два".
    for (const auto &u : updates)
        text = u.mode == UpdateMode::Replace ? u.content : text + u.content;
    return text;
}

Json conversation(const std::vector<std::pair<std::string, std::string>> &messages)
{
    // Starting from an explicit array makes an empty conversation [] and not null.
    Json list = Json::array();
    for (const auto &[role, content] : messages)
        list.push_back(Json::object({{"role", role}, {"content", content}}));
    return list;
}

TEST(OfflineReply, StartsWithAPlaceholderThenReplacesItAndReactsToThePrompt)
{
    // The prompt is the last user message, and 400 leaves ample room, so the reply is not cut
    // short before the phrases looked for below.
    const auto updates = offlineReply(
        conversation({{"user", "Привет"}, {"assistant", "Здравствуйте"}, {"user", "Как написать письмо начальнику?"}}),
        400);
    // A hard stop, because updates 0 and 1 are read by index right after.
    ASSERT_GE(updates.size(), 3u);
    EXPECT_EQ(updates[0].mode, UpdateMode::Append);
    EXPECT_EQ(updates[0].content, "…");
    // The second update has to be a Replace: an Append would leave the "…" at the head of the
    // reply for good.
    EXPECT_EQ(updates[1].mode, UpdateMode::Replace);
    for (std::size_t i = 2; i < updates.size(); ++i)
        EXPECT_EQ(updates[i].mode, UpdateMode::Append) << i;
    const std::string text = shownText(updates);
    EXPECT_NE(text.find("«Как написать письмо начальнику?»"), std::string::npos) << text;
    // Of the three messages two are the user's, and the reply says number 2: the assistant's turn
    // is not counted.
    EXPECT_NE(text.find("сообщение номер 2"), std::string::npos) << text;
    // One word of the prompt is quoted again on its own, without the question mark that followed
    // it.
    EXPECT_NE(text.find("«начальнику»"), std::string::npos) << text;
    // size() counts bytes, and a Cyrillic letter takes two in UTF-8, so 300 bytes is only about
    // 150 letters.
    EXPECT_GE(text.size(), 300u);
}

TEST(OfflineReply, AnswersInEnglishToAnEnglishPromptAndHonoursMaxTokens)
{
    const auto full = offlineReply(conversation({{"user", "Summarise the plot of Hamlet"}}), 400);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with". The same form is used in the tests below.
    EXPECT_EQ(shownText(full).rfind("You wrote: “Summarise the plot of Hamlet”.", 0), 0u) << shownText(full);
    const auto shortReply = offlineReply(conversation({{"user", "Summarise the plot of Hamlet"}}), 3);
    // The placeholder and three words.
    ASSERT_EQ(shortReply.size(), 4u);
    // The Replace has removed the placeholder, which leaves the three words the limit of 3 allows.
    // The reply stops in the middle of the quotation, so the closing quote is missing.
    EXPECT_EQ(shownText(shortReply), "You wrote: “Summarise");
}

TEST(OfflineReply, OpensWithTheModelThatAnsweredInThePromptsLanguage)
{
    // Each case names a model by display name and wire name, and gives the opening expected for
    // it. With an empty display name, the wire name stands alone, without a dash before it.
    struct Case {
        const char *name;
        const char *prompt;
        const char *modelName;
        const char *modelUid;
        const char *opening; // the whole first line, then a blank line
        // The model line is streamed word by word like the rest of the reply. The space after the
        // first word is not part of that update, so it has to arrive with a later one.
        const char *firstWord;
    };
    for (const Case &c : {Case{"Russian prompt", "Привет, как дела?", "GPT-4o", "openai/gpt-4o",
                               "(модель: GPT-4o — openai/gpt-4o)\n\nВы написали:", "(модель:"},
                          Case{"English prompt", "Hello there", "GPT-4o mini", "openai/gpt-4o-mini",
                               "(model: GPT-4o mini — openai/gpt-4o-mini)\n\nYou wrote:", "(model:"},
                          Case{"a model known by its wire name only", "Hi", "", "anthropic/claude-3.5-sonnet",
                               "(model: anthropic/claude-3.5-sonnet)\n\nYou wrote:", "(model:"}}) {
        const auto updates = offlineReply(conversation({{"user", c.prompt}}), 400, c.modelName, c.modelUid);
        const std::string text = shownText(updates);
        // The expected opening runs on past the blank line into the usual first words, which shows
        // that the model line is added before the normal reply and does not take its place.
        EXPECT_EQ(text.rfind(c.opening, 0), 0u) << c.name << ": " << text;
        ASSERT_GE(updates.size(), 3u) << c.name;
        EXPECT_EQ(updates[1].mode, UpdateMode::Replace) << c.name;
        EXPECT_EQ(updates[1].content, c.firstWord) << c.name;
    }
    // Without a model the reply is as it always was.
    EXPECT_EQ(shownText(offlineReply(conversation({{"user", "Hi"}}), 400)).rfind("You wrote: “Hi”.", 0), 0u);
}

TEST(OfflineReply, SaysItReceivedInstructionsOnlyWhenTheConversationOpensWithThem)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> messages;
        const char *said; // nullptr: no word of instructions
    };
    // The length is counted in characters, not bytes: "Отвечай кратко." has 15 characters but 28
    // bytes in UTF-8. A length of 1 takes the singular "character". Only a system message in first
    // place counts, so one between two user messages must leave no trace.
    const std::vector<Case> cases = {
        {"Russian, system first", {{"system", "Отвечай кратко."}, {"user", "Что такое TCP?"}},
         "Инструкции получены: системное сообщение из 15 символов."},
        {"English, system first", {{"system", "Be brief"}, {"user", "What is TCP?"}},
         "Instructions received: a system message of 8 characters."},
        {"one character", {{"system", "x"}, {"user", "Why?"}}, "a system message of 1 character."},
        {"no instructions", {{"user", "What is TCP?"}}, nullptr},
        {"system later in the conversation", {{"user", "Hi"}, {"system", "Be brief"}, {"user", "What is TCP?"}},
         nullptr},
    };
    for (const auto &c : cases) {
        const std::string text = shownText(offlineReply(conversation(c.messages), 400));
        if (c.said) {
            EXPECT_NE(text.find(c.said), std::string::npos) << c.name << ": " << text;
        } else {
            // The first letter is left out of the search, so both "Instructions" and
            // "instructions" would be found. Both languages are searched whatever the prompt's
            // language.
            EXPECT_EQ(text.find("nstruc"), std::string::npos) << c.name << ": " << text;
            EXPECT_EQ(text.find("Инструкц"), std::string::npos) << c.name << ": " << text;
        }
    }
    // The instructions are not the prompt the reply talks about.
    const std::string text = shownText(offlineReply(conversation({{"system", "Be brief"}, {"user", "Why?"}}), 400));
    // The curly quotes matter here: the reply quotes the prompt in them, so their absence around
    // the system text shows that it was not taken for the prompt.
    EXPECT_EQ(text.find("“Be brief”"), std::string::npos) << text;
    EXPECT_NE(text.find("“Why?”"), std::string::npos) << text;
}

TEST(PaidText, IsWhatThePersonSeesWithoutThePlaceholder)
{
    // The true in the first update marks it as the placeholder; the others leave that field at its
    // default.
    const std::vector<ChatUpdate> updates = {{UpdateMode::Append, "…", "ok", true},
                                             {UpdateMode::Replace, "Один"},
                                             {UpdateMode::Append, " два"},
                                             {UpdateMode::Append, "\nтри"}};
    struct Case {
        std::size_t count;
        const char *text;
    };
    // The count is the number of updates sent. With 1 only the placeholder has gone out, so
    // nothing is to be paid for; with 2 the text is "Один". A count beyond the end, such as 99,
    // means the whole reply.
    for (const Case &c : {Case{0, ""}, Case{1, ""}, Case{2, "Один"}, Case{3, "Один два"}, Case{4, "Один два\nтри"},
                          Case{99, "Один два\nтри"}})
        EXPECT_EQ(paidText(updates, c.count), c.text) << c.count;
    // A reply sent whole is paid for as it is shown.
    const auto reply = offlineReply(conversation({{"user", "Summarise the plot of Hamlet"}}), 400, "GPT-4o", "openai/gpt-4o");
    // shownText drops the placeholder through the Replace that follows it, so the two results can
    // agree only if paidText leaves it out as well.
    EXPECT_EQ(paidText(reply, reply.size()), shownText(reply));
}

// The stream as the client would receive it, with pauses and cuts left out, so that two plans can
// be compared by their bytes alone.
std::string joined(const std::vector<StreamPiece> &pieces)
{
    std::string all;
    for (const auto &p : pieces)
        all += p.bytes;
    return all;
}

std::vector<ChatUpdate> sampleUpdates()
{
    // Four updates make four pieces in a plan without a fault; the tests below measure the faults
    // against that number.
    return {{UpdateMode::Append, "…"}, {UpdateMode::Replace, "Один"}, {UpdateMode::Append, " два"},
            {UpdateMode::Append, " три"}};
}

TEST(PlanStream, WritesEachObjectWithItsSeparatorAtThePace)
{
    const auto pieces = planStream(sampleUpdates(), 25, std::nullopt);
    ASSERT_EQ(pieces.size(), 4u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].bytes, updateObject(sampleUpdates()[i]) + std::string(kSeparator));
        // The first object goes out at once and each later one waits the full pace, so four pieces
        // at 25 ms take 75 ms in all.
        EXPECT_EQ(pieces[i].pauseBeforeMs, i == 0 ? 0 : 25);
        EXPECT_FALSE(pieces[i].cutAfter);
    }
}

TEST(PlanStream, FaultsReshapeTheStreamAsArmed)
{
    // The pace is 0 here and in the blocks below, so a pause found in a piece can come only from
    // the fault.
    const std::string normal = joined(planStream(sampleUpdates(), 0, std::nullopt));
    const std::string first = updateObject(sampleUpdates()[0]);

    {
        const auto pieces = planStream(sampleUpdates(), 0, Fault{FaultKind::SplitAfterInnerBrace, 75.0, 1});
        EXPECT_EQ(joined(pieces), normal);
        // The piece stops at the brace that closes the inner "message" object. It looks finished
        // to a reader that goes by the last character, yet the outer object is still open.
        EXPECT_TRUE(pieces[0].bytes.ends_with("}"));
        // With exceptions turned off, parse returns a discarded value for incomplete text, which
        // is the proof that the piece is not a whole object.
        EXPECT_TRUE(Json::parse(pieces[0].bytes, nullptr, false).is_discarded());
        // The two halves together are the first object and its separator, so nothing is lost or
        // added by the split.
        EXPECT_EQ(pieces[0].bytes + pieces[1].bytes, first + std::string(kSeparator));
        EXPECT_EQ(pieces[1].pauseBeforeMs, 75);
    }
    {
        // Three pieces in place of four: nothing is planned after the cut.
        const auto pieces = planStream(sampleUpdates(), 0, Fault{FaultKind::CutMidObject, std::nullopt, 1});
        ASSERT_EQ(pieces.size(), 3u);
        EXPECT_TRUE(pieces.back().cutAfter);
        // Without a separator in the last piece the stream ends inside an object, and what was
        // sent is still an exact beginning of the normal stream.
        EXPECT_EQ(pieces.back().bytes.find(std::string(kSeparator)), std::string::npos);
        EXPECT_TRUE(normal.starts_with(joined(pieces)));
    }
    {
        const auto pieces = planStream(sampleUpdates(), 0, Fault{FaultKind::Stall, 1500.0, 1});
        // The whole delay falls before the second piece, after the client has already received one
        // object; the bytes themselves do not change.
        EXPECT_EQ(pieces[1].pauseBeforeMs, 1500);
        EXPECT_EQ(joined(pieces), normal);
    }
    {
        const auto pieces = planStream(sampleUpdates(), 0, Fault{FaultKind::NonJsonPiece, std::nullopt, 1});
        // The false piece starts and ends with braces and has its separator, so only parsing it
        // can tell that it is not JSON.
        EXPECT_EQ(pieces[1].bytes, "{not json}" + std::string(kSeparator));
        // Five pieces, one more than usual: the bad one is put in between and replaces none of the
        // updates.
        EXPECT_EQ(pieces.size(), 5u);
    }
    {
        const auto pieces = planStream(sampleUpdates(), 0, Fault{FaultKind::BadUtf8, std::nullopt, 1});
        ASSERT_EQ(pieces.size(), 5u);
        // The byte 0xFF cannot occur anywhere in valid UTF-8, so one such byte makes the piece
        // undecodable.
        EXPECT_NE(pieces[1].bytes.find('\xFF'), std::string::npos);
        // The opening brace and the separator are intact; the stream still splits into pieces as
        // usual and the fault lies in the bytes of this one.
        EXPECT_TRUE(pieces[1].bytes.starts_with("{") && pieces[1].bytes.ends_with(std::string(kSeparator)));
    }
}

TEST(PlanStream, HugeFaultsCarryTenMegabytes)
{
    // This form ends with a separator, unlike the huge object below, which has none anywhere.
    const std::string reply = joined(planStream(sampleUpdates(), 40, Fault{FaultKind::HugeReply, std::nullopt, 1}));
    EXPECT_GE(reply.size(), 10u * 1024u * 1024u);
    EXPECT_TRUE(reply.ends_with(std::string(kSeparator)));

    const std::string object = joined(planStream(sampleUpdates(), 40, Fault{FaultKind::HugeObject, std::nullopt, 1}));
    EXPECT_GE(object.size(), 10u * 1024u * 1024u);
    // With no separator in more than 10,485,760 bytes, a reader that waits for one has to hold
    // everything it has received.
    EXPECT_EQ(object.find(std::string(kSeparator)), std::string::npos);
    // The beginning and the end are those of an ordinary append object, so the size lies in its
    // content.
    EXPECT_TRUE(object.starts_with(R"({"message":{"role":"assistant","content":")"));
    EXPECT_TRUE(object.ends_with(R"(","type":"ok"},"mode":"append"})"));
}

// The sample mixes what a reader must cope with: a comment line, CRLF and plain LF line ends, a
// delta with a role but no content, an "event" line before the data, and a finish reason beside
// the last text. The comment and the role give no event, so three texts and the end mark remain,
// four events in all.
const std::string kSse =
    ": keep-alive\r\n\r\n"
    "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\r\n\r\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"При\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"вет, #мир\"}}]}\n\n"
    "event: ping\ndata: {\"choices\":[{\"delta\":{\"content\":\"!\"},\"finish_reason\":\"stop\"}]}\n\n"
    "data: [DONE]\n\n";

std::vector<SseDeltaReader::Event> readSse(const std::vector<std::string_view> &chunks)
{
    SseDeltaReader reader;
    std::vector<SseDeltaReader::Event> events;
    for (const auto chunk : chunks) {
        // One chunk may complete no event, one or several, so the reader keeps the unfinished part
        // between calls.
        for (auto &e : reader.feed(chunk))
            events.push_back(std::move(e));
    }
    // finish() comes after the last chunk and hands over an event whose closing blank line never
    // arrived; without this call it would be lost.
    for (auto &e : reader.finish())
        events.push_back(std::move(e));
    return events;
}

TEST(SseDeltaReader, GivesTheSameDeltasWhereverTheStreamIsCut)
{
    // The cut runs from 0 to the full size inclusive, so either chunk may be empty. On the way it
    // also falls between a CR and its LF, and between the two bytes of a Cyrillic letter, where a
    // reader that decoded each chunk by itself would spoil the text.
    for (std::size_t cut = 0; cut <= kSse.size(); ++cut) {
        const std::string_view all(kSse);
        const auto events = readSse({all.substr(0, cut), all.substr(cut)});
        // A hard stop, since the events are then read by index.
        ASSERT_EQ(events.size(), 4u) << "cut at " << cut;
        EXPECT_EQ(events[0].text, "При");
        EXPECT_EQ(events[1].text, "вет, #мир");
        EXPECT_EQ(events[2].text, "!");
        EXPECT_EQ(events[3].kind, SseDeltaReader::Event::Kind::Done);
    }
}

TEST(SseDeltaReader, ReportsAnUpstreamErrorAndAnEventLeftOpenAtTheEnd)
{
    // The second chunk has no blank line at its end, so its text can come only from finish(). It
    // also shows that reading goes on after an error event.
    const auto events = readSse({"data: {\"error\":{\"message\":\"quota exceeded\"}}\n\n",
                                 "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}"});
    // Two events and no Done: the end mark is reported when the stream carries it, not made up
    // when the input ends.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, SseDeltaReader::Event::Kind::Error);
    EXPECT_EQ(events[0].text, "quota exceeded");
    EXPECT_EQ(events[1].text, "tail");
}

struct IsoCase {
    const char *text;
    const char *utc; // nullptr: must be refused
};

class ParseIsoTest : public ::testing::TestWithParam<IsoCase> {};

TEST_P(ParseIsoTest, ReadsZonedTextsAsInstants)
{
    const auto &c = GetParam();
    const auto parsed = parseIso(c.text);
    if (!c.utc) {
        EXPECT_FALSE(parsed.has_value()) << c.text;
        // Leaves here because there is no value to look into: reading an empty optional below
        // would be undefined.
        return;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text;
    // Comparing through isoUtc checks the instant and the output form together: UTC, three
    // decimals and a "Z", whatever form the input had.
    EXPECT_EQ(isoUtc(*parsed), c.utc);
}

// An offset is taken off to reach UTC: 10:41+03:00 is 07:41, and 00:00-0130 is 01:30. Nine
// decimals are read and ten refused; the result keeps milliseconds. The calendar is checked too,
// so 29 February passes in 2024 but not in 2026. The whole text must match: a trailing blank, a
// point with no digits after it or a sign before the year is enough to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseIsoTest,
    ::testing::Values(IsoCase{"2026-12-15T10:41:24.000Z", "2026-12-15T10:41:24.000Z"},
                      IsoCase{"2026-12-15T10:41:24.123456Z", "2026-12-15T10:41:24.123Z"},
                      IsoCase{"20261215T104124Z", "2026-12-15T10:41:24.000Z"},
                      IsoCase{"2026-12-15 10:41+03:00", "2026-12-15T07:41:00.000Z"},
                      IsoCase{"2026-12-15T00:00:00-0130", "2026-12-15T01:30:00.000Z"},
                      IsoCase{"2024-02-29T12:00:00z", "2024-02-29T12:00:00.000Z"},
                      IsoCase{"2026-02-29T12:00:00Z", nullptr}, IsoCase{"2026-13-01T00:00:00Z", nullptr},
                      IsoCase{"2026-12-15T24:00:00Z", nullptr}, IsoCase{"yesterday", nullptr},
                      IsoCase{"2026-12-15T10:41:24Z trailing", nullptr}, IsoCase{"", nullptr},
                      IsoCase{"2026-12-15T10:41:24.123456789Z", "2026-12-15T10:41:24.123Z"},
                      IsoCase{"2026-12-15T10:41:24.1234567890Z", nullptr},
                      IsoCase{"2026-12-15T10:41:24.Z", nullptr}, IsoCase{"2026-12-15T10:Z", nullptr},
                      IsoCase{"2026-12-15T10:41:24 ", nullptr}, IsoCase{"2026-12-15T10:41:24+24:00", nullptr},
                      IsoCase{"+202612-15T10:41:24Z", nullptr}, IsoCase{"122026-12-15T10:41:24Z", nullptr}));

TEST(ParseIso, RefusesHugeTextsWithoutRunningAway)
{
    // A fraction of forty thousand digits once overflowed the stack of the
    // regular-expression matcher, from a single unauthenticated request.
    const std::string huge = "2026-12-15T10:41:24." + std::string(40'000, '7') + "Z";
    // Far beyond the nine decimals allowed, so the right answer is a refusal; the test also needs
    // the call to return at all.
    EXPECT_FALSE(parseIso(huge).has_value());
    // A million digits with no other character, to try the start of the text in the same way as
    // the fraction.
    EXPECT_FALSE(parseIso(std::string(1'000'000, '2')).has_value());
}

TEST(ParseIso, ReadsTextWithoutZoneAsLocalTime)
{
    // Whatever this machine's zone, local midnight and noon of one day are
    // twelve hours apart, and the local reading agrees with the C library.
    const auto midnight = parseIso("2026-06-01T00:00:00.000");
    const auto noon = parseIso("2026-06-01T12:00:00");
    ASSERT_TRUE(midnight && noon);
    EXPECT_EQ(*noon - *midnight, std::chrono::hours(12));
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 126 and 5 mean June 2026.
    local.tm_year = 126;
    local.tm_mon = 5;
    local.tm_mday = 1;
    // -1 lets the C library work out whether summer time applies; 0 would claim standard time and
    // could put the result an hour off.
    local.tm_isdst = -1;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(midnight->time_since_epoch()).count(),
              std::mktime(&local));
}

TEST(FormValue, DecodesThePairsOfAFormBody)
{
    const std::string body =
        "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=a.b.c&note=two+words%21&empty";
    // Each %3A becomes a colon, while the hyphens and underscore stay as they are.
    EXPECT_EQ(formValue(body, "grant_type"), "urn:ietf:params:oauth:grant-type:jwt-bearer");
    EXPECT_EQ(formValue(body, "assertion"), "a.b.c");
    // In a form body a plus sign stands for a space, and %21 is the exclamation mark.
    EXPECT_EQ(formValue(body, "note"), "two words!");
    // A name with no "=" is present with an empty value, which callers can tell from a missing
    // name, the nullopt below.
    EXPECT_EQ(formValue(body, "empty"), "");
    EXPECT_EQ(formValue(body, "missing"), std::nullopt);
    // A cut-off or non-hexadecimal escape makes the value unreadable, and it is refused as a
    // whole; the raw characters are not passed on.
    EXPECT_EQ(formValue("x=%4", "x"), std::nullopt);
    EXPECT_EQ(formValue("x=%zz", "x"), std::nullopt);
}

TEST(HtmlEscape, NeutralisesMarkupFromTheQuery)
{
    // The ampersands of the new entities must not be escaped again: "<" becomes "&lt;" and not
    // "&amp;lt;", while the one "&" in the input becomes "&amp;".
    EXPECT_EQ(htmlEscape(R"(<script>alert("x")</script> & 'y')"),
              "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;y&#39;");
}

// n members "k0".."k{n-1}" (the last one named again when repeat is set).
std::string manyMembers(int n, bool repeat = false)
{
    // For n = 3 the text is {"k0":0,"k1":1,"k2":2}, and for n = 0 it is {}.
    std::string text = "{";
    for (int i = 0; i < n; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    // With repeat, n must be at least 1: the added member starts with a comma, which needs a
    // member before it.
    if (repeat)
        text += ",\"k0\":\"again\"";
    return text + "}";
}

TEST(ParseBounded, ReadsWhatTheLibraryReadsMemberForMember)
{
    // Order, number kinds, nesting, and a repeated name (first place, last
    // value), below and above the size where objects get their name index.
    for (const std::string &text :
         {std::string(R"({"b":1,"a":-2,"c":3.0,"d":18446744073709551615,"e":[true,null,{"x":"y"}],"a":"last"})"),
          std::string(R"([{},[],"",0,{"":{"":[]}}])"), std::string("\"just a string\""), std::string("42"),
          manyMembers(15, true), manyMembers(17, true), manyMembers(5000, true),
          R"({"outer":)" + manyMembers(40, true) + R"(,"outer":)" + manyMembers(3) + "}"}) {
        // The library's own parser is the reference, so no expected result has to be written out
        // by hand.
        const Json expected = Json::parse(text);
        const Json read = parseBounded(text);
        ASSERT_FALSE(read.is_discarded()) << text.substr(0, 80);
        EXPECT_EQ(read, expected) << text.substr(0, 80);
        // Equality alone is not enough, since the library treats 3 and 3.0 as equal; the written
        // texts differ, so this catches a number read as the wrong kind.
        EXPECT_EQ(read.dump(), expected.dump()) << text.substr(0, 80);
        // Only the first text has a "d". Its value, 2^64 - 1, fits no signed 64-bit integer and
        // must be kept as unsigned.
        if (read.is_object() && read.contains("d")) {
            EXPECT_TRUE(read["d"].is_number_unsigned());
        }
    }
}

TEST(ParseBounded, GivesUpOnTextBeyondItsBounds)
{
    // An array and its n elements: n + 1 values.
    const auto zeros = [](int n) {
        // For n = 3 this gives [0,0,0], which counts as 4 values.
        std::string text = "[";
        for (int i = 0; i < n; ++i)
            text += i ? ",0" : "0";
        return text + "]";
    };
    // Limits this low let short texts reach each of them, and one text can be placed exactly on a
    // limit and the next just over it.
    JsonBounds small;
    small.maxMembers = 20;
    small.maxDepth = 4;
    small.maxValues = 100;
    struct Case {
        std::string text;
        bool read;
    };
    // Each limit is itself still allowed: 20 members, 4 levels and 100 values pass, while 21, 5
    // and 101 do not. Two objects of 20 members in one array pass because members are counted per
    // object, and the total is 1 + 2 + 40 = 43 values. The last three texts are broken or empty
    // and give the same discarded result, so a caller cannot tell bad syntax from a limit.
    for (const Case &c : {Case{manyMembers(20), true}, Case{manyMembers(21), false},
                          // Every object counts on its own.
                          Case{"[" + manyMembers(20) + "," + manyMembers(20) + "]", true},
                          Case{R"({"a":)" + manyMembers(21) + "}", false},
                          Case{"[[[[1]]]]", true}, Case{"[[[[[1]]]]]", false},
                          Case{zeros(99), true}, Case{zeros(100), false},
                          Case{"{\"a\":1", false}, Case{"{\"a\":1}x", false}, Case{"", false}}) {
        EXPECT_EQ(!parseBounded(c.text, small).is_discarded(), c.read) << c.text.substr(0, 60);
    }
    // With the default bounds, an object a token header could carry within
    // the body cap is given up at its first member too many.
    EXPECT_TRUE(parseBounded(manyMembers(199'990)).is_discarded());
    // The default must leave room for large honest objects: 10,000 members are still read.
    EXPECT_FALSE(parseBounded(manyMembers(10'000)).is_discarded());
}

} // namespace
} // namespace vesk::devserver
