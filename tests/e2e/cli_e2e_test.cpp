// vesk-cli against the running local stack: what a script sees on its
// standard output, standard error and exit status.

#include "tests/e2e/stack_helpers.h"
#include "tests/unit/wire_support.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

// Starts the built vesk-cli binary as a child process and judges it by the collected exit code and
// streams. The fixture signs up a new account for each test and reads its service key. Chat calls
// then authenticate with the key given as an option, while account calls take the ID token through
// the child's environment. The model test also asks the devserver's request hook what really
// arrived, so it depends on the chat being the latest request the server saw.
struct CliRun {
    // Stays -1 when the process does not start or finish in time, a value that matches none of the
    // codes the tests expect (0, 1 and 2).
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

CliRun cli(const QStringList &args, const QString &token = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Credentials set in the caller's shell are taken out first. Otherwise a call made without a
    // token could pick one up, and the anonymous case below would not be anonymous.
    env.remove(QStringLiteral("VESK_USER_TOKEN"));
    env.remove(QStringLiteral("VESK_API_KEY"));
    // Qt's log lines normally go to standard error, where the tests look for the program's own
    // messages.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vesk.*=false"));
    if (!token.isEmpty())
        env.insert(QStringLiteral("VESK_USER_TOKEN"), token);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VESK_CLI), args);
    // Ends the child's standard input, so a read from it sees the end of the file instead of
    // waiting until the time limit.
    p.closeWriteChannel();
    // Waits up to two minutes. On failure the default CliRun goes back, with both streams empty
    // and the exit code at -1.
    if (!p.waitForFinished(120000))
        return {};
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

class CliE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        const auto found = test::stack::places(&why);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // address or key.
        ASSERT_TRUE(found) << why.toStdString();
        places = *found;
        user = test::await(test::stack::signUp(places.authHost));
        // Has to follow the sign-up, because the record that holds the key is read with the new
        // account's ID token.
        key = test::await(test::stack::serviceKey(places.devserverUrl, user.idToken));
    }
    test::stack::Places places;
    test::stack::User user;
    QString key; // the chat's service key, from the account's record
};

TEST_F(CliE2e, ChatStreamsTheReplyAndFailsClearlyOnAWrongKey)
{
    const CliRun ok = cli({QStringLiteral("chat"), QStringLiteral("--host"), places.devserverUrl, QStringLiteral("--key"),
                        key, QStringLiteral("Привет")});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_FALSE(ok.out.trimmed().isEmpty());

    const CliRun bad = cli({QStringLiteral("chat"), QStringLiteral("--host"), places.devserverUrl, QStringLiteral("--key"),
                         QStringLiteral("not-a-user"), QStringLiteral("Hi")});
    EXPECT_EQ(bad.exitCode, 1);
    // Nothing of the failure may reach standard output, or a script that pipes the reply would
    // take the error for text.
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.contains("401")) << bad.err.toStdString();
}

