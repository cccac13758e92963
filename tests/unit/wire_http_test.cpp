// HttpClient against small scripted servers on loopback: the status rule,
// JSON decoding by content type, the two time-outs told apart, the byte
// stream with its gap time-out and cancellation, the plain-http refusal and
// what the debug log may write.

#include "platform/core/errors.h"
#include "platform/http/http_byte_stream.h"
#include "platform/http/http_client.h"
#include "platform/http/http_log.h"
#include "tests/unit/scripted_server.h"
#include "tests/unit/wire_support.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_open_ai/vesk_gpt_api/api.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace vesk {
namespace {

using test::await;

// The tests here mostly care about the answer, so they share one small JSON POST. Its path "/x" is
// relative to the base URL of whichever client sends it.
HttpRequest post(const QByteArray &body = "{}")
{
    return HttpRequest{"POST", QStringLiteral("/x"), {{"Content-Type", "application/json"}}, body};
}

// Checks the host rule on its own first, then that send applies it. No server is started, because
// a refused request must fail without needing a peer.
TEST(HttpClient, RefusesPlainHttpOutsideThisMachineBeforeSending)
{
    struct {
        const char *host;
        bool loopback;
    } hosts[] = {{"127.0.0.1", true},  {"127.9.8.7", true},       {"::1", true},        {"localhost", true},
                 {"LocalHost", true},  {"128.0.0.1", false},      {"10.0.0.1", false},  {"example.com", false},
                 {"::2", false},       {"localhost.evil", false}, {"0.0.0.0", false}};
    for (const auto &h : hosts)
        EXPECT_EQ(HttpClient::isLoopbackHost(QString::fromLatin1(h.host)), h.loopback) << h.host;

    for (const char *base : {"http://example.com", "http://10.0.0.1:8787", "ftp://127.0.0.1", "not a url"}) {
        HttpClient client{QUrl(QString::fromLatin1(base))};
        try {
            // Reaching the next line means that no exception came, which is itself the failure. An
            // exception other than NetworkError is not caught here and fails the test too.
            await(client.send(post()));
            ADD_FAILURE() << base << " was sent";
        } catch (const NetworkError &e) {
            // Either wording will do: a base that does not parse as a usable URL may be reported
            // as invalid rather than refused.
            EXPECT_TRUE(e.text().contains(QLatin1String("Refused")) || e.text().contains(QLatin1String("Invalid")))
                << e.what();
        }
    }
    // https may go to any host. Only resolve is called, so nothing leaves the machine.
    HttpClient tls{QUrl(QStringLiteral("https://example.com"))};
    EXPECT_EQ(tls.resolve(QStringLiteral("/user/rates")), QUrl(QStringLiteral("https://example.com/user/rates")));
    // The base ends in a slash and the path starts with one, yet the result has a single slash.
    // The brackets of the IPv6 host and the port have to survive as well.
    HttpClient local{QUrl(QStringLiteral("http://[::1]:8787/"))};
    EXPECT_EQ(local.resolve(QStringLiteral("/a")), QUrl(QStringLiteral("http://[::1]:8787/a")));
}

// Each row pairs one scripted answer with the outcome it must have. A 2xx returns a response,
// whose json() decodes by content type. Other statuses throw, and an answer that breaks HTTP's own
// rules is a network error.
TEST(HttpClient, StatusRuleAndJsonOnlyWhenDeclared)
{
    struct Case {
        int status;
        QByteArray type;
        QByteArray body;
        // "raw" means that json() holds no value, since the type did not declare JSON. "null"
        // means that it holds a JSON null, which is what an empty body declared as JSON gives.
        // Callers can therefore tell the two apart.
        const char *expect; // "json:<dump>", "raw", "null", "bad-json", "status", "broken"
    } cases[] = {
        {200, "application/json", R"({"b":1,"a":1.0})", R"(json:{"b":1,"a":1.0})"},
        {200, "application/json; charset=utf-8", "[1,2]", "json:[1,2]"},
        {201, "application/problem+json", R"({"x":null})", R"(json:{"x":null})"},
        {299, "Application/JSON", "true", "json:true"},
        {200, "text/plain", R"({"a":1})", "raw"},
        {200, "", R"({"a":1})", "raw"},
        {200, "application/jsonp", R"({"a":1})", "raw"},
        {204, "", "", "raw"},
        // The manager drops a 204's body unread; an empty success would hide it.
        {204, "application/json", R"({"a":1})", "broken"},
        {200, "application/json", "", "null"},
        {200, "application/json", "{broken", "bad-json"},
        {401, "application/json", R"({"error":"unauthorized"})", "status"},
        {404, "text/html", "<p>missing</p>", "status"},
        {500, "application/json", R"({"error":"boom"})", "status"},
    };
    for (const auto &c : cases) {
        ScriptedServer server({{0, answer(c.status, c.type, c.body)}});
        HttpClient client{QUrl(server.url())};
        // Copied into a std::string so that the comparisons below compare text and not pointers.
        const std::string expect = c.expect;
        try {
            const HttpResponse r = await(client.send(post()));
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.body, c.body);
            if (expect == "raw") {
                EXPECT_FALSE(r.json()) << c.status << " " << c.type.toStdString();
            } else if (expect == "null") {
                EXPECT_TRUE(r.json()->is_null());
            } else if (expect == "bad-json") {
                // Decoding happens in json(), not in send: a malformed body still arrives as a
                // normal response with its bytes intact, and the error shows only when JSON is
                // asked for.
                EXPECT_THROW(r.json(), FormatError);
            } else {
                // Rows marked "status" or "broken" also land here if a response comes back after
                // all. They lack the "json:" prefix, so this check fails for them.
                ASSERT_EQ(expect.rfind("json:", 0), 0u) << expect << " but got " << r.status;
                // Compares the dumped text, so key order and number form count: {"b":1,"a":1.0}
                // must not come back sorted, nor with 1.0 turned into 1.
                EXPECT_EQ("json:" + r.json()->dump(), expect);
            }
        } catch (const HttpStatusError &e) {
            // A row that expected a response fails here with its own expectation printed, so a
            // wrongly rejected 2xx is easy to find.
            EXPECT_EQ(expect, "status") << e.what();
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.body(), c.body); // the answer travels with the error
        } catch (const NetworkError &e) {
            EXPECT_EQ(expect, "broken") << e.what();
        }
    }
}

