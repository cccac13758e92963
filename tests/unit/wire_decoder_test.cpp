// The chat wire: request body bytes, wire values, and the reply decoding
// chain (UTF-8 across blocks, separator, objects, updates) under every way
// the transport may cut the bytes.

#include "platform/core/errors.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_open_ai/sdk/message_type.h"
#include "vesk_open_ai/vesk_gpt_api/api.h"
#include "vesk_open_ai/vesk_gpt_api/reply_decoder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <random>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;
// Sixteen bytes, all plain ASCII, so a cut inside it never splits a letter; block sizes of 16 and
// 17 further down sit right at its length.
constexpr std::string_view kSep = "###data_split###";

// ---- helpers ----------------------------------------------------------------

std::string object(const std::string &content, const std::string &mode = "append")
{
    // Members go in by hand in the order role, content, type, then mode, and the ordered JSON type
    // keeps that order. With mode append the result is 73 bytes plus the escaped content, so
    // object("Hel") is 76 bytes; the offsets used by later cases depend on this layout.
    Json o = Json::object();
    o["message"] = Json::object();
    o["message"]["role"] = "assistant";
    o["message"]["content"] = content;
    o["message"]["type"] = "ok";
    o["mode"] = mode;
    return jsonText(o).toStdString();
}

// Puts a separator after each object, the last one included. Cases that need a reply without the
// final separator build their text by hand.
std::string reply(const std::vector<std::string> &objects)
{
    std::string out;
    for (const auto &o : objects)
        out += o + std::string(kSep);
    return out;
}

// Holds its own copies of everything decoded, so it stays valid after the blocks and the decoder
// are gone. An error is the last event, because decoding stops at the first one.
struct Decoded {
    std::vector<std::string> events; // "append:He", ..., then "error:..." if it failed
    QString text;
    bool failed = false;
};

// Adds to what d already holds, so it can be called once per block.
void record(Decoded &d, const std::vector<VeskSdkChatUpdate> &updates)
{
    for (const auto &u : updates) {
        d.events.push_back((toString(u.mode) + QLatin1Char(':') + u.message.content).toStdString());
        // Folds the updates into the text a reader would end up with: append adds, replace throws
        // away what came before. For append "Hel", append "lo", replace "Hello!" the text goes
        // "Hel", "Hello", "Hello!".
        d.text = u.mode == VeskSdkTextUpdateMode::replace ? u.message.content : d.text + u.message.content;
    }
}

// Plays the transport: feeds the blocks in order, then finishes. The decoder is passed in so a
// caller can choose its cap or look at its counters afterwards; it must be a fresh one, since
// nothing here resets it.
Decoded decode(const std::vector<std::string_view> &blocks, VeskReplyDecoder &decoder)
{
    Decoded d;
    std::vector<VeskSdkChatUpdate> updates;
    try {
        for (auto block : blocks) {
            decoder.feed(block, updates);
            // feed() adds to the vector and does not clear it, so the vector is emptied after each
            // block; otherwise the updates of earlier blocks would be recorded again.
            record(d, std::exchange(updates, {}));
        }
        // Reports what only the end of the reply can show, such as an object left unfinished or a
        // letter cut in half. Without this call those replies would look complete.
        decoder.finish(updates);
        record(d, std::exchange(updates, {}));
    } catch (const FormatError &e) {
        // A call that throws may already have put good updates into the vector. They are recorded
        // before the error, so a reply of one good and one bad object in a single block still
        // gives "append:A" and then the error.
        record(d, updates);
        d.events.push_back(std::string("error:") + e.what());
        d.failed = true;
    }
    return d;
}

Decoded decode(const std::vector<std::string_view> &blocks)
{
    // A new decoder for each reply, so nothing carries over between two calls.
    VeskReplyDecoder decoder;
    return decode(blocks, decoder);
}

