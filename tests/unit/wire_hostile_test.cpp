// The wire client against servers that misbehave on purpose, on loopback:
// redirects that would carry the credentials elsewhere, answers nested deep
// enough to overflow a recursive walk, trickles that never end, answers too
// large to hold, replies that are not replies, and error texts that would
// print a secret.

#include "platform/core/errors.h"
#include "platform/core/json_bounds.h"
#include "platform/firebase_auth/rest_transport.h"
#include "platform/http/http1_connection.h"
#include "platform/http/http_byte_stream.h"
#include "platform/http/http_client.h"
#include "platform/http/http_log.h"
#include "tests/unit/scripted_server.h"
#include "tests/unit/wire_support.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_desktop/api/json_read.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_open_ai/vesk_gpt_api/api.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

namespace vesk {
namespace {

using test::await;

QCoro::Task<std::optional<QString>> token() { co_return QStringLiteral("ID-TOKEN-SECRET"); }

const QList<VeskSdkMessage> kHi{{QStringLiteral("user"), QStringLiteral("Hi")}};

// The members of a whole account answer, with its closing brace.
const QByteArray kServiceMembers =
    R"("api_key":"k","balance":1.0,"rate":{"uid":"p1","name":"Start","price":990.0,"currency":"RUB","duration":30,)"
    R"("models":{}},"created_at":"2026-01-01T00:00:00Z","expire_at":"2026-02-01T00:00:00Z"})";

// Runs a call and gives back how it failed, "ok" when it did not.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Every redirect fails with its status and the Location it named; nothing
// reaches the place it points at, so neither "user_token" nor "api_key" does.
TEST(HostileServer, RedirectsAreNeverFollowed)
{
    for (const int status : {301, 302, 303, 307, 308}) {
        for (const char *call : {"account", "chat", "sign-in"}) {
            ScriptedServer elsewhere({{0, answer(200, "application/json", "{}")}});
            const QByteArray location =
                "http://localhost:" + QByteArray::number(elsewhere.port()) + "/collect?key=LEAKED-KEY&x=1";
            ScriptedServer server({{0, "HTTP/1.1 " + QByteArray::number(status) +
                                           " Moved\r\nLocation: " + location +
                                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}});
            std::exception_ptr error;
            if (QByteArrayView(call) == "account") {
                VeskApi api(server.url(), token);
                error = failureOf(api.userService());
            } else if (QByteArrayView(call) == "chat") {
                VeskGptApi chat(QStringLiteral("SERVICE-KEY"), server.url());
                error = failureOf(chat.requestStream(kHi));
            } else {
                firebase::NetworkRestTransport transport(5000);
                const auto reply = await(transport.post(QUrl(server.url() + QStringLiteral("/v1/accounts:signInWithPassword")),
                                                        "application/json", R"({"password":"pw"})"));
                EXPECT_EQ(reply.status, status);
            }
            EXPECT_EQ(elsewhere.connections, 0) << call << " " << status << " followed the redirect";
            if (QByteArrayView(call) == "sign-in")
                continue;
            const auto statusError = test::errorAs<HttpStatusError>(error);
            ASSERT_TRUE(statusError) << call << " " << status << ": " << test::describe(error).toStdString();
            EXPECT_EQ(statusError->status(), status);
            EXPECT_TRUE(statusError->location().contains(QString::number(elsewhere.port()))) << statusError->what();
            EXPECT_TRUE(statusError->text().contains(QLatin1String("not followed"))) << statusError->what();
            EXPECT_FALSE(statusError->text().contains(QLatin1String("LEAKED-KEY"))) << statusError->what();
        }
    }
}

// About 105 KB of nested arrays used to overflow the stack in the body's
// redaction, which ran on every answer; the record readers' error texts
// and the JSON writer recursed the same way.
TEST(HostileServer, DeeplyNestedAnswersFailInsteadOfCrashing)
{
    const auto nested = [](int depth, const QByteArray &inner = "1") {
        return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
    };
    const QByteArray record = R"({"api_key":"k","balance":1.0,"rate":)";
    struct Case {
        const char *name;
        QByteArray body;
    } cases[] = {
        {"the answer", nested(52000)},
        {"inside a record", record + nested(40000) + "}"},
        {"just past the bound", record + nested(jsonbounds::kMaxDepth + 1) + "}"},
    };
    for (const auto &c : cases) {
        ScriptedServer server({{0, answer(200, "application/json", c.body)}});
        VeskApi api(server.url(), token);
        const std::exception_ptr error = failureOf(api.userService());
        const auto format = test::errorAs<FormatError>(error);
        ASSERT_TRUE(format) << c.name << ": " << test::describe(error).toStdString();
        EXPECT_TRUE(format->text().contains(QLatin1String("levels deep"))) << format->what();
        EXPECT_FALSE(httplog::redactedBody(c.body, "application/json").isEmpty());
    }
    // Within the bound every walk still works: reading, describing, writing.
    ScriptedServer deepButFine({{0, answer(200, "application/json",
                                           record + nested(jsonbounds::kMaxDepth - 1) + R"(,"x":"[[[[[[[["})")}});
    VeskApi api(deepButFine.url(), token);
    const auto error = test::errorAs<FormatError>(failureOf(api.userService()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->text().contains(QLatin1String("\"rate\" must be an object, found the array [[[["))) << error->what();
    const auto parsed = jsonbounds::parse(nested(jsonbounds::kMaxDepth - 1).toStdString(), QStringLiteral("x"));
    EXPECT_EQ(jsonText(parsed).size(), nested(jsonbounds::kMaxDepth - 1).size());

    // A value made in code past the bound is refused by the writer, not overflowed.
    nlohmann::ordered_json deep = 1;
    for (int i = 0; i < jsonbounds::kMaxDepth + 10; ++i)
        deep = nlohmann::ordered_json::array({std::move(deep)});
    EXPECT_THROW(jsonText(deep), FormatError);
}

// Turns the HTTP debug log off while it lives.
struct QuietHttpLog {
    static inline QLoggingCategory::CategoryFilter previous = nullptr;
    QuietHttpLog() { previous = QLoggingCategory::installFilter(&filter); }
    ~QuietHttpLog() { QLoggingCategory::installFilter(previous); }
    static void filter(QLoggingCategory *category)
    {
        if (previous)
            previous(category);
        if (qstrcmp(category->categoryName(), "vesk.http") == 0)
            category->setEnabled(QtDebugMsg, false);
    }
};

// Reading an object used to look up every member among all those before
// it, so one object of a million members (12 MB, inside the size cap) held
// the interface thread for minutes, and as long again when the body was
// redacted for the log. Each case here took minutes before; now the answer
// reads like any other of its size.
TEST(HostileServer, ObjectsWithAMillionMembersReadLikeAnyAnswer)
{
    // Only the reading is under test: the debug log would read each body again.
    const QuietHttpLog quiet;
    const auto members = [](int count, const char *prefix, bool numbered) {
        QByteArray out;
        out.reserve(qsizetype(count) * 16);
        for (int i = 0; i < count; ++i)
            out += '"' + QByteArray(prefix) + (numbered ? QByteArray::number(i) : QByteArray()) + "\":\"a\",";
        return out;
    };
    const QByteArray &record = kServiceMembers;
    struct Case {
        const char *name;
        int status;
        QByteArray body;
    } cases[] = {
        {"a million members beside the record's own", 200, "{" + members(1000000, "k", true) + record},
        // Repeated names keep the last value: the record's own comes last.
        {"the record's own name 300,000 times", 200, "{" + members(300000, "api_key", false) + record},
        // Redacted as JSON: the text rule would not know "password1" for a name.
        {"300,000 members in a failing answer", 500,
         R"({"password1":"P",)" + members(300000, "k", true) + R"("error":"busy"})"},
    };
    for (const auto &c : cases) {
        ASSERT_LT(c.body.size(), 16 * 1024 * 1024) << c.name << ": must stay inside the size cap to show the fault";
        ScriptedServer server({{0, answer(c.status, "application/json", c.body)}});
        VeskApi api(server.url(), token);
        if (c.status == 200) {
            const auto service = await(api.userService());
            EXPECT_EQ(service.apiKey(), QStringLiteral("k")) << c.name;
            continue;
        }
        const auto status = test::errorAs<HttpStatusError>(failureOf(api.userService()));
        ASSERT_TRUE(status) << c.name;
        EXPECT_TRUE(status->text().contains(QLatin1String(R"("password1":"<redacted>")"))) << status->what();
    }
}

// The reader behind every answer gives what nlohmann's own parser gives,
// repeated names included (the last value, in the place of the first), and
// fails where it fails, with its words.
TEST(JsonBounds, ReadsWhatTheLibraryReads)
{
    const std::string_view texts[] = {
        R"({"a":1,"b":2,"a":3})",
        R"({"b":1,"a":2,"c":3,"a":4,"b":5,"a":6})",
        R"({"a":{"x":1,"x":2},"z":0,"a":{"y":3,"y":[4]}})",
        R"([{"k":1,"k":1,"k":2},{"k":[1,{"k":0,"k":9}]},{}])",
        R"({"":1,"":2,"a\u0000b":3,"a":4,"a\u0000b":5})",
        R"({"abcdefghij":1,"abcdefghik":2,"abcdefghij":3,"abcdefgh":4,"abcdefgh\u0000":5,"abcdefgh":6,"abcdefghik":7})",
        R"({"n":18446744073709551615,"m":-9223372036854775808,"f":-0.0,"e":1E2,"s":"\ud83d\ude00"})",
        R"("just text")",
        "  true ",
        "{}",
        "[]",
        "",
        R"({"a":1,})",
        R"({"a":1 "b":2})",
        "[1,2",
        "1e400",
        "{} {}",
        R"({"a":"\ud800"})",
    };
    for (const std::string_view text : texts) {
        const QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
        std::optional<nlohmann::ordered_json> expected;
        std::string refusal;
        try {
            expected = nlohmann::ordered_json::parse(text.begin(), text.end());
        } catch (const nlohmann::json::exception &e) {
            refusal = e.what();
        }
        const auto got = jsonbounds::tryParse(text);
        ASSERT_EQ(got.has_value(), expected.has_value()) << text;
        if (expected) {
            EXPECT_EQ(got->dump(), expected->dump()) << text;
            EXPECT_EQ(*got, *expected) << text;
            continue;
        }
        try {
            jsonbounds::parse(text, QStringLiteral("x"));
            ADD_FAILURE() << text << " was read";
        } catch (const FormatError &e) {
            EXPECT_EQ(e.text(), QStringLiteral("x is not valid JSON: ") + QString::fromStdString(refusal)) << text;
        }
    }
}

// A byte a second once kept a call waiting for ever, since every byte
// restarted the receive timer; a huge answer was read whole into memory.
TEST(HostileServer, AnswersAreBoundedInTimeAndSize)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n";
    std::vector<ScriptedServer::Step> trickle{{0, head}};
    for (int i = 0; i < 40; ++i)
        trickle.push_back({150, " "});
    const QByteArray big(17 * 1024 * 1024, ' ');
    const QByteArray bigHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    struct Case {
        const char *name;
        std::vector<ScriptedServer::Step> script;
        const char *expect; // "timeout", "size" or "read"
        // The trickles must outlast it; the rest must not need it, even on a busy machine.
        int receiveS = 10;
    } cases[] = {
        {"trickling answer", trickle, "timeout", 1},
        {"trickling error body", {{0, "HTTP/1.1 500 X\r\nContent-Length: 40\r\n\r\n"}, {150, " "}, {150, " "},
                                  {150, " "}, {150, " "}, {150, " "}, {150, " "}, {150, " "}, {150, " "},
                                  {150, " "}, {150, " "}}, "timeout", 1},
        {"declared too large", {{0, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 300000000\r\n\r\n{"}},
         "size"},
        {"too large without a length", {{0, bigHead}, {0, big}, {0, "", true}}, "size"},
        // Chunks override a Content-Length, so it neither caps nor cuts the answer.
        {"chunked, with a Content-Length past the cap",
         {{0, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
              "Content-Length: 300000000\r\nConnection: close\r\n\r\n" +
                  chunk("{" + kServiceMembers) + "0\r\n\r\n"}},
         "read"},
    };
    for (const auto &c : cases) {
        ScriptedServer server(c.script);
        VeskApi api(server.url(), token, 30, c.receiveS);
        const std::exception_ptr error = failureOf(api.userService());
        if (std::string_view(c.expect) == "read") {
            EXPECT_FALSE(error) << c.name << ": " << test::describe(error).toStdString();
        } else if (std::string_view(c.expect) == "timeout") {
            const auto timeout = test::errorAs<TimeoutError>(error);
            ASSERT_TRUE(timeout) << c.name << ": " << test::describe(error).toStdString();
            EXPECT_EQ(timeout->kind(), TimeoutKind::Receive);
        } else {
            const auto format = test::errorAs<FormatError>(error);
            ASSERT_TRUE(format) << c.name << ": " << test::describe(error).toStdString();
            EXPECT_TRUE(format->text().contains(QLatin1String("larger than 16 MiB"))) << format->what();
        }
    }

    // A chat reply keeps its gap rule (slow is fine) but has a size cap too.
    HttpClient::Options small;
    small.maxStreamBytes = 1000;
    ScriptedServer flood({{0, kStreamHead}, {0, chunk(QByteArray(600, 'x'))}, {50, chunk(QByteArray(600, 'x'))},
                          {50, "0\r\n\r\n"}});
    HttpClient client(QUrl(flood.url()), small);
    auto stream = await(client.openStream(HttpRequest{"POST", QStringLiteral("/chat"), {}, "{}"}));
    QEventLoop loop;
    std::exception_ptr streamError;
    qsizetype got = 0;
    QObject::connect(stream.get(), &HttpByteStream::received, &loop, [&](const QByteArray &p) { got += p.size(); });
    QObject::connect(stream.get(), &HttpByteStream::finished, &loop, &QEventLoop::quit);
    QObject::connect(stream.get(), &HttpByteStream::failed, &loop, [&](const std::exception_ptr &e) {
        streamError = e;
        loop.quit();
    });
    loop.exec();
    EXPECT_LE(got, 1000);
    EXPECT_TRUE(test::errorAs<FormatError>(streamError)) << test::describe(streamError).toStdString();
}

// A web page and a JSON value that is no stream of updates used to end as a
// successful, empty reply.
TEST(HostileServer, ChatAnswersThatAreNoReplyFail)
{
    const QByteArray update = R"({"message":{"role":"assistant","content":"Hi"},"mode":"append"})";
    struct Case {
        const char *name;
        QByteArray answer;
        const char *expect; // "open:<type>", "stream:<type>", or the events joined by "|"
    } cases[] = {
        {"HTML page", answer(200, "text/html; charset=utf-8", "<html><body>Login</body></html>"), "open:FormatError"},
        {"JSON array", answer(200, "application/json", "[1,2,3]"), "stream:FormatError"},
        {"page without a type", answer(200, "", "<html><body>Login</body></html>"), "stream:FormatError"},
        {"empty body", answer(200, "text/event-stream", ""), "done"},
        {"one update", answer(200, "text/event-stream", update), "append:Hi|done"},
    };
    for (const auto &c : cases) {
        ScriptedServer server({{0, c.answer}, {100, "", true}});
        VeskGptApi chat(QStringLiteral("k"), server.url());
        std::unique_ptr<VeskChatStream> stream;
        try {
            stream = await(chat.requestStream(kHi));
        } catch (const Error &e) {
            EXPECT_EQ("open:" + std::string(e.typeName()), c.expect) << c.name << ": " << e.what();
            continue;
        }
        const test::StreamLog log = test::collect(*stream);
        std::string got;
        if (log.error) {
            got = "stream:" + test::describe(log.error).section(QLatin1Char(':'), 0, 0).toStdString();
        } else {
            got = log.events.join(QLatin1Char('|')).toStdString();
        }
        EXPECT_EQ(got, c.expect) << c.name << ": " << log.events.join(QLatin1Char('|')).toStdString();
    }
}

// Qt's HTTP reader took an unreadable chunk-size line as the end of the body
// and reported a clean finish, so a cut reply read as a whole one.
TEST(HostileServer, ATransferCutByABrokenChunkLineIsANetworkError)
{
    const QByteArray update = R"({"message":{"role":"assistant","content":"Hi"},"mode":"append"})";
    ScriptedServer server({{0, kStreamHead + chunk(update + "###data_split###") + "zz\r\nmore\r\n0\r\n\r\n"}, {100, "", true}});
    VeskGptApi chat(QStringLiteral("k"), server.url());
    const auto stream = await(chat.requestStream(kHi));
    const test::StreamLog log = test::collect(*stream);
    ASSERT_TRUE(log.error);
    EXPECT_TRUE(test::errorAs<NetworkError>(log.error)) << test::describe(log.error).toStdString();
}

// Answers whose framing is whole, broken or refused. "closes": the server
// closes the connection after the bytes; otherwise it keeps it open, so an
// answer that is only complete at the close would time out instead.
struct Framing {
    const char *name;
    QByteArray bytes;
    bool closes;
    // "open:<error type>[:<body>]", "done:<body>" or "fail:<error type>:<body so far>".
    const char *expect;
};

QByteArray lengthHead(qint64 length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " + QByteArray::number(length) +
           "\r\n\r\n";
}

const QByteArray kPlainHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";

QByteArray manyFields(int count, int valueBytes)
{
    QByteArray out = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < count; ++i)
        out += "X-Field-" + QByteArray::number(i) + ": " + QByteArray(valueBytes, 'v') + "\r\n";
    return out + "Content-Length: 0\r\n\r\n";
}

std::vector<Framing> framings()
{
    return {
        // Cut or broken transfers.
        {"broken chunk-size line", kStreamHead + chunk("one") + "zz\r\nmore\r\n0\r\n\r\n", false, "fail:NetworkError:one"},
        {"chunk size with a sign", kStreamHead + chunk("one") + "+3\r\ntwo\r\n0\r\n\r\n", false, "fail:NetworkError:one"},
        {"chunk size with trailing junk", kStreamHead + "3 x\r\none\r\n0\r\n\r\n", false, "fail:NetworkError:"},
        {"chunk data not followed by CRLF", kStreamHead + "3\r\nonetwo\r\n0\r\n\r\n", false, "fail:NetworkError:one"},
        {"chunk data followed by a bare LF", kStreamHead + "3\r\none\n0\r\n\r\n", false, "fail:NetworkError:one"},
        {"close before the last chunk", kStreamHead + chunk("one"), true, "fail:NetworkError:one"},
        {"close inside a chunk", kStreamHead + "a\r\none", true, "fail:NetworkError:one"},
        {"close inside the trailer fields", kStreamHead + chunk("one") + "0\r\nX-Sum: 1\r\n", true,
         "fail:NetworkError:one"},
        {"close before the Content-Length", lengthHead(10) + "one", true, "fail:NetworkError:one"},
        {"close before the headers end", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", true, "open:NetworkError"},
        {"close before any byte", "", true, "open:NetworkError"},
        // Whole answers.
        {"chunked with extensions and trailers",
         kStreamHead + "3;name=value\r\none\r\n" + chunk("two") + "0 ; last\r\nX-Sum: abc\r\nX-More: 1\r\n\r\n", false,
         "done:onetwo"},
        {"chunked without trailers", kStreamHead + chunk("one") + "0\r\n\r\n", false, "done:one"},
        {"chunk size in upper-case hex with leading zeros", kStreamHead + "000A\r\n0123456789\r\n0\r\n\r\n", false,
         "done:0123456789"},
        {"Content-Length body", lengthHead(6) + "onetwo", false, "done:onetwo"},
        {"bytes past the Content-Length are not the answer's", lengthHead(3) + "onetwo", false, "done:one"},
        {"the same Content-Length twice", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\none", false,
         "done:one"},
        {"body delimited by the close", kPlainHead + "onetwo", true, "done:onetwo"},
        {"HTTP/1.0 body delimited by the close", "HTTP/1.0 200 OK\r\n\r\none", true, "done:one"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, "done:"},
        {"no content, with a zero length", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, "done:"},
        {"interim answers before the answer",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n" + kStreamHead +
             chunk("one") + "0\r\n\r\n",
         false, "done:one"},
        {"chunked, with a Content-Length past the stream cap (chunks decide)",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 300000000\r\n\r\n" + chunk("one") +
             "0\r\n\r\n",
         false, "done:one"},
        {"identity content coding", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 3\r\n\r\none",
         false, "done:one"},
        // Failing statuses are read whole, whatever their framing.
        {"failing status, chunked", "HTTP/1.1 503 X\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("busy") + "0\r\n\r\n",
         false, "open:HttpStatusError:busy"},
        {"failing status, broken chunks", "HTTP/1.1 503 X\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("bu") + "zz\r\n",
         false, "open:NetworkError"},
        // Heads that are not HTTP/1.1 or that we do not take.
        {"not a status line", "SSH-2.0-OpenSSH\r\n\r\n", false, "open:NetworkError"},
        {"bare LF in the head", "HTTP/1.1 200 OK\nContent-Length: 3\n\none", false, "open:NetworkError"},
        {"folded header field", "HTTP/1.1 200 OK\r\nX-A: 1\r\n 2\r\nContent-Length: 0\r\n\r\n", false,
         "open:NetworkError"},
        {"space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\none", false, "open:NetworkError"},
        {"two Content-Lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\none", false,
         "open:NetworkError"},
        {"negative Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\none", false, "open:NetworkError"},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", false, "open:NetworkError"},
        {"compressed", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", false,
         "open:FormatError"},
        {"HTTP/1.0 answer naming a transfer coding",
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("one") + "0\r\n\r\n", true,
         "open:NetworkError"},
        {"HTTP/1.0 answer naming a transfer coding and a length",
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\none", true, "open:NetworkError"},
        {"no content, yet a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", false,
         "open:NetworkError"},
        {"no content, yet chunks",
         "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("hello") + "0\r\n\r\n", false,
         "open:NetworkError"},
        {"transfer coding other than chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         false, "open:FormatError"},
        {"header block past 64 KiB", manyFields(40, 2000), false, "open:FormatError"},
        {"more than 100 header fields", manyFields(101, 1), false, "open:FormatError"},
        {"100 header fields", manyFields(99, 1), false, "done:"},
        {"endless interim answers", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(3000), false,
         "open:FormatError"},
    };
}

// Runs one streamed request against the script and says how it went.
std::string streamOutcome(const std::vector<ScriptedServer::Step> &script)
{
    ScriptedServer server(script);
    HttpClient client{QUrl(server.url()), shortTimeouts(5, 3)};
    std::unique_ptr<HttpByteStream> stream;
    try {
        stream = await(client.openStream(HttpRequest{"POST", QStringLiteral("/chat"), {}, "{}"}));
    } catch (const HttpStatusError &e) {
        return "open:HttpStatusError:" + e.body().toStdString();
    } catch (const Error &e) {
        return "open:" + std::string(e.typeName());
    }
    QByteArray got;
    std::string end;
    QEventLoop loop;
    QObject::connect(stream.get(), &HttpByteStream::received, &loop, [&](const QByteArray &p) { got += p; });
    QObject::connect(stream.get(), &HttpByteStream::finished, &loop, [&] {
        end = "done:";
        loop.quit();
    });
    QObject::connect(stream.get(), &HttpByteStream::failed, &loop, [&](const std::exception_ptr &e) {
        end = "fail:" + test::describe(e).section(QLatin1Char(':'), 0, 0).toStdString() + ":";
        loop.quit();
    });
    loop.exec();
    return end + got.toStdString();
}

// A cut transfer fails and a whole one ends, however the bytes are framed,
// and however the network splits them: all at once or a byte at a time.
TEST(HostileServer, AStreamEndsCleanlyOnlyWhenItsFramingSaysSo)
{
    for (const Framing &f : framings()) {
        std::vector<ScriptedServer::Step> whole{{0, f.bytes}};
        if (f.closes)
            whole.push_back({0, "", true});
        EXPECT_EQ(streamOutcome(whole), f.expect) << f.name << ", all at once";

        if (f.bytes.size() > 400)
            continue; // a byte a millisecond: only the short ones
        std::vector<ScriptedServer::Step> trickle;
        for (const char c : f.bytes)
            trickle.push_back({1, QByteArray(1, c)});
        if (f.closes)
            trickle.push_back({1, "", true});
        EXPECT_EQ(streamOutcome(trickle), f.expect) << f.name << ", a byte at a time";
    }
}

// The reader itself, for every place a read could end: the same answer,
// the same body, the same fault.
TEST(Http1Reader, EveryCutOfTheBytesReadsTheSame)
{
    const auto read = [](const Framing &f, const std::vector<qsizetype> &cuts) {
        Http1Reader reader;
        QByteArray body;
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            reader.feed(QByteArrayView(f.bytes).sliced(from, cut - from));
            body += reader.takeBody();
            from = cut;
        }
        reader.feed(QByteArrayView(f.bytes).sliced(from));
        if (f.closes)
            reader.close();
        body += reader.takeBody();
        return QStringLiteral("%1 %2 %3 [%4] %5")
            .arg(int(reader.state()))
            .arg(reader.status())
            .arg(int(reader.fault()))
            .arg(reader.faultText(), QString::fromLatin1(body));
    };
    for (const Framing &f : framings()) {
        const QString once = read(f, {});
        if (f.bytes.size() <= 400) {
            for (qsizetype cut = 0; cut <= f.bytes.size(); ++cut)
                EXPECT_EQ(read(f, {cut}), once) << f.name << ", cut at " << cut;
            std::vector<qsizetype> everyByte;
            for (qsizetype cut = 1; cut < f.bytes.size(); ++cut)
                everyByte.push_back(cut);
            EXPECT_EQ(read(f, everyByte), once) << f.name << ", a byte at a time";
        } else {
            EXPECT_EQ(read(f, {f.bytes.size() / 3, f.bytes.size() / 2}), once) << f.name;
        }
    }
}

struct LogLines {
    static inline QList<std::pair<QtMsgType, QString>> lines;
    QtMessageHandler previous;
    LogLines()
    {
        lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("vesk.*=true"));
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
            lines.append({type, msg});
        });
    }
    ~LogLines() { qInstallMessageHandler(previous); }
    QString all() const
    {
        QStringList out;
        for (const auto &[type, line] : lines)
            out << line;
        return out.join(QLatin1Char('\n'));
    }
};

// Error answers and URLs with credentials in them go through the same
// redaction as the log; dropped reply text is for debugging only.
TEST(HostileServer, SecretsStayOutOfErrorsAndLogs)
{
    LogLines log;
    ScriptedServer refusing(
        {{0, answer(401, "application/json", R"({"error":"bad","idToken":"ID-SECRET","refresh_token":"R-SECRET"})")}});
    VeskApi api(refusing.url(), token);
    const auto status = test::errorAs<HttpStatusError>(failureOf(api.userService()));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text().contains(QLatin1String("\"error\":\"bad\""))) << status->what();
    EXPECT_FALSE(status->text().contains(QLatin1String("SECRET"))) << status->what();

    // user:password@host in a base URL.
    ScriptedServer plain({{0, answer(500, "text/plain", "password=PW-SECRET")}});
    QString withUser = plain.url();
    withUser.insert(7, QStringLiteral("joe:URL-SECRET@"));
    HttpClient client{QUrl(withUser)};
    const std::exception_ptr error = failureOf(client.send(HttpRequest{"POST", QStringLiteral("/x?api_key=Q-SECRET"), {}, {}}));
    const QString text = test::describe(error);
    EXPECT_TRUE(text.contains(QLatin1String("HTTP 500"))) << text.toStdString();
    HttpClient refused{QUrl(QStringLiteral("http://joe:URL-SECRET@example.com"))};
    const QString refusal = test::describe(failureOf(refused.send(HttpRequest{"POST", QStringLiteral("/x"), {}, {}})));
    EXPECT_TRUE(refusal.contains(QLatin1String("Refused"))) << refusal.toStdString();
    for (const QString &shown : {text, refusal, log.all()})
        EXPECT_FALSE(shown.contains(QLatin1String("SECRET"))) << shown.toStdString();

    // A dropped reply piece reaches the log only in debug lines: its size,
    // and its words in the content category (which vesk.*=true turns on).
    LogLines chatLog;
    ScriptedServer odd({{0, answer(200, "text/event-stream",
                                   R"({"message":{"role":"assistant","content":"A"},"mode":"append"}###data_split###junk words)")}});
    VeskGptApi chat(QStringLiteral("k"), odd.url());
    test::collect(*await(chat.requestStream(kHi)));
    int dropped = 0;
    int withWords = 0;
    for (const auto &[type, line] : LogLines::lines) {
        if (line.contains(QLatin1String("failed to decode message JSON"))) {
            ++dropped;
            withWords += line.contains(QLatin1String("junk words")) ? 1 : 0;
            EXPECT_EQ(type, QtDebugMsg) << line.toStdString();
        }
    }
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(withWords, 1);
}

} // namespace
} // namespace vesk