// Each row that must time out gives the limit under test 1 s and the other one 30 s. If the client
// charged the wait to the wrong limit, the row would report the wrong kind or run far too long.
TEST(HttpClient, ConnectAndReceiveTimeOutsAreToldApart)
{
    struct Case {
        const char *name;
        std::vector<ScriptedServer::Step> script;
        ScriptedServer::Mode mode;
        const char *scheme;
        int connectS, receiveS;
        // Empty when the answer has to arrive whole, without a time-out.
        std::optional<TimeoutKind> expect;
    };
    // Promises 7 body bytes and delivers 4, {"a" with its quotes. The rows below supply the
    // remaining :1} in one piece or byte by byte, so the answer is complete only after the last of
    // these.
    const QByteArray partial = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\"";
    // The two slow rows run the same script, in which the body is whole after 3 x 400 = 1200 ms.
    // That fits a limit of 3 s and breaks one of 1 s, although no single gap exceeds 400 ms. For a
    // whole answer the receive time-out thus bounds the total and not just the silence.
    const Case cases[] = {
        // The TLS handshake never completes: still connecting.
        {"silent TLS peer", {}, ScriptedServer::Mode::NeverRead, "https", 1, 30, TimeoutKind::Connect},
        // Connected, the request went out, the answer never comes.
        {"no answer", {}, ScriptedServer::Mode::NeverAnswer, "http", 30, 1, TimeoutKind::Receive},
        // Headers came, then the body stalls longer than the receive time-out.
        {"body stalls", {{0, partial}, {2500, ":1}"}}, ScriptedServer::Mode::Answer, "http", 30, 1,
         TimeoutKind::Receive},
        // Slow, but never silent for long and whole within the time-out.
        {"slow but steady",
         {{0, partial}, {400, ":"}, {400, "1"}, {400, "}"}, {400, "", true}},
         ScriptedServer::Mode::Answer,
         "http",
         30,
         3,
         std::nullopt},
        // Never silent for a second, but not whole within it either.
        {"slow past the whole-answer time",
         {{0, partial}, {400, ":"}, {400, "1"}, {400, "}"}, {400, "", true}},
         ScriptedServer::Mode::Answer,
         "http",
         30,
         1,
         TimeoutKind::Receive},
    };
    for (const auto &c : cases) {
        ScriptedServer server(c.script, c.mode);
        // The scheme changes only the URL. With https the client starts a TLS handshake against a
        // server that never reads, which keeps it in the connecting phase.
        HttpClient client{QUrl(server.url(c.scheme)), shortTimeouts(c.connectS, c.receiveS)};
        try {
            const HttpResponse r = await(client.send(post()));
            EXPECT_FALSE(c.expect) << c.name << ": no time-out";
            EXPECT_EQ(r.json()->dump(), R"({"a":1})") << c.name;
        } catch (const TimeoutError &e) {
            // Has to be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(c.expect) << c.name << ": " << e.what();
            EXPECT_EQ(e.kind(), *c.expect) << c.name << ": " << e.what();
        }
    }
}