// Returns views into the given text, which must outlive them. The size must not be zero, or the
// loop would never advance. The last block may be shorter: 10 bytes cut every 4 give 4, 4 and 2.
std::vector<std::string_view> cutEvery(std::string_view text, std::size_t size)
{
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size(); i += size)
        out.push_back(text.substr(i, size));
    return out;
}

// Everything the chat's content category writes while alive (the tests run
// with every vesk.* category on; the plain chat category says sizes only).
struct LogCapture {
    // Static because the message handler is a plain function pointer and its lambda can capture
    // nothing. All captures therefore share one list, which the constructor clears, so two must
    // not be alive at once.
    static inline QStringList lines;
    QtMessageHandler previous;
    LogCapture()
    {
        lines.clear();
        // While installed, this handler swallows the messages of other categories instead of
        // passing them on. The category pointer may be null, and it is compared by its characters,
        // not by address.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &ctx, const QString &msg) {
            if (ctx.category && QByteArrayView(ctx.category) == QByteArrayView("vesk.chat.content"))
                lines << msg;
        });
    }
    // Puts the earlier handler back but leaves the lines in place; they stay readable until the
    // next capture starts.
    ~LogCapture() { qInstallMessageHandler(previous); }
};

// ---- request body and wire values --------------------------------------------

TEST(ChatRequest, BodyBytesAreExact)
{
    // No request is sent here: the body is only built, so the address is never contacted.
    VeskGptApi api(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(jsonText(api.buildRequestBody({{QStringLiteral("user"), QStringLiteral("Hi")}})),
              QByteArray(R"({"data":{"user":"vesk_developer","messages":[{"role":"user","content":"Hi"}],"n":1,)"
                         R"("max_tokens":400},"model":"openai/gpt-3.5-turbo"})"));

    VeskOpenAiChatOptions shorter;
    shorter.maxTokens = 200;
    // The expected bodies below hold no temperature at all, so changing it must leave the bytes
    // alone, while maxTokens shows up as max_tokens.
    shorter.temperature = 0.3; // kept, never sent
    api.setOptions(shorter);
    const QList<VeskSdkMessage> conversation{
        {QStringLiteral("user"), QStringLiteral("Он сказал \"да\"\nи ушёл")},
        {QStringLiteral("assistant"), QStringLiteral("#1 {}")},
    };
    EXPECT_EQ(jsonText(api.buildRequestBody(conversation)),
              QStringLiteral(R"({"data":{"user":"vesk_developer","messages":[{"role":"user","content":"Он сказал )"
                             R"(\"да\"\nи ушёл"},{"role":"assistant","content":"#1 {}"}],"n":1,"max_tokens":200},)"
                             R"("model":"openai/gpt-3.5-turbo"})")
                  .toUtf8());
    // An empty conversation still sends an empty messages array, and the limit of 200 set above
    // stays in force for later bodies.
    EXPECT_EQ(jsonText(api.buildRequestBody({})),
              QByteArray(R"({"data":{"user":"vesk_developer","messages":[],"n":1,"max_tokens":200},)"
                         R"("model":"openai/gpt-3.5-turbo"})"));
}

TEST(ChatRequest, OptionsMapFormKeepsItsMembersAndKinds)
{
    // The map form is not the request body: it spells maxTokens in camel case where the body has
    // max_tokens, and it carries the temperature and the penalties. Whole numbers held as doubles
    // must keep their ".0", so 1.0 is not written as 1.
    const VeskOpenAiChatOptions defaults;
    EXPECT_EQ(defaults.toJson(), QByteArray(R"({"temperature":1.0,"n":1,"stream":true,"maxTokens":400,)"
                                            R"("frequency_penalty":0.0,"presence_penalty":0.0})"));
    VeskOpenAiChatOptions edited;
    edited.temperature = 0.7;
    edited.frequencyPenalty = -0.5;
    edited.presencePenalty = 2.0;
    EXPECT_EQ(edited.toJson(), QByteArray(R"({"temperature":0.7,"n":1,"stream":true,"maxTokens":400,)"
                                          R"("frequency_penalty":-0.5,"presence_penalty":2.0})"));
    EXPECT_EQ(value(VeskApiModel::openAiGpt35turbo), QStringLiteral("openai/gpt-3.5-turbo"));
}