TEST_F(CliE2e, UpdatesAreOneJsonLineEach)
{
    const CliRun r = cli({QStringLiteral("chat"), QStringLiteral("--updates"), QStringLiteral("--host"), places.devserverUrl,
                       QStringLiteral("--key"), key, QStringLiteral("Hi")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Trimming drops the last line break. Without it, two updates would split into three pieces,
    // and parsing the empty third one would throw.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    for (const QByteArray &line : lines) {
        const auto update = nlohmann::ordered_json::parse(line.toStdString());
        ASSERT_TRUE(update.at("mode") == "append" || update.at("mode") == "replace") << line.toStdString();
        ASSERT_TRUE(update.at("content").is_string());
    }
}

TEST_F(CliE2e, AccountCallsPrintTheRecordOrTheError)
{
    const CliRun service = cli({QStringLiteral("api"), QStringLiteral("service"), QStringLiteral("--host"), places.devserverUrl},
                            user.idToken);
    ASSERT_EQ(service.exitCode, 0) << service.err.toStdString();
    const auto record = nlohmann::ordered_json::parse(service.out.trimmed().toStdString());
    EXPECT_TRUE(record.contains("balance"));
    // The service key stays hidden unless asked for.
    EXPECT_FALSE(service.out.contains(key.toUtf8()));

    const CliRun order = cli({QStringLiteral("api"), QStringLiteral("pay-order"), QStringLiteral("200"), QStringLiteral("--host"),
                           places.devserverUrl},
                          user.idToken);
    ASSERT_EQ(order.exitCode, 0) << order.err.toStdString();
    // The argument is the whole number 200, and the order must still be printed with a fraction.
    EXPECT_TRUE(order.out.contains("200.0")) << order.out.toStdString();

    // The same call as the first one but without a token, which cli() leaves out of the
    // environment when it is empty.
    const CliRun anonymous = cli({QStringLiteral("api"), QStringLiteral("service"), QStringLiteral("--host"), places.devserverUrl});
    EXPECT_EQ(anonymous.exitCode, 1);
    EXPECT_TRUE(anonymous.err.contains("401")) << anonymous.err.toStdString();
}

TEST_F(CliE2e, ModelOptionPutsTheNameInTheRequestByteForByte)
{
    const CliRun service = cli({QStringLiteral("api"), QStringLiteral("service"), QStringLiteral("--show-key"),
                                QStringLiteral("--host"), places.devserverUrl},
                               user.idToken);
    ASSERT_EQ(service.exitCode, 0) << service.err.toStdString();
    // Shadows the fixture's member. The chats below use the key the command printed, so the first
    // case also shows that --show-key gives a working key.
    const QString key = QString::fromStdString(
        nlohmann::ordered_json::parse(service.out.trimmed().toStdString()).at("api_key").get<std::string>());

    const struct {
        const char *name;
        QString model;
        int exitCode; // the plan has the first; the others are refused
    } cases[] = {
        {"a model of the plan", QStringLiteral("openai/gpt-4o-mini"), 0},
        {"escapes and Cyrillic", QStringLiteral("модель/с \"кавычками\"\\и\tтабуляцией"), 1},
        {"spaces kept at both ends", QStringLiteral(" openai/gpt-4o "), 1},
    };
    for (const auto &c : cases) {
        const CliRun run = cli({QStringLiteral("chat"), QStringLiteral("--model"), c.model, QStringLiteral("--host"),
                                places.devserverUrl, QStringLiteral("--key"), key, QStringLiteral("Hi")});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err.toStdString();
        // Refused chats are captured as well, so the body can be checked in all three cases. The
        // hook reports just the latest request and has to be asked before the next run.
        const nlohmann::ordered_json sent =
            test::await(test::stack::hook(places.devserverUrl, "GET", QStringLiteral("/__test/requests/last"), nullptr));
        ASSERT_EQ(sent.at("path"), "/gpts/vesk_gpt_api/chat") << c.name;
        const std::string body = sent.at("body").get<std::string>();
        const auto json = nlohmann::ordered_json::parse(body);
        EXPECT_EQ(json.at("model").get<std::string>(), c.model.toStdString()) << c.name;
        // The same text the JSON writer makes of it, as the body's last member.
        const std::string tail = ",\"model\":" + nlohmann::ordered_json(c.model.toStdString()).dump() + "}";
        // For the first case the tail is ,"model":"openai/gpt-4o-mini"} and the body must end in
        // exactly that. The size test comes first because the sizes are unsigned, and a body
        // shorter than the tail would make the subtraction wrap around.
        EXPECT_TRUE(body.size() > tail.size() && body.compare(body.size() - tail.size(), tail.size(), tail) == 0)
            << c.name << ": " << body;
    }

    const CliRun empty = cli({QStringLiteral("chat"), QStringLiteral("--model"), QString(), QStringLiteral("--host"),
                              places.devserverUrl, QStringLiteral("--key"), key, QStringLiteral("Hi")});
    // A bad command line gives 2, so a script can tell it from the 1 of a request the server
    // refused.
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_TRUE(empty.err.contains("--model")) << empty.err.toStdString();
}

} // namespace
} // namespace vesk