TEST(HttpClient, StreamArrivesPieceByPieceAndGapsAreBounded)
{
    // The head comes first; the stream is handed out before the body ends.
    ScriptedServer server({{0, kStreamHead}, {0, chunk("one ")}, {300, chunk("two ")}, {300, chunk("three")},
                           {300, "0\r\n\r\n"}});
    // The receive limit of 2 s is well above the 300 ms gaps in the script, so the pauses must not
    // count as failures.
    HttpClient client{QUrl(server.url()), shortTimeouts(5, 2)};
    auto stream = await(client.openStream(post()));
    EXPECT_EQ(stream->head().status, 200);
    // The script has five steps and the last three wait 300 ms each. Fewer than five written shows
    // that openStream returned on the head and did not wait for the end.
    EXPECT_LT(server.stepsWritten, 5);
    QByteArray got;
    QStringList events;
    // Serves as the context object of the connections too. It is declared after the variables that
    // the handlers capture and so is destroyed before them, which ends the connections while those
    // variables still exist.
    QEventLoop loop;
    // Handlers are attached only after the open has returned. Bytes that came in together with the
    // head must still reach them, or "one " would be missing below.
    QObject::connect(stream.get(), &HttpByteStream::received, &loop, [&](const QByteArray &p) { got += p; });
    QObject::connect(stream.get(), &HttpByteStream::finished, &loop, [&] {
        events << QStringLiteral("finished");
        loop.quit();
    });
    // A failure ends the loop as well, so the test reports it through the events list and does not
    // hang.
    QObject::connect(stream.get(), &HttpByteStream::failed, &loop, [&](const std::exception_ptr &e) {
        events << test::describe(e);
        loop.quit();
    });
    loop.exec();
    // The chunk sizes and line breaks of the transfer coding must be gone, leaving only the
    // payload.
    EXPECT_EQ(got, QByteArray("one two three"));
    EXPECT_EQ(events, QStringList{QStringLiteral("finished")});

    // A gap longer than the receive time-out fails the stream after what came.
    ScriptedServer stalling({{0, kStreamHead}, {0, chunk("first")}, {3000, chunk("late")}});
    // The pause of 3000 ms is three times this client's receive limit of 1 s.
    HttpClient impatient{QUrl(stalling.url()), shortTimeouts(5, 1)};
    auto stalled = await(impatient.openStream(post()));
    QByteArray before;
    std::exception_ptr error;
    QObject::connect(stalled.get(), &HttpByteStream::received, &loop, [&](const QByteArray &p) { before += p; });
    QObject::connect(stalled.get(), &HttpByteStream::failed, &loop, [&](const std::exception_ptr &e) {
        error = e;
        loop.quit();
    });
    loop.exec();
    // What arrived before the gap is delivered first and is not taken back by the failure.
    EXPECT_EQ(before, QByteArray("first"));
    const auto timeout = test::errorAs<TimeoutError>(error);
    ASSERT_TRUE(timeout) << test::describe(error).toStdString();
    EXPECT_EQ(timeout->kind(), TimeoutKind::Receive);
}