TEST(ChatWireValues, NamesAreMatchedExactly)
{
    // Matching is case-sensitive and has no failure result: any text in this table other than
    // "replace" reads as append, the empty one included.
    struct {
        const char *text;
        VeskSdkTextUpdateMode mode;
    } modes[] = {{"append", VeskSdkTextUpdateMode::append}, {"replace", VeskSdkTextUpdateMode::replace},
                 {"REPLACE", VeskSdkTextUpdateMode::append}, {"Replace", VeskSdkTextUpdateMode::append},
                 {"", VeskSdkTextUpdateMode::append}, {"delete", VeskSdkTextUpdateMode::append}};
    for (const auto &m : modes)
        EXPECT_EQ(textUpdateModeFromString(QString::fromLatin1(m.text)), m.mode) << m.text;
    // Same rule for the type: only the exact word "error" gives error, and the rest fall back to
    // ok. "null" and "1" are strings here; the JSON null and number 1 are tried in the next test.
    struct {
        const char *text;
        VeskSdkMessageType type;
    } types[] = {{"ok", VeskSdkMessageType::ok}, {"error", VeskSdkMessageType::error},
                 {"ERROR", VeskSdkMessageType::ok}, {"null", VeskSdkMessageType::ok}, {"1", VeskSdkMessageType::ok}};
    for (const auto &t : types)
        EXPECT_EQ(messageTypeFromValue(QString::fromLatin1(t.text)), t.type) << t.text;
}

TEST(ChatWireValues, UpdateReadingTable)
{
    // The rows show which members are strict. A missing or wrongly typed message, mode, role or
    // content is an error, while type may be missing, a number or null, and an unknown mode string
    // reads as append. Extra members are ignored.
    struct Case {
        const char *json;
        const char *expect; // "mode:content" or "error:<words>"
    } cases[] = {
        {R"({"message":{"role":"assistant","content":"Hi","type":"ok"},"mode":"append"})", "append:Hi"},
        {R"({"message":{"role":"assistant","content":"Hi"},"mode":"replace"})", "replace:Hi"},
        {R"({"message":{"role":"assistant","content":"Hi","type":1},"mode":"APPEND"})", "append:Hi"},
        {R"({"message":{"role":"assistant","content":"Hi","type":null},"mode":"x"})", "append:Hi"},
        {R"({"message":{"role":"assistant","content":"","type":"error"},"mode":"replace","extra":[]})", "replace:"},
        {R"({"mode":"append"})", "error:\"message\""},
        {R"({"message":"Hi","mode":"append"})", "error:\"message\""},
        {R"({"message":{"role":"assistant","content":"Hi"}})", "error:\"mode\""},
        {R"({"message":{"role":"assistant","content":"Hi"},"mode":1})", "error:\"mode\""},
        {R"({"message":{"content":"Hi"},"mode":"append"})", "error:\"role\""},
        {R"({"message":{"role":"assistant","content":5},"mode":"append"})", "error:\"content\""},
    };
    // The document reader and the streaming one production decodes with must
    // agree on every shape, errors included.
    const auto outcome = [](const Case &c, auto read) {
        try {
            // Both readers are brought to one optional result so the same code can judge them. An
            // empty optional gets its own text, which matches no row and so fails the comparison.
            const std::optional<VeskSdkChatUpdate> u = read(c.json);
            if (!u)
                return std::string("not an object");
            return (toString(u->mode) + QLatin1Char(':') + u->message.content).toStdString();
        } catch (const FormatError &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("type error"), std::string::npos) << what;
            // Drops the six characters of "error:" and leaves the member name with its quotes, for
            // example "mode" in quotes. If the message names that member, the row's own text is
            // returned and compares equal; if not, the returned text shows what was said instead.
            const std::string word = std::string(c.expect).substr(6);
            return what.find(word) != std::string::npos ? std::string(c.expect) : "error without " + word + ": " + what;
        }
    };
    for (const auto &c : cases) {
        const std::string fromDocument = outcome(c, [](const char *json) {
            return std::optional<VeskSdkChatUpdate>(VeskSdkChatUpdate::fromJson(Json::parse(json)));
        });
        const std::string fromText = outcome(
            c, [](const char *json) { return VeskSdkChatUpdate::fromJsonText(std::string_view(json)); });
        // The document reader is checked against the table first and the streaming one against the
        // document reader, so a failure tells which of the two moved.
        EXPECT_EQ(fromDocument, c.expect) << c.json;
        EXPECT_EQ(fromText, fromDocument) << c.json;
    }
    const VeskSdkMessage message{QStringLiteral("user"), QStringLiteral("x")};
    EXPECT_EQ(message.toJson().dump(),
              R"({"role":"user","content":"x"})");
}

