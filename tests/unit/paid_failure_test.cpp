// Sorting the failures of a chat request into what a person can act on: each
// error the chat client can throw gives one kind, the catalogue's line for
// it, and "go to billing" only for a refusal for money.

#include "platform/core/errors.h"
#include "platform/localization/catalogue.h"
#include "vesk_gpt_app/models/chat_failure.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <stdexcept>

using namespace vesk;

namespace {

// Feeds errors of many types to classifyChatFailure as exception pointers and checks the kind, the
// catalogue line and the offered controls. Rows hold a function that makes the error, so each test
// builds its own just before classifying it. Two more tests look at the catalogue itself: each
// failure kind has a line unlike the others, and the texts of the controls and the balance have
// the right placeholders. The catalogue is one shared instance and has to be loaded before any
// text is asked for.
struct Case {
    const char *name;
    std::function<std::exception_ptr()> error;
    ChatFailureKind kind;
    const char *key; // the line the person reads
};

// Taking E by value and keeping it in the lambda preserves the exact exception type.
// make_exception_ptr copies by static type, so a value passed through a base class would be sliced
// and sorted as the base.
template <typename E> std::function<std::exception_ptr()> thrown(E error)
{
    return [error] { return std::make_exception_ptr(error); };
}

// The body and address are the same for each code, so a difference in kind between status rows can
// only come from the code.
std::function<std::exception_ptr()> status(int code)
{
    return thrown(HttpStatusError(code, R"({"error":{"code":"x","message":"y"}})",
                                  QStringLiteral("http://127.0.0.1/chat"), QStringLiteral("{}")));
}

// Has to stand above kCases: the time-out rows use it, and such objects are initialised in the
// order they are defined in the file.
const QString kUrl = QStringLiteral("http://127.0.0.1/gpts/vesk_gpt_api/chat");

// The edges matter most here. 599 is the last server failure and 600 already falls to other; 401
// and 403 share one kind. The last two rows hold an int and a null pointer: the int matches no
// handler for an exception class, and rethrowing a null exception_ptr is undefined, so null has to
// be dealt with before any rethrow.
const Case kCases[] = {
    {"connect time-out", thrown(TimeoutError(TimeoutKind::Connect, 30, kUrl)), ChatFailureKind::timeout,
     "paid.failure.timeout"},
    {"receive time-out", thrown(TimeoutError(TimeoutKind::Receive, 120, kUrl, true)), ChatFailureKind::timeout,
     "paid.failure.timeout"},
    {"refused connection", thrown(NetworkError(QStringLiteral("Network error: Connection refused"))),
     ChatFailureKind::noConnection, "paid.failure.noConnection"},
    {"401", status(401), ChatFailureKind::unauthorized, "paid.failure.unauthorized"},
    {"403", status(403), ChatFailureKind::unauthorized, "paid.failure.unauthorized"},
    {"sign-in service refusal", thrown(AuthError(QStringLiteral("TOKEN_EXPIRED"), QStringLiteral("expired"))),
     ChatFailureKind::unauthorized, "paid.failure.unauthorized"},
    {"402", status(402), ChatFailureKind::paymentRequired, "paid.failure.paymentRequired"},
    {"429", status(429), ChatFailureKind::tooManyRequests, "paid.failure.tooManyRequests"},
    {"500", status(500), ChatFailureKind::serverFailure, "paid.failure.serverFailure"},
    {"503", status(503), ChatFailureKind::serverFailure, "paid.failure.serverFailure"},
    {"599", status(599), ChatFailureKind::serverFailure, "paid.failure.serverFailure"},
    {"600 is no server failure", status(600), ChatFailureKind::other, "paid.failure.other"},
    {"400", status(400), ChatFailureKind::other, "paid.failure.other"},
    {"404", status(404), ChatFailureKind::other, "paid.failure.other"},
    {"refused redirect", status(302), ChatFailureKind::other, "paid.failure.other"},
    {"malformed reply", thrown(FormatError(QStringLiteral("The reply is not valid UTF-8"))), ChatFailureKind::other,
     "paid.failure.other"},
    {"state error", thrown(StateError(QStringLiteral("no session"))), ChatFailureKind::other, "paid.failure.other"},
    {"foreign std exception", thrown(std::runtime_error("boom")), ChatFailureKind::other, "paid.failure.other"},
    {"not an exception class", [] { return std::make_exception_ptr(42); }, ChatFailureKind::other,
     "paid.failure.other"},
    {"no error at all", [] { return std::exception_ptr(); }, ChatFailureKind::other, "paid.failure.other"},
};

class ClassifyChatFailure : public testing::TestWithParam<Case> {
protected:
    // Runs once before the first test of the suite; the tests only read the catalogue afterwards.
    static void SetUpTestSuite() { Catalogue::instance().load(); }
};

TEST_P(ClassifyChatFailure, GivesTheKindItsLineAndItsControls)
{
    const Case &c = GetParam();
    const ChatFailure failure = classifyChatFailure(c.error());
    EXPECT_EQ(failure.kind, c.kind);
    const QString key = QString::fromLatin1(c.key);
    const QString line = Catalogue::instance().text(key);
    // The catalogue holds the line: a missing key would come back as itself.
    EXPECT_NE(line, key);
    // The expected line comes from the row's own key and not from chatFailureKey, so a kind tied
    // to the wrong key fails here.
    EXPECT_EQ(failure.text.toStdString(), line.toStdString());
    EXPECT_TRUE(failure.offersRepeat());
    // Repeat is offered for each row, even the null error, while billing appears for the 402 row
    // alone.
    EXPECT_EQ(failure.offersBilling(), c.kind == ChatFailureKind::paymentRequired);
}

INSTANTIATE_TEST_SUITE_P(Errors, ClassifyChatFailure, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                             // A name may start with a digit, as it follows a slash in the full
                             // test name: "600 is no server failure" becomes
                             // "600_is_no_server_failure".
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// Each kind has a line of its own: two kinds never read alike.
TEST(ChatFailureLines, AreDistinctPerKind)
{
    // This test is outside the fixture and may be run alone, so it loads the catalogue itself.
    Catalogue::instance().load();
    QStringList lines;
    for (const ChatFailureKind kind :
         {ChatFailureKind::noConnection, ChatFailureKind::timeout, ChatFailureKind::unauthorized,
          ChatFailureKind::paymentRequired, ChatFailureKind::tooManyRequests, ChatFailureKind::serverFailure,
          ChatFailureKind::other})
        lines << Catalogue::instance().text(chatFailureKey(kind));
    lines.removeDuplicates();
    // Two kinds with the same line would leave six. A new kind has to be added to the list above
    // and to this number.
    EXPECT_EQ(lines.size(), 7);
}

} // namespace

namespace {

// The failure line's controls and the balance badge's texts: each is in the
// catalogue (a missing key would show as itself) with the places its figures
// go into.
TEST(PaidTexts, AreInTheCatalogueWithTheirPlaceholders)
{
    Catalogue::instance().load();
    const struct {
        const char *key;
        // How many of %1 and %2 the text holds, counted from %1.
        int placeholders;
    } texts[] = {{"paid.repeat", 0},  {"paid.toBilling", 0}, {"paid.balance", 1},      {"paid.until", 1},
                 {"paid.expired", 1}, {"paid.low", 1},       {"paid.aboutNoPrice", 1}, {"paid.about", 2}};
    for (const auto &text : texts) {
        SCOPED_TRACE(text.key);
        const QString key = QString::fromLatin1(text.key);
        const QString shown = Catalogue::instance().text(key);
        EXPECT_NE(shown, key);
        // arg() fills the %1 inside "%%1", so i = 1 looks for "%1" and i = 2 for "%2". With one
        // placeholder the first must be there and the second must not; with none, both must be
        // missing.
        for (int i = 1; i <= 2; ++i)
            EXPECT_EQ(shown.contains(QStringLiteral("%%1").arg(i)), i <= text.placeholders);
    }
}

} // namespace