// Before the stream is handed out: the same time-outs, caps and refusals as
// a whole answer, told apart the same way.
TEST(HttpClient, StreamOpeningFailsTheWayASendDoes)
{
    // Listening on port 0 lets the system pick a free port. The number has to be read before
    // close, because a server that is not listening reports port 0. Afterwards nothing answers
    // there, so connecting is refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = closed.serverPort();
    closed.close();

    // Ends after a header line without the blank line that would finish the head. Eight more
    // header lines follow at 300 ms each, 2400 ms in all, so a limit of 1 s expires while the head
    // is still growing.
    QByteArray trickledHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n";
    std::vector<ScriptedServer::Step> trickle{{0, trickledHead}};
    for (int i = 0; i < 8; ++i)
        trickle.push_back({300, "X-Slow-" + QByteArray::number(i) + ": 1\r\n"});
    struct Case {
        const char *name;
        std::vector<ScriptedServer::Step> script;
        ScriptedServer::Mode mode;
        const char *scheme;
        // The error's type name, with the time-out kind or the status after a colon where it has
        // one.
        const char *expect;
    };
    const Case cases[] = {
        {"silent TLS peer", {}, ScriptedServer::Mode::NeverRead, "https", "TimeoutError:Connect"},
        {"no answer", {}, ScriptedServer::Mode::NeverAnswer, "http", "TimeoutError:Receive"},
        // Never silent for a second, but the head is not in within it either.
        {"head trickles past the receive time-out", trickle, ScriptedServer::Mode::Answer, "http",
         "TimeoutError:Receive"},
        {"failing status with a body past the answer cap",
         {{0, answer(500, "text/plain", QByteArray(3000, 'e'))}}, ScriptedServer::Mode::Answer, "http", "FormatError"},
        {"declared length past the stream cap",
         {{0, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 5000\r\n\r\nx"}},
         ScriptedServer::Mode::Answer, "http", "FormatError"},
        {"redirect", {{0, "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"}},
         ScriptedServer::Mode::Answer, "http", "HttpStatusError:302"},
    };
    for (const auto &c : cases) {
        ScriptedServer server(c.script, c.mode);
        // The two caps differ so that the rows show which one applies. The failing answer of 3000
        // bytes is over the answer cap of 2000 but under the stream cap of 4000, so a non-2xx body
        // is measured as an answer. The declared length of 5000 is over the stream cap, and it is
        // refused on the header alone, with one body byte sent.
        HttpClient::Options options = shortTimeouts(1, 1);
        options.maxAnswerBytes = 2000;
        options.maxStreamBytes = 4000;
        HttpClient client{QUrl(server.url(c.scheme)), options};
        // Stays as it is when nothing is thrown. No row expects it, so an open that succeeds shows
        // up in the comparison.
        std::string got = "opened";
        try {
            await(client.openStream(post()));
        } catch (const TimeoutError &e) {
            got = std::string("TimeoutError:") + (e.kind() == TimeoutKind::Connect ? "Connect" : "Receive");
        } catch (const HttpStatusError &e) {
            got = "HttpStatusError:" + std::to_string(e.status());
        } catch (const Error &e) {
            // Handlers are tried in order, so the general one stands last and names the types that
            // need no further detail. The redirect row ends in the status handler above: a 302 is
            // reported and not followed.
            got = e.typeName();
        }
        EXPECT_EQ(got, c.expect) << c.name;
    }

    HttpClient refused{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort))};
    EXPECT_THROW(await(refused.openStream(post())), NetworkError);

    // A peer that answers a TLS hello in plain HTTP: the handshake fails at once.
    QTcpServer plain;
    plain.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        // One newConnection signal may stand for several waiting sockets, hence the loop. The
        // server is the parent of these sockets and deletes them.
        while (QTcpSocket *socket = plain.nextPendingConnection())
            socket->write(answer(200, "text/event-stream", "x"));
    });
    HttpClient notTls{QUrl(QStringLiteral("https://127.0.0.1:%1").arg(plain.serverPort())), shortTimeouts(10, 10)};
    EXPECT_THROW(await(notTls.openStream(post())), NetworkError);
}