// ---- decoding under every cut -----------------------------------------------------

TEST(ReplyDecoding, SeparatorSplitAtEveryOffsetGivesTheSameUpdates)
{
    const std::string text = reply({object("Hel"), object("lo"), object("Hello!", "replace")});
    const std::vector<std::string> want{"append:Hel", "append:lo", "replace:Hello!"};
    // Runs from 0 up to and including the length, so the first or the last block is empty once; an
    // empty block must change nothing. The text is 279 bytes: objects of 76, 75 and 80 plus three
    // separators.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const std::string_view all(text);
        const Decoded d = decode({all.substr(0, cut), all.substr(cut)});
        ASSERT_EQ(d.events, want) << "cut at " << cut;
    }
    // And with a second cut anywhere after the first: every three-way split.
    for (std::size_t a = 0; a <= text.size(); a += 3) {
        // The second cut starts at the first, so the middle block can be empty. The steps of 3 and
        // 5 try a spread of pairs and keep the number of decodes down.
        for (std::size_t b = a; b <= text.size(); b += 5) {
            const std::string_view all(text);
            ASSERT_EQ(decode({all.substr(0, a), all.substr(a, b - a), all.substr(b)}).events, want)
                << a << "," << b;
        }
    }
}

TEST(ReplyDecoding, MultiByteLettersSplitAtEveryOffsetStayWhole)
{
    // Two-, three- and four-byte letters, alone and next to each other.
    const std::vector<std::string> contents{"ж", "€", "😀", "жж€😀ё", "a😀b"};
    for (const auto &content : contents) {
        // The second object replaces the first, so the final text is the content once and not
        // twice, which the byte-by-byte check after the loop relies on.
        const std::string text = reply({object(content), object(content, "replace")});
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            const std::string_view all(text);
            const Decoded d = decode({all.substr(0, cut), all.substr(cut)});
            ASSERT_FALSE(d.failed) << content << " cut at " << cut << ": " << d.events.back();
            ASSERT_EQ(d.events, (std::vector<std::string>{"append:" + content, "replace:" + content}))
                << "cut at " << cut;
        }
        // One byte at a time too.
        ASSERT_EQ(decode(cutEvery(text, 1)).text.toStdString(), content);
    }
}

