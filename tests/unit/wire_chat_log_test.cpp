// What a chat writes to the log in a process set up as the delivered build
// is: the categories take the delivered defaults and no logging rule comes
// from the environment. A whole turn runs through the chat session, its
// client and the reply decoder against an endpoint on loopback; every line
// written is caught. Without a rule that asks for them, no line carries the
// prompt or any word of the reply, only sizes and counts; with one, the
// developer's lines carry the texts as they always did.

#include "platform/core/log.h"
#include "tests/widgets/chat_stream_stub.h"
#include "vesk_gpt_app/models/chat_session.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTest>
#include <gtest/gtest.h>

namespace vesk {
namespace {

const QString kPrompt = QStringLiteral("prompt-marigold");
const QString kReplyA = QStringLiteral("reply-juniper ");
const QString kReplyB = QStringLiteral("reply-quokka");
// A piece of the reply that is no update object: the decoder drops it and says so.
const QByteArray kJunk = "junk-tamarind";

struct Caught {
    static inline QStringList lines;
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &text)
    {
        lines << QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + text;
    }
};

enum class Ending { complete, cut };

struct LogCase {
    const char *name;
    const char *rules;
    bool textsShown;
    Ending ending;
};

class ChatLog : public ::testing::TestWithParam<LogCase> {
protected:
    void SetUp() override
    {
        QLoggingCategory::setFilterRules(QString::fromUtf8(GetParam().rules));
        Caught::lines.clear();
        previous_ = qInstallMessageHandler(&Caught::handler);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }

private:
    QtMessageHandler previous_ = nullptr;
};

TEST_P(ChatLog, CarriesTheTextsOnlyWhenAskedFor)
{
    const LogCase &c = GetParam();
    testing::ChatStreamStub stub;
    ChatSession session(VeskService{QStringLiteral("key"), stub.url()}, VeskOpenAiChatOptions{});
    bool ended = false;
    QObject::connect(&session, &ChatSession::replyCompleted, [&] { ended = true; });
    QObject::connect(&session, &ChatSession::replyFailed, [&] { ended = true; });

    session.send(kPrompt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stub.requests().size() == 1; }, 10000));
    stub.head();
    stub.update("append", kReplyA);
    stub.piece(kJunk + testing::ChatStreamStub::kSeparator);
    stub.update("append", kReplyB);
    if (c.ending == Ending::cut) {
        // Cut once all of it has arrived, so both endings carry the same text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.messages().last().text == kReplyA + kReplyB; }, 10000));
        stub.drop();
    } else {
        stub.end();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000)) << "the reply never ended";
    ASSERT_EQ(session.messages().at(1).text, kReplyA + kReplyB);

    const QString all = Caught::lines.join(QLatin1Char('\n'));
    for (const QString &text : {kReplyA.trimmed(), kReplyB, QString::fromLatin1(kJunk)})
        EXPECT_EQ(all.contains(text), c.textsShown) << text.toStdString() << " in:\n" << all.toStdString();
    // The prompt travels only in the request body, which no line carries.
    EXPECT_FALSE(all.contains(kPrompt)) << all.toStdString();

    // Sizes and counts, whatever the rules (unless they silence vesk.chat).
    const QString size = QString::number(kReplyA.size() + kReplyB.size());
    const QString summary = c.ending == Ending::complete
                                ? QStringLiteral("reply complete: %1 chars in 2 updates").arg(size)
                                : QStringLiteral("reply failed: %1 chars in 2 updates").arg(size);
    EXPECT_TRUE(all.contains(summary)) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("reply update: %1 chars").arg(kReplyB.size()))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("%1 bytes dropped").arg(kJunk.size()))) << all.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ChatLog,
    ::testing::Values(LogCase{"no_rules", "", false, Ending::complete},
                      LogCase{"no_rules_cut", "", false, Ending::cut},
                      LogCase{"chat_on", "vesk.chat=true\nvesk.chat.debug=true", false, Ending::complete},
                      LogCase{"content_asked_for", "vesk.chat.content=true", true, Ending::complete},
                      LogCase{"content_asked_for_cut", "vesk.chat.content=true", true, Ending::cut},
                      LogCase{"everything_asked_for", "vesk.*=true", true, Ending::complete},
                      LogCase{"all_but_content", "vesk.*=true\nvesk.chat.content=false", false, Ending::complete}),
    [](const auto &info) { return std::string(info.param.name); });

// The defaults themselves: the developer-only categories are off, the others
// write as before.
TEST(ChatLogDefaults, AreThoseOfTheDeliveredBuild)
{
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(log::deliveredDefaults());
    EXPECT_FALSE(log::chatContent().isInfoEnabled());
    EXPECT_FALSE(log::chatContent().isDebugEnabled());
    EXPECT_FALSE(log::http().isDebugEnabled());
    EXPECT_TRUE(log::chat().isInfoEnabled());
    EXPECT_TRUE(log::chat().isWarningEnabled());
}

} // namespace
} // namespace vesk

int main(int argc, char **argv)
{
    // As a delivered build started from a desktop: no rule in the
    // environment, and the categories' defaults of that build.
    qunsetenv("QT_LOGGING_RULES");
    vesk::log::useDeliveredDefaults();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