// Three ways a stream can go wrong: refused by status before it is handed out, cut off inside its
// body, and cancelled by its owner.
TEST(HttpClient, StreamFailuresAndCancellation)
{
    // A failing status is read whole and fails the open, with the body.
    ScriptedServer refusing({{0, answer(401, "application/json", R"({"error":"unauthorized"})")}});
    HttpClient client{QUrl(refusing.url())};
    try {
        await(client.openStream(post()));
        ADD_FAILURE() << "opened";
    } catch (const HttpStatusError &e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_EQ(e.body(), QByteArray(R"({"error":"unauthorized"})"));
    }

    // The connection drops inside the body: a network error on the stream.
    // (The chunked forms of this are in the hostile server's framing table.)
    ScriptedServer cutting({{0, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 100\r\n\r\n"},
                            {0, "part"},
                            {100, "", true}});
    // Content-Length promises 100 bytes, but only the 4 of "part" come before the close. With a
    // declared length, an early close must not pass for a normal end.
    HttpClient cutClient{QUrl(cutting.url())};
    auto cut = await(cutClient.openStream(post()));
    QEventLoop loop;
    std::exception_ptr error;
    QObject::connect(cut.get(), &HttpByteStream::failed, &loop, [&](const std::exception_ptr &e) {
        error = e;
        loop.quit();
    });
    // Were the cut taken for a normal end, the loop would still stop here, and the empty error
    // would then fail the check below.
    QObject::connect(cut.get(), &HttpByteStream::finished, &loop, [&] { loop.quit(); });
    loop.exec();
    EXPECT_TRUE(test::errorAs<NetworkError>(error)) << test::describe(error).toStdString();

    // Cancelled: nothing more is heard and the connection is closed.
    ScriptedServer talking({{0, kStreamHead}, {0, chunk("a")}, {200, chunk("b")}, {200, "0\r\n\r\n"}});
    HttpClient talkClient{QUrl(talking.url())};
    auto cancelled = await(talkClient.openStream(post()));
    int heard = 0;
    // All three signals feed one counter, so cancelling may not surface as an end or as a failure
    // either.
    QObject::connect(cancelled.get(), &HttpByteStream::received, &loop, [&](const QByteArray &) { ++heard; });
    QObject::connect(cancelled.get(), &HttpByteStream::finished, &loop, [&] { ++heard; });
    QObject::connect(cancelled.get(), &HttpByteStream::failed, &loop, [&](const std::exception_ptr &) { ++heard; });
    // Cancels before the event loop runs again with the handlers attached, so even the "a" that
    // may already have arrived must stay unheard.
    cancelled->cancel();
    // The script goes on for about 400 ms after the head. Waiting 700 ms gives a late signal time
    // to show up.
    QTimer::singleShot(700, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(cancelled->isActive());
    EXPECT_EQ(talking.disconnects, 1);
}

// A caller may drop the client while a request is still pending. The answer is held back for 300
// ms, so the client is gone before it comes, and the task must not depend on it.
TEST(HttpClient, RequestOutlivesItsClient)
{
    ScriptedServer server({{300, answer(200, "application/json", R"({"ok":true})")}});
    auto client = std::make_unique<HttpClient>(QUrl(server.url()));
    auto pending = client->send(post());
    client.reset();
    EXPECT_EQ(await(std::move(pending)).json()->dump(), R"({"ok":true})");
}

TEST(HttpClient, StreamOutlivesItsClientAndMayBeDroppedInsideItsSignals)
{
    // The client goes away while the request is on its way.
    ScriptedServer server({{200, kStreamHead}, {0, chunk("one")}, {0, "0\r\n\r\n"}});
    auto client = std::make_unique<HttpClient>(QUrl(server.url()));
    // Here the client is destroyed before the head arrives, so both the opening and the stream
    // that comes out of it have to do without it.
    auto pending = client->openStream(post());
    client.reset();
    auto stream = await(std::move(pending));
    QByteArray got;
    bool ended = false;
    QEventLoop loop;
    QObject::connect(stream.get(), &HttpByteStream::received, &loop, [&](const QByteArray &p) { got += p; });
    QObject::connect(stream.get(), &HttpByteStream::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    loop.exec();
    EXPECT_EQ(got, QByteArray("one"));
    EXPECT_TRUE(ended);

    // The subscriber lets go of the stream inside each kind of signal; more
    // bytes, the end and the close still arrive afterwards and reach no one.
    for (const char *dropIn : {"received", "finished", "failed"}) {
        const bool fails = std::string_view(dropIn) == "failed";
        // "zz" is not a hexadecimal chunk size, so that variant breaks the framing and ends in
        // failed, while the zero chunk ends in finished. Either way the script closes the
        // connection 100 ms later.
        ScriptedServer talking({{0, kStreamHead}, {0, chunk("a")}, {100, chunk("b")},
                                {0, fails ? QByteArray("zz\r\n") : QByteArray("0\r\n\r\n")}, {100, "", true}});
        HttpClient talkClient{QUrl(talking.url())};
        auto dropped = await(talkClient.openStream(post()));
        QStringList heard;
        const auto note = [&](const QString &what) {
            // Notes the signal before letting go of the stream. The reset destroys the sender
            // while it is still emitting, which the stream has to survive. Matching by prefix is
            // needed because received carries its bytes, as in "received a".
            heard << what;
            if (what.startsWith(QLatin1String(dropIn)))
                dropped.reset();
        };
        QObject::connect(dropped.get(), &HttpByteStream::received, &loop,
                         [&](const QByteArray &p) { note(QStringLiteral("received ") + QString::fromLatin1(p)); });
        QObject::connect(dropped.get(), &HttpByteStream::finished, &loop, [&] { note(QStringLiteral("finished")); });
        QObject::connect(dropped.get(), &HttpByteStream::failed, &loop,
                         [&](const std::exception_ptr &) { note(QStringLiteral("failed")); });
        // No handler quits the loop, since the stream may be gone before it ends. 600 ms outlasts
        // the script's 200 ms, so the later bytes and the close arrive while the loop is still
        // running.
        QTimer::singleShot(600, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_FALSE(dropped) << dropIn;
        // last() needs a non-empty list, so this check has to stop the test.
        ASSERT_FALSE(heard.isEmpty()) << dropIn;
        EXPECT_TRUE(heard.last().startsWith(QLatin1String(dropIn))) << dropIn << ": " << heard.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(heard.count(heard.last()), 1) << dropIn << ": " << heard.join(QLatin1Char('|')).toStdString();
        // Dropping the stream must also let go of its connection, which the server sees as one
        // disconnect.
        EXPECT_EQ(talking.disconnects, 1) << dropIn;
    }
}

// Redaction goes by field name and leaves the rest readable. Headers, JSON, form data, plain text
// and URL queries each have their own syntax, so each is checked separately.
TEST(HttpLog, SecretsAreRedactedWhereverTheyTravel)
{
    EXPECT_EQ(httplog::redactedHeaders({{"Content-Type", "application/json"}, {"user_token", "T0K"}, {"api_key", "K3Y"}}),
              QByteArray("Content-Type: application/json; user_token: <redacted>; api_key: <redacted>"));
    // Fields are found at any depth, inside objects and arrays. max_tokens contains "token" but
    // holds a harmless number and must stay, while idToken is masked.
    EXPECT_EQ(httplog::redactedBody(R"({"api_key":"K3Y","rate":{"max_tokens":5,"idToken":"T"},"list":[{"password":"p"}]})",
                                    "application/json"),
              QByteArray(R"({"api_key":"<redacted>","rate":{"max_tokens":5,"idToken":"<redacted>"},)"
                         R"("list":[{"password":"<redacted>"}]})"));
    EXPECT_EQ(httplog::redactedBody("grant_type=jwt&assertion=eyJ.x.y&scope=a", "application/x-www-form-urlencoded"),
              QByteArray("grant_type=jwt&assertion=<redacted>&scope=a"));
    // Free text has no structure to parse, so both spellings, name=value and name: value, have to
    // be recognised.
    EXPECT_EQ(httplog::redactedBody("refresh_token=abc&x=1 api_key: zz", "text/plain"),
              QByteArray("refresh_token=<redacted>&x=1 api_key: <redacted>"));
    // The marker's angle brackets are percent-encoded to keep the result a valid URL. Path, port
    // and the other parameter stay as they were.
    EXPECT_EQ(httplog::redactedUrl(QUrl(QStringLiteral("http://127.0.0.1:9/v1/accounts:lookup?key=fake&x=1"))),
              QStringLiteral("http://127.0.0.1:9/v1/accounts:lookup?key=%3Credacted%3E&x=1"));
    EXPECT_EQ(httplog::redactedBody("", "application/json"), QByteArray("(empty)"));
    // A long body's entry ends with the full size in bytes.
    EXPECT_TRUE(httplog::redactedBody(QByteArray(10000, 'a'), "text/plain").endsWith("(10000 bytes)"));
}

// Collects the messages of the vesk.http category for as long as it lives. The list is shared by
// all instances and emptied by each new one, so use one at a time.
struct HttpLogCapture {
    static inline QStringList lines;
    QtMessageHandler previous;
    HttpLogCapture()
    {
        lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("vesk.*=true"));
        // Qt takes a plain function pointer here, so the lambda cannot capture anything, which is
        // why lines is static. Messages of other categories are dropped while this handler is
        // installed.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &ctx, const QString &msg) {
            if (ctx.category && QByteArrayView(ctx.category) == QByteArrayView("vesk.http"))
                lines << msg;
        });
    }
    ~HttpLogCapture() { qInstallMessageHandler(previous); }
};

// Two clients, two logging policies: the account client logs headers and bodies with the secrets
// masked, the chat client logs neither.
TEST(HttpLog, AccountClientLogsHeadersAndBodiesWithoutSecretsChatClientNeither)
{
    const QByteArray record =
        R"({"api_key":"SERVICE-KEY-456","balance":1.0,"rate":{"uid":"p","name":"n","price":1.0,"currency":"RUB",)"
        R"("duration":30,"models":{}},"created_at":"x","expire_at":"2030-01-01T00:00:00Z"})";
    {
        // Declared first in the block, so it starts before the client exists and is destroyed
        // after it.
        HttpLogCapture log;
        ScriptedServer server({{0, answer(200, "application/json", record)}});
        VeskApi api(server.url(), []() -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("ID-TOKEN-123");
        });
        // Masking concerns the log only; the caller must receive the real key.
        EXPECT_EQ(await(api.userService()).apiKey(), QStringLiteral("SERVICE-KEY-456"));
        // Proves that the token really went out. Without this, its absence from the log would mean
        // nothing.
        ASSERT_TRUE(server.requests.value(0).contains("user_token: ID-TOKEN-123"));
        const QString all = log.lines.join(QLatin1Char('\n'));
        EXPECT_TRUE(all.contains(QLatin1String("VeskHttpClient request POST"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QLatin1String("VeskHttpClient response 200"))) << all.toStdString();
        // This field is not in the scripted answer, so it shows that the request body was logged;
        // the balance below does the same for the answer.
        EXPECT_TRUE(all.contains(QLatin1String(R"("platform":"macos")"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QLatin1String("\"balance\":1.0"))) << all.toStdString();
        EXPECT_FALSE(all.contains(QLatin1String("ID-TOKEN-123"))) << all.toStdString();
        EXPECT_FALSE(all.contains(QLatin1String("SERVICE-KEY-456"))) << all.toStdString();
    }
    {
        HttpLogCapture log;
        ScriptedServer server({{0, kStreamHead}, {0, chunk("x")}, {0, "0\r\n\r\n"}});
        VeskGptApi chat(QStringLiteral("SERVICE-KEY-456"), server.url());
        auto stream = await(chat.requestStream({{QStringLiteral("user"), QStringLiteral("SECRET PROMPT")}}));
        test::collect(*stream);
        const QString all = log.lines.join(QLatin1Char('\n'));
        EXPECT_TRUE(all.contains(QLatin1String("VeskGptHttpClient request POST"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QLatin1String("/gpts/vesk_gpt_api/chat"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QLatin1String("receiveTimeout: 120 s"))) << all.toStdString();
        EXPECT_FALSE(all.contains(QLatin1String("SERVICE-KEY-456"))) << all.toStdString();
        EXPECT_FALSE(all.contains(QLatin1String("SECRET PROMPT"))) << all.toStdString();
        // Not even the header's name may appear: headers are left out here, not merely masked.
        EXPECT_FALSE(all.contains(QLatin1String("api_key"))) << all.toStdString();
    }
}

// A streamed request goes out as the network manager sent it before (peers
// and the devserver's records see the same method, target, Host, headers and
// body), except that it asks for no compression and one request per connection.
TEST(HttpClient, AStreamedRequestGoesOutAsTheManagerSentIt)
{
    struct Case {
        HttpRequest request;
        const char *expect; // the request with "{port}" for the server's port, Accept-Language left out
    } cases[] = {
        {{"POST", QStringLiteral("/gpts/vesk_gpt_api/chat"),
          {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"api_key", ""},
           {"Content-Type", "application/json"}},
          R"({"data":1})"},
         "POST /gpts/vesk_gpt_api/chat HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: text/event-stream\r\n"
         "Cache-Control: no-cache\r\napi_key:  \r\nContent-Type: application/json\r\nContent-Length: 10\r\n"
         "Connection: close\r\nAccept-Encoding: identity\r\nUser-Agent: Mozilla/5.0\r\n\r\n{\"data\":1}"},
        {{"POST", QStringLiteral("/a/b/../c?x=1&y=%20z"), {{"X-Empty", ""}, {"content-type", "text/plain"}}, "hello"},
         "POST /a/c?x=1&y=%20z HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Empty:  \r\ncontent-type: text/plain\r\n"
         "Content-Length: 5\r\nConnection: close\r\nAccept-Encoding: identity\r\nUser-Agent: Mozilla/5.0\r\n\r\nhello"},
        {{"GET", QStringLiteral("/g"), {}, {}},
         "GET /g HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\nAccept-Encoding: identity\r\n"
         "User-Agent: Mozilla/5.0\r\n\r\n"},
        {{"DELETE", QStringLiteral("/d"), {}, {}},
         "DELETE /d HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 0\r\nConnection: close\r\n"
         "Accept-Encoding: identity\r\nUser-Agent: Mozilla/5.0\r\n\r\n"},
        {{"POST", QStringLiteral("/form"), {{"User-Agent", "me"}, {"Host", "h:1"}, {"Connection", "keep-alive"}}, "a=b"},
         "POST /form HTTP/1.1\r\nUser-Agent: me\r\nHost: h:1\r\nConnection: close\r\nContent-Length: 3\r\n"
         "Accept-Encoding: identity\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\na=b"},
    };
    for (const auto &c : cases) {
        ScriptedServer server({{0, kStreamHead + "0\r\n\r\n"}});
        HttpClient client{QUrl(server.url())};
        auto stream = await(client.openStream(c.request));
        QEventLoop loop;
        QObject::connect(stream.get(), &HttpByteStream::finished, &loop, &QEventLoop::quit);
        QObject::connect(stream.get(), &HttpByteStream::failed, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_EQ(server.requests.size(), 1) << c.expect;
        QByteArray sent = server.requests[0];
        // The language follows the system's locale, as the manager's does.
        const qsizetype language = sent.indexOf("\r\nAccept-Language: ");
        ASSERT_GE(language, 0) << sent.toStdString();
        // The match starts at the line break before the header, so the search skips these 2 bytes
        // to find the break that ends the line.
        const qsizetype lineEnd = sent.indexOf("\r\n", language + 2);
        EXPECT_TRUE(sent.mid(language, lineEnd - language).endsWith(",*")) << sent.toStdString();
        // Removes the leading line break with the header but leaves the trailing one, so the
        // neighbouring lines stay properly separated.
        sent.remove(language, lineEnd - language);
        EXPECT_EQ(sent.toStdString(), QByteArray(c.expect).replace("{port}", QByteArray::number(server.port())).toStdString());
    }

    // A line break in a header would start a header of the value's choosing.
    ScriptedServer server({{0, kStreamHead + "0\r\n\r\n"}});
    HttpClient client{QUrl(server.url())};
    // The third value needs its length of 3 spelled out, because a plain C string would end at the
    // zero byte and lose the x.
    for (const QByteArray &value : {QByteArray("k\r\nX-Injected: 1"), QByteArray("k\nX: 1"), QByteArray("k\0x", 3)}) {
        EXPECT_THROW(await(client.openStream(HttpRequest{"POST", QStringLiteral("/x"), {{"api_key", value}}, "{}"})),
                     FormatError);
    }
    // The header check comes before connecting, so the server never saw a connection.
    EXPECT_EQ(server.connections, 0);
}

TEST(ChatRequestHeaders, AnEmptyServiceKeyStillGoesOutAsAnEmptyHeader)
{
    ScriptedServer server({{0, kStreamHead}, {0, "0\r\n\r\n"}});
    VeskGptApi chat(QString(), server.url());
    test::collect(*await(chat.requestStream({{QStringLiteral("user"), QStringLiteral("Hi")}})));
    ASSERT_EQ(server.requests.size(), 1);
    // Cuts off the body so that only real header lines are searched.
    const QByteArray head = server.requests[0].left(server.requests[0].indexOf("\r\n\r\n"));
    // A marker that differs from an empty value, so a missing header cannot pass for an empty one.
    QByteArray key = "(none)";
    for (const QByteArray &line : head.split('\n')) {
        // 8 is the length of "api_key:". Splitting at the line feed leaves a carriage return on
        // each line, and trimming removes it together with the padding space.
        if (line.toLower().startsWith("api_key:"))
            key = line.mid(8).trimmed();
    }
    EXPECT_EQ(key, QByteArray()) << head.toStdString();
    EXPECT_TRUE(head.contains("Accept: text/event-stream")) << head.toStdString();
    EXPECT_TRUE(head.contains("Cache-Control: no-cache")) << head.toStdString();
    EXPECT_TRUE(head.contains("Content-Type: application/json")) << head.toStdString();
}

} // namespace
} // namespace vesk