TEST(ReplyDecoding, ChunkingNeverChangesTheUpdates)
{
    std::vector<std::string> objects;
    std::vector<std::string> want;
    // Contents picked to upset a scanner: braces and quotes inside strings, hashes like those of
    // the separator, letters of several bytes, and a backslash followed by n, which must not turn
    // into a line break.
    const char *words[] = {"Привет", ", ", "мир", "! ", "{braces}", " \"quoted\"", " ###", "😀", "\\n"};
    for (int i = 0; i < 200; ++i) {
        const std::string w = words[i % 9];
        // Objects 7, 57, 107 and 157 replace; the others append.
        const std::string mode = i % 50 == 7 ? "replace" : "append";
        objects.push_back(object(w, mode));
        want.push_back(mode + ":" + w);
    }
    const std::string text = reply(objects);
    // The sizes run from single bytes, through the separator's length, to 65536, which takes the
    // whole text in one block.
    for (std::size_t size : {1u, 2u, 3u, 7u, 16u, 17u, 100u, 1024u, 65536u})
        ASSERT_EQ(decode(cutEvery(text, size)).events, want) << "blocks of " << size;
    // A fixed seed repeats the same cuts from run to run with the same standard library. How the
    // distribution turns the generator's numbers into sizes is left to the library, so another one
    // may cut elsewhere.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string_view> blocks;
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 300)(random);
            // The last size may reach past the end; substr shortens the block, and the loop ends
            // because i has passed the length.
            blocks.push_back(std::string_view(text).substr(i, n));
            i += n;
        }
        ASSERT_EQ(decode(blocks).events, want) << "random round " << round;
    }
}

TEST(ReplyDecoding, WholeObjectIsPassedOnBeforeItsSeparatorArrives)
{
    VeskReplyDecoder decoder;
    std::vector<VeskSdkChatUpdate> out;
    const std::string first = object("Hel");
    decoder.feed(first, out); // ends right after the final "}"
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message.content, QStringLiteral("Hel"));
    out.clear();
    // The separator now closes an object already handed over. It must neither give "Hel" a second
    // time nor hold up the next object, so "lo" is the only new update.
    const std::string rest = std::string(kSep) + object("lo") + std::string(kSep);
    decoder.feed(rest, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message.content, QStringLiteral("lo"));
}

TEST(ReplyDecoding, ObjectCutRightAfterAnInnerBraceIsNotLost)
{
    LogCapture log;
    const std::string o = object("Hel");
    // The first closing brace ends the message object, so the first block is 59 of the 76 bytes. A
    // decoder that goes by the last character alone would try to parse it and fail.
    const std::size_t inner = o.find('}') + 1; // just after the "message" object
    const std::string text = reply({o, object("lo")});
    VeskReplyDecoder decoder;
    std::vector<VeskSdkChatUpdate> out;
    decoder.feed(std::string_view(text).substr(0, inner), out);
    EXPECT_TRUE(out.empty()); // looks whole ("{...}") but is not: kept, not dropped
    decoder.feed(std::string_view(text).substr(inner), out);
    decoder.finish(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].message.content + out[1].message.content, QStringLiteral("Hello"));
    // Finding an object incomplete is no reason to log; a line here would mean the first block had
    // been treated as broken and dropped.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QLatin1Char('\n')).toStdString();
}

TEST(ReplyDecoding, ObjectInThreeChunksIsPassedOnOnceWhenItsLastBraceArrives)
{
    const std::string o = object("abc");
    VeskReplyDecoder decoder;
    std::vector<VeskSdkChatUpdate> out;
    // The cuts fall inside the word "message" and inside "assistant", so neither of the first two
    // chunks ends at a brace.
    decoder.feed(std::string_view(o).substr(0, 5), out);
    decoder.feed(std::string_view(o).substr(5, 20), out);
    EXPECT_TRUE(out.empty());
    decoder.feed(std::string_view(o).substr(25), out);
    EXPECT_EQ(out.size(), 1u);
    // Neither the separator nor the end of the reply may pass the object on again, so the count
    // stays at one.
    decoder.feed(kSep, out);
    decoder.finish(out);
    EXPECT_EQ(out.size(), 1u);
}

// Replies with odd pieces: what reaches the screen, where an error stands and
// what reaches the log. Error texts are checked elsewhere; "error:" marks the place.
struct OddReply {
    const char *name;
    std::string text;
    std::vector<std::string> events;
    QStringList logLines;
};

// The rows fix three outcomes. A piece that is not an update object is dropped and logged, and
// reading goes on. An object that parses but lacks its members is an error, and nothing after it
// is delivered. A reply with bytes in it but no update at all ends in an error as well, while one
// of only white space and separators ends quietly.
std::vector<OddReply> oddReplies()
{
    const std::string a = object("A");
    const std::string b = object("B");
    const std::string sep(kSep);
    // Must match the decoder's log text to the letter, because whole lines are compared. The
    // dropped piece follows with its surrounding white space removed: " junk" is logged as "junk".
    const QString dropped = QStringLiteral("VeskJsonFixer failed to decode message JSON: ");
    return {
        {"non-JSON piece",
         a + sep + "{not json}" + sep + b + sep,
         {"append:A", "append:B"},
         {dropped + QStringLiteral("{not json}")}},
        {"separators around", sep + sep + a + sep + sep + b + sep + sep, {"append:A", "append:B"}, {}},
        {"no final separator", a + sep + b, {"append:A", "append:B"}, {}},
        {"white space around objects",
         " " + a + "\n" + sep + "\r\n" + b + " \t" + sep + "\n",
         {"append:A", "append:B"},
         {}},
        {"junk after an object",
         a + " junk" + sep + b + sep,
         {"append:A", "append:B"},
         {dropped + QStringLiteral("junk")}},
        {"a second object in one piece",
         a + b + sep + object("C") + sep,
         {"append:A", "append:C"},
         {dropped + QString::fromStdString(b)}},
        {"JSON but not an object", "{}" + sep + a + sep, {"error:"}, {}},
        {"unfinished at the end", a + sep + b.substr(0, 20), {"append:A", "error:"}, {}},
        {"several in one block", a + sep + b + sep + a + sep, {"append:A", "append:B", "append:A"}, {}},
        {"append and replace in order",
         object("x") + sep + object("Hello", "replace") + sep + object(" world") + sep,
         {"append:x", "replace:Hello", "append: world"},
         {}},
        {"error after the first object", a + sep + R"({"mode":"append"})" + sep + b + sep, {"append:A", "error:"}, {}},
        {"separator begun at the end", a + sep + "###data_spl", {"append:A"}, {dropped + QStringLiteral("###data_spl")}},
        {"hashes before a separator",
         a + "####" + sep + b,
         {"append:A", "append:B"},
         {dropped + QStringLiteral("####")}},
        // Bytes, but no update object in them: not an empty reply.
        {"an HTML page",
         "<html><body>Bad gateway</body></html>",
         {"error:"},
         {dropped + QStringLiteral("<html><body>Bad gateway</body></html>")}},
        {"a JSON array", "[1,2,3]", {"error:"}, {dropped + QStringLiteral("[1,2,3]")}},
        {"only broken objects", "{\"a\":}" + sep, {"error:"}, {dropped + QStringLiteral("{\"a\":}")}},
        {"empty", "", {}, {}},
        {"only white space and separators", " \n" + sep + sep + "\n", {}, {}},
    };
}

// Cuts each error down to the bare "error:" so the table needs only its place among the events.
Decoded decodeQuietly(const std::vector<std::string_view> &blocks, QStringList &log)
{
    LogCapture capture;
    Decoded d = decode(blocks);
    for (auto &e : d.events)
        if (e.rfind("error:", 0) == 0)
            e = "error:";
    // Copied out because the list is shared and the next capture clears it.
    log = LogCapture::lines;
    return d;
}

TEST(ReplyDecoding, OddPiecesAreLoggedAndDroppedAndTheRestGoesOn)
{
    for (const auto &c : oddReplies()) {
        QStringList log;
        const Decoded d = decodeQuietly({c.text}, log);
        // Each reply goes in as one block here, which checks the table itself; the next test then
        // compares each cut with that result.
        EXPECT_EQ(d.events, c.events) << c.name;
        EXPECT_EQ(log, c.logLines) << c.name;
    }
}

// However the transport cuts the bytes, the updates, the error (its text
// too) and the log lines are those of the whole reply in one block.
TEST(ReplyDecoding, EveryCutOfEveryReplyDecodesAlike)
{
    std::vector<std::pair<std::string, std::string>> replies;
    for (const auto &c : oddReplies())
        replies.emplace_back(c.name, c.text);
    replies.emplace_back("utf-8 letters", reply({object("жё€😀"), object("ok", "replace")}));
    // The extra replies have no expected events in the table. They are only compared with their
    // own decoding in one block, which is enough to show that the cuts make no difference.
    replies.emplace_back("bad utf-8", object("A") + std::string(kSep) + "{\"x\":\"\xD0\x41\"}");
    // The braces, the bracket and the escaped quote stand inside a string, so they must not be
    // counted when looking for the end of the object, wherever the cut falls.
    replies.emplace_back("brackets in strings", reply({object("}{]\\\"#"), object("###data")}));
    for (const auto &[name, text] : replies) {
        const std::string_view all(text);
        const auto run = [](const std::vector<std::string_view> &blocks) {
            LogCapture capture;
            Decoded d = decode(blocks);
            // The pair copies the shared lines before the capture goes and before the next run
            // clears them.
            return std::make_pair(d.events, LogCapture::lines);
        };
        const auto whole = run({all});
        for (std::size_t cut = 0; cut <= all.size(); ++cut)
            ASSERT_EQ(run({all.substr(0, cut), all.substr(cut)}), whole) << name << ", cut at " << cut;
        ASSERT_EQ(run(cutEvery(all, 1)), whole) << name << ", byte by byte";
    }
}

// The cap counts an object's own bytes: not the white space around it, and
// not a separator whose first bytes end a chunk.
TEST(ReplyDecoding, TheCapCountsTheObjectNotWhatSurroundsIt)
{
    const std::string x = object("x");
    const std::string text = "  " + x + "\n" + std::string(kSep) + object("y") + std::string(kSep);
    // The object is 74 bytes, so a cap of 74 lets it through and 73 refuses it. If the two leading
    // spaces, the line break or the first hashes of the separator were counted, the cap of 74
    // would fail at some cut.
    for (const std::size_t cap : {x.size(), x.size() - 1}) {
        std::vector<std::string> want{"append:x", "append:y"};
        // With the smaller cap the error is the only event: reading stops at the first object, so
        // "y" never arrives.
        if (cap < x.size())
            want = {"error:The reply holds an update object of more than " + std::to_string(cap) +
                    " bytes; stopped reading it"};
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            const std::string_view all(text);
            VeskReplyDecoder decoder(cap);
            ASSERT_EQ(decode({all.substr(0, cut), all.substr(cut)}, decoder).events, want)
                << "cap " << cap << ", cut at " << cut;
        }
    }
}

TEST(ReplyDecoding, MalformedUtf8IsAnErrorAfterTheGoodUpdatesBeforeIt)
{
    const std::string a = object("A");
    const std::string sep(kSep);
    const char *bad[] = {"\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80",
                         "\xF4\x90\x80\x80", "\xF5", "\xFF", "\xD0\x41", "\xE2\x82\x41"};
    for (const char *b : bad) {
        // The bad bytes sit inside the content of an otherwise well-formed object, so the encoding
        // is the only thing wrong with it.
        const std::string text = a + sep + R"({"message":{"role":"assistant","content":")" + b + R"("},"mode":"append"})" + sep;
        // At 4096 the whole reply is one block, so the good update and the error come from the
        // same feed call; at 1 and 7 the bad bytes arrive after the good object was passed on.
        for (std::size_t size : {1u, 7u, 4096u}) {
            const Decoded d = decode(cutEvery(text, size));
            ASSERT_EQ(d.events.size(), 2u) << size;
            EXPECT_EQ(d.events[0], "append:A");
            EXPECT_NE(d.events[1].find("not valid UTF-8"), std::string::npos) << d.events[1];
        }
    }
    // A letter left open when the reply ends.
    const Decoded open = decode({a + sep + "\xD0"});
    EXPECT_EQ(open.events.size(), 2u);
    EXPECT_NE(open.events.back().find("ends inside a letter"), std::string::npos);
}

TEST(ReplyDecoding, OneByteFeedingStaysLinear)
{
    std::vector<std::string> objects;
    std::size_t total = 0;
    std::string expected;
    // Goes on until the reply holds at least 200 KiB, just under 2,000 objects. The number in each
    // word makes a lost, repeated or swapped object show up in the final text.
    for (int i = 0; total < 200 * 1024; ++i) {
        const std::string w = "слово" + std::to_string(i) + " ";
        objects.push_back(object(w));
        expected += w;
        total += objects.back().size() + kSep.size();
    }
    const std::string text = reply(objects);
    VeskReplyDecoder decoder;
    const Decoded d = decode(cutEvery(text, 1), decoder);
    EXPECT_EQ(d.text.toStdString(), expected);
    // Every byte copied into the carry buffer about once, never the whole
    // remainder again per block.
    EXPECT_LE(decoder.fixer().bytesCopied(), 2 * text.size());

    // With four large blocks only an object broken by a block's edge should need carrying over, so
    // the copied bytes must stay under a tenth of the reply.
    VeskReplyDecoder big;
    decode(cutEvery(text, 65536), big);
    EXPECT_LE(big.fixer().bytesCopied(), text.size() / 10);
}

TEST(ReplyDecoding, HugeObjectWithoutSeparatorIsCutOffAtTheCap)
{
    // 10 MB of one object that never ends, in 64 KiB blocks.
    const std::string head = R"({"message":{"role":"assistant","content":")";
    // The filler has no quote, brace or hash, so the string never closes and the object cannot
    // end.
    std::string block(65536, 'x');
    VeskReplyDecoder decoder;
    std::vector<VeskSdkChatUpdate> out;
    decoder.feed(object("before") + std::string(kSep), out);
    decoder.feed(head, out);
    std::size_t fed = head.size();
    std::string error;
    try {
        // The 10 MiB bound only stops the loop if the cap fails; the error would then be empty and
        // the check on its text would fail.
        while (fed < 10u * 1024 * 1024) {
            decoder.feed(block, out);
            // Counted only after feed() returns, so the block that sets off the error is not part
            // of the total.
            fed += block.size();
            // The decoder may hold at most the cap plus the block just fed, so its memory stays
            // bounded however long the object runs.
            ASSERT_LE(decoder.fixer().remainder().size(), VeskJsonFixer::kMaxPiece + block.size());
        }
    } catch (const FormatError &e) {
        error = e.what();
    }
    // Only "before" came through, and the refused object did not take it back.
    EXPECT_EQ(out.size(), 1u);
    EXPECT_NE(error.find("more than 8 MiB"), std::string::npos) << error;
    EXPECT_LE(fed, VeskJsonFixer::kMaxPiece + 2 * block.size());

    // The same limit holds when the whole object arrives in one block, so the
    // outcome does not depend on the transport's cuts.
    const std::string whole = object(std::string(9u * 1024 * 1024, 'y'));
    // With and without the separator, since a complete object must be refused for its size whether
    // or not its end has been seen. The error is the only event, so nothing of the object is
    // shown.
    for (const auto &text : {whole, whole + std::string(kSep)}) {
        const Decoded d = decode({text});
        ASSERT_EQ(d.events.size(), 1u);
        EXPECT_NE(d.events[0].find("more than 8 MiB"), std::string::npos) << d.events[0].substr(0, 200);
    }
}

TEST(ReplyDecoding, EachReplyStartsClean)
{
    // A reply that broke off inside an object leaves nothing for the next one.
    VeskReplyDecoder first;
    std::vector<VeskSdkChatUpdate> out;
    // Leaves this decoder holding 30 bytes of an unfinished object while another one decodes the
    // next reply, so anything shared between decoders would show up in the result.
    first.feed(object("A") + std::string(kSep) + object("B").substr(0, 30), out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(decode({reply({object("C")})}).events, (std::vector<std::string>{"append:C"}));
}

} // namespace
} // namespace vesk
