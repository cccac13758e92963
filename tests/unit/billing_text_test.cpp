// The billing screens' texts and the top-up's wire to the gateway: the amount
// syntax and the top-up amount check, the gateway URL and its encoding, money
// and price texts, the date text in the system's conventions, what a failed
// billing request says, which plans the balance can pay, and the rows of the
// transactions list.

#include "platform/core/errors.h"
#include "platform/localization/catalogue.h"
#include "vesk_app_utils/core/date_text.h"
#include "vesk_app_utils/core/iso8601.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_desktop/api/pay_order.h"
#include "vesk_gpt_desktop/api/rate_plan.h"
#include "vesk_gpt_desktop/widgets/balance/billing_text.h"
#include "vesk_gpt_desktop/widgets/balance/rate_selection.h"
#include "vesk_gpt_desktop/widgets/payments/onpay_order.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// Restores an environment variable when it goes.
class EnvVar {
public:
    // The old value is read before the body changes anything. had_ is kept apart from old_ because
    // qgetenv() gives an empty array for an unset variable as well as for an empty one, and the
    // two must be restored differently.
    EnvVar(const char *name, const char *value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        // A null value means the variable is removed for the lifetime of the object, which is not
        // the same as setting it to an empty string.
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Objects in one block are destroyed in reverse order, so even two guards on the same name
    // would unwind to the first value.
    ~EnvVar()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char *name_;
    bool had_;
    QByteArray old_;
};

// ---- the amount field --------------------------------------------------------

TEST(AmountSyntax, ReadsExactlyTheFloatingPointNumbersOfTheForm)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The accepted form is an optional sign, digits with an optional point, and an optional
    // exponent that needs digits of its own: "1." and "+.5" pass, "1e+" does not. The word for
    // infinity is case-sensitive. A value too small for a double, such as 1e-400, is still a
    // number and reads as zero.
    const struct {
        const char *text;
        std::optional<double> value;
    } cases[] = {
        {"200", 200.0},
        {" 150 ", 150.0},
        {"\t42\n", 42.0},
        {"1e3", 1000.0},
        {"2.5E-1", 0.25},
        {"-5", -5.0},
        {"+.5", 0.5},
        {"1.", 1.0},
        {"Infinity", inf},
        {"-Infinity", -inf},
        {"1e400", inf},  // too large for a double: infinity, which the order refuses
        {"1e-400", 0.0},
        {"150,5", std::nullopt}, // a decimal comma is not a number here
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"+", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"infinity", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1 000", std::nullopt},
        {"--5", std::nullopt},
        {"٣", std::nullopt}, // digits of other scripts are not digits here
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> read = parseAmount(QString::fromUtf8(c.text));
        // Stops this test on a mismatch, because the comparison below dereferences both optionals.
        ASSERT_EQ(read.has_value(), c.value.has_value());
        if (read) {
            EXPECT_EQ(*read, *c.value);
        }
    }
    // Kept out of the table because NaN is not equal to itself, so EXPECT_EQ would fail even on
    // the right result.
    const std::optional<double> nan = parseAmount(u"NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

// The form refuses what cannot be a top-up before anything is sent: only
// digits, whole roubles, from 1 to 1,000,000.
TEST(TopUpAmount, TakesWholeRoublesInRangeAndNothingElse)
{
    // Stricter than parseAmount(): "1e3" and "+5" are numbers there but no top-up here. Leading
    // zeros do not matter, so "007" gives 7 while "000" is zero and falls below the range. The
    // 23-digit entry exceeds what qint64 can hold and must be refused, not wrapped round to some
    // smaller number.
    const struct {
        const char *text;
        std::optional<qint64> value;
    } cases[] = {
        {"200", 200},
        {" 150 ", 150}, // white space around is forgiven
        {"1", 1},
        {"1000000", 1'000'000},
        {"007", 7},
        {"0", std::nullopt}, // nothing to pay
        {"000", std::nullopt},
        {"1000001", std::nullopt},
        {"99999999999999999999999", std::nullopt}, // pasted: no overflow into range
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"12.5", std::nullopt},
        {"12,5", std::nullopt},
        {"1e3", std::nullopt},
        {"1 000", std::nullopt},
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"２００", std::nullopt}, // full-width digits are not ASCII digits
        {"٣", std::nullopt},
        {"200р", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Compares the optionals themselves, so a refusal and a wrong value both show up in the
        // one check.
        EXPECT_EQ(topUpAmount(QString::fromUtf8(c.text)), c.value);
    }
}

// ---- money ------------------------------------------------------------------------

TEST(MoneyText, TwoDecimalsAfterACommaGroupedWithTheRoubleSign)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Groups and the rouble sign are set off by no-break spaces, and the minus is U+2212, not a
    // hyphen. The double nearest to 1.005 lies slightly below it, so rounding the binary value
    // would give 1,00; the expected 1,01 needs rounding of the shortest decimal text. The sign is
    // decided after rounding: -0.004 becomes a plain zero, while -0.005 rounds away from zero to
    // 0,01 and keeps its minus. Values that are not finite show a dash in place of digits.
    const struct {
        double roubles;
        const char *expected;
    } cases[] = {
        {30.0, "30,00\u00A0₽"},
        {39.99, "39,99\u00A0₽"},
        {0.0, "0,00\u00A0₽"},
        {-0.0, "0,00\u00A0₽"},
        {0.5, "0,50\u00A0₽"},
        {1234.5, "1\u00A0234,50\u00A0₽"},
        {1000000.0, "1\u00A0000\u00A0000,00\u00A0₽"},
        {100.0, "100,00\u00A0₽"},
        {-0.96, "\u22120,96\u00A0₽"},
        {-1234567.891, "\u22121\u00A0234\u00A0567,89\u00A0₽"},
        // Rounded as the decimal reads, half away from zero.
        {1.005, "1,01\u00A0₽"},
        {2.675, "2,68\u00A0₽"},
        {0.125, "0,13\u00A0₽"},
        {0.004, "0,00\u00A0₽"},
        {-0.004, "0,00\u00A0₽"}, // no "minus nothing"
        {-0.005, "\u22120,01\u00A0₽"},
        {999.995, "1\u00A0000,00\u00A0₽"}, // the carry runs into a new group
        {9.999, "10,00\u00A0₽"},
        {1e-7, "0,00\u00A0₽"},
        {std::nan(""), "\u2014\u00A0₽"},
        {inf, "\u2014\u00A0₽"},
        {-inf, "\u2014\u00A0₽"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(moneyText(c.roubles), QString::fromUtf8(c.expected));
    }
    // A huge amount still reads as digits in groups, not as an exponent.
    EXPECT_EQ(moneyText(1e21), QString::fromUtf8("1\u00A0000\u00A0000\u00A0000\u00A0000\u00A0000\u00A0000\u00A0000,00\u00A0₽"));
}

// ---- what a failed billing request says ------------------------------------------

class BillingFailure : public ::testing::Test {
protected:
    // The catalogue is loaded before the first test of this suite, because the expected lines are
    // looked up in it too. Loading it per suite keeps a filtered run of one suite working.
    static void SetUpTestSuite() { Catalogue::instance().load(); }
};

TEST_F(BillingFailure, IsARussianLineByWhatWentWrongNeverTheRawAnswer)
{
    const QString url = QStringLiteral("http://127.0.0.1:8787/user/subscribe");
    // Passes the body twice, as raw bytes and as text, so a raw answer is present in the error and
    // could leak into the line if the code used it.
    const auto status = [&url](int code, const char *body) {
        return std::make_exception_ptr(HttpStatusError(code, QByteArray(body), url, QString::fromUtf8(body)));
    };
    // Exception pointers let one table hold errors of unrelated types. The status alone does not
    // settle the line: 402 with "insufficient_funds" has its own text, while 402 with another code
    // or no body falls back to the general one. Likewise 400 names the amount only when the body
    // is an object with that error code; the same word inside an array counts as an ordinary
    // refusal.
    const struct {
        const char *name;
        std::exception_ptr error;
        const char *key;
    } cases[] = {
        {"not enough money to subscribe", status(402, R"({"error":"insufficient_funds","message":"Недостаточно"})"),
         "billingFailure.insufficientFunds"},
        {"plan over", status(402, R"({"error":"subscription_expired"})"), "billingFailure.paymentRequired"},
        {"402 without a body", status(402, ""), "billingFailure.paymentRequired"},
        {"refused sign-in", status(401, R"({"error":"unauthorized"})"), "billingFailure.unauthorized"},
        {"forbidden", status(403, "<html>"), "billingFailure.unauthorized"},
        {"too many", status(429, ""), "billingFailure.tooManyRequests"},
        {"amount refused", status(400, R"({"error":"invalid_amount","message":"x"})"), "billingFailure.invalidAmount"},
        {"other refusal", status(404, R"({"error":"unknown_rate"})"), "billingFailure.refused"},
        {"server failed", status(500, "Internal Server Error"), "billingFailure.serverFailure"},
        {"gateway failed", status(502, R"({"error":"auth_unavailable"})"), "billingFailure.serverFailure"},
        {"a body that is an array", status(400, R"(["invalid_amount"])"), "billingFailure.refused"},
        {"no answer in time", std::make_exception_ptr(TimeoutError(TimeoutKind::Receive, 120, url)),
         "billingFailure.timeout"},
        {"no connection", std::make_exception_ptr(NetworkError(QStringLiteral("Connection refused"))),
         "billingFailure.noConnection"},
        {"odd answer", std::make_exception_ptr(FormatError(QStringLiteral("balance must be a number"))),
         "billingFailure.badAnswer"},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")), "billingFailure.other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Rethrowing and catching by reference keeps the real type of the error, which
            // billingFailureText() needs to tell the cases apart through the base class.
            std::rethrow_exception(c.error);
        } catch (const std::exception &e) {
            const QString line = billingFailureText(e);
            EXPECT_EQ(line, t(QString::fromLatin1(c.key)));
            EXPECT_NE(line, QString::fromLatin1(c.key)); // the catalogue has it
            // The URL and the status are details of the exchange; these two checks catch a line
            // built from the exception's own message.
            EXPECT_FALSE(line.contains(QStringLiteral("HTTP"))) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("127.0.0.1"))) << line.toStdString();
        }
    }
}

TEST_F(BillingFailure, TheTopUpRuleNamesTheRange)
{
    // The bounds are compared in the form moneyText() gives them, so the rule must show them as
    // the rest of the screen does. They are the same limits the topUpAmount() table tests. A "%"
    // left in the line would mean a placeholder that was not filled in.
    const QString rule = topUpAmountRule();
    EXPECT_TRUE(rule.contains(moneyText(1))) << rule.toStdString();
    EXPECT_TRUE(rule.contains(moneyText(1'000'000))) << rule.toStdString();
    EXPECT_FALSE(rule.contains(QStringLiteral("%"))) << rule.toStdString();
}

// ---- which plans the balance can pay ---------------------------------------------

TEST_F(BillingFailure, APlanDearerThanTheBalanceSaysWhyAndHowMuchIsMissing)
{
    // Only the price varies; the other members are there to make a complete plan for fromJson().
    const auto plan = [](double price) {
        return ApiRatePlan::fromJson(Json{{"uid", "p"}, {"name", "n"}, {"price", price}, {"currency", "RUB"},
                                          {"duration", 30}, {"models", Json::object()}});
    };
    // The missing sum is price minus balance, so 490 against -12.5 lacks 502.5. In doubles 490 -
    // 489.99 is not exactly 0.01, but the check compares the texts after moneyText() has rounded
    // them. A known balance of 0 and an unknown one differ: the first blocks the plan at 490, the
    // second does not.
    const struct {
        double price;
        std::optional<double> balance;
        std::optional<double> missing; // none: the plan can be picked
    } cases[] = {
        {490.0, 1000.0, std::nullopt},
        {490.0, 490.0, std::nullopt}, // exactly enough is enough
        {490.0, 489.99, 0.01},
        {490.0, 0.0, 490.0},
        {490.0, -12.5, 502.5}, // a balance below zero owes the difference too
        {490.0, std::nullopt, std::nullopt}, // unknown balance: the back-end judges
        {0.0, 0.0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.price);
        const std::optional<QString> why = unaffordableText(plan(c.price), c.balance);
        // Stops here on a mismatch because c.missing is dereferenced below. The rows that expect a
        // missing sum also have a balance, so that dereference holds too.
        ASSERT_EQ(why.has_value(), c.missing.has_value());
        if (why) {
            // The order of the arguments matters: the missing sum fills the lower-numbered
            // placeholder and the balance the next.
            EXPECT_EQ(*why, t(QStringLiteral("billing.cannotAfford")).arg(moneyText(*c.missing), moneyText(*c.balance)));
        }
    }
}

// ---- the gateway URL ------------------------------------------------------------

TEST(FormEncode, EncodesEachKeyAndValueOnItsOwn)
{
    // A space becomes "+", so a real "+" has to be written as %2B or it would be read back as a
    // space. Other text is encoded byte by byte from its UTF-8 form: "П" is the two bytes D0 9F
    // and gives %D0%9F. Letters, digits and "-._~" stay as they are, and keys follow the same
    // rules as values.
    const struct {
        QString key;
        QString value;
        const char *expected;
    } cases[] = {
        {u"user_email"_qs, u"ivan.petrov+test@example.com"_qs, "user_email=ivan.petrov%2Btest%40example.com"},
        {u"note"_qs, u"Пополнение счета"_qs, "note=%D0%9F%D0%BE%D0%BF%D0%BE%D0%BB%D0%BD%D0%B5%D0%BD%D0%B8%D0%B5+"
                                              "%D1%81%D1%87%D0%B5%D1%82%D0%B0"},
        {u"kept"_qs, u"AZaz09-._~"_qs, "kept=AZaz09-._~"},
        {u"odd"_qs, u"a&b=c/d?e#f%"_qs, "odd=a%26b%3Dc%2Fd%3Fe%23f%25"},
        {u"user_email"_qs, QString(), "user_email"}, // an empty value stands alone, without "="
        {u"ключ"_qs, u"x"_qs, "%D0%BA%D0%BB%D1%8E%D1%87=x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formEncode({{c.key, c.value}}), QByteArray(c.expected));
    }
    // A pair with an empty value in the middle still gets its separators on both sides.
    EXPECT_EQ(formEncode({{u"a"_qs, u"1"_qs}, {u"b"_qs, QString()}, {u"c"_qs, u"3"_qs}}), QByteArray("a=1&b&c=3"));
}

// Makes an order with a fixed uid, which the expected URLs repeat as pay_for, so only the e-mail
// and the amount differ between cases.
ApiPayOrder order(const char *email, double amount)
{
    return ApiPayOrder::fromJson(
        Json{{"uid", "ord-7f3a"}, {"user_email", email}, {"amount", amount}, {"sign", nullptr}});
}

TEST(PaymentUrl, CarriesTheSevenParametersOfTheBackEndsOrderInOrder)
{
    // The whole encoded URL is compared, so the order of the parameters counts as well as their
    // values. The amount appears twice, in price and inside the note, and must read the same in
    // both. In the last row the scheme changes from http to https while port 8443 stays, the
    // trailing slash does not double, and the "/" in the form name becomes %2F.
    const struct {
        const char *email;
        double amount;
        const char *gateway;
        const char *form;
        const char *expected;
    } cases[] = {
        {"ivan@example.com", 250.0, "https://secure.gateway.example", "vesk_shop",
         "https://secure.gateway.example/pay/vesk_shop?price_final=true&user_email=ivan%40example.com&pay_mode=fix"
         "&pay_for=ord-7f3a&price=250.0&currency=RUB&note=%D0%9F%D0%BE%D0%BF%D0%BE%D0%BB%D0%BD%D0%B5%D0%BD%D0%B8%D0%B5"
         "+%D1%81%D1%87%D0%B5%D1%82%D0%B0+Lirna+%D0%BD%D0%B0+250.0+%D1%80%D1%83%D0%B1"},
        // No e-mail: the key alone. A whole-number amount keeps its ".0", a
        // fraction its digits, in the price and in the note alike.
        {"", 12.5, "https://127.0.0.1:8832", "vesk_local",
         "https://127.0.0.1:8832/pay/vesk_local?price_final=true&user_email&pay_mode=fix&pay_for=ord-7f3a&price=12.5"
         "&currency=RUB&note=%D0%9F%D0%BE%D0%BF%D0%BE%D0%BB%D0%BD%D0%B5%D0%BD%D0%B8%D0%B5+%D1%81%D1%87%D0%B5%D1%82"
         "%D0%B0+Lirna+%D0%BD%D0%B0+12.5+%D1%80%D1%83%D0%B1"},
        // Payment goes over https whatever the setting says; a form name
        // stays one path segment.
        {"a b@c.d", 200.0, "http://gateway.example:8443/", "shop/x",
         "https://gateway.example:8443/pay/shop%2Fx?price_final=true&user_email=a+b%40c.d&pay_mode=fix"
         "&pay_for=ord-7f3a&price=200.0&currency=RUB&note=%D0%9F%D0%BE%D0%BF%D0%BE%D0%BB%D0%BD%D0%B5%D0%BD%D0%B8"
         "%D0%B5+%D1%81%D1%87%D0%B5%D1%82%D0%B0+Lirna+%D0%BD%D0%B0+200.0+%D1%80%D1%83%D0%B1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        const QUrl url = paymentUrl(order(c.email, c.amount), QString::fromUtf8(c.gateway), QString::fromUtf8(c.form));
        EXPECT_TRUE(url.isValid());
        // toEncoded() gives the bytes that would go on the wire; a display form of the URL may
        // decode some escapes and hide a difference.
        EXPECT_EQ(url.toEncoded(), QByteArray(c.expected));
    }
}

// A gateway that is not set up is said to be so; no half-made URL reaches the
// browser.
TEST(PaymentUrl, RefusesGatewaySettingsThatNameNoPaymentPage)
{
    // Besides empty and blank settings, the table has addresses that parse well but carry
    // something a bare https origin has no place for: another scheme, a path, a query or a user
    // name. The last column is the setting to blame; the form name is tried with a gateway that is
    // good, so the error can only be about the form.
    const struct {
        const char *gateway;
        const char *form;
        const char *setting;
    } cases[] = {
        {"", "vesk_shop", "paymentGatewayUrl"},
        {"   ", "vesk_shop", "paymentGatewayUrl"},
        {"https://", "vesk_shop", "paymentGatewayUrl"},
        {"ftp://files.example", "vesk_shop", "paymentGatewayUrl"},
        {"mailto:pay@example.com", "vesk_shop", "paymentGatewayUrl"},
        {"https://gateway.example/shop", "vesk_shop", "paymentGatewayUrl"}, // a path of its own would be lost
        {"https://gateway.example?x=1", "vesk_shop", "paymentGatewayUrl"},
        {"https://evil.example@gateway.example", "vesk_shop", "paymentGatewayUrl"},
        {"https://gateway.example", "", "paymentForm"},
        {"https://gateway.example", " ", "paymentForm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.gateway) + " | " + c.form);
        try {
            paymentUrl(order("ivan@example.com", 200.0), QString::fromUtf8(c.gateway), QString::fromUtf8(c.form));
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler below and fails the test as well.
            ADD_FAILURE() << "a URL was made";
        } catch (const ConfigError &e) {
            // Checks the setting both as a field and in the message, so a caller can act on the
            // one and a reader understands the other.
            EXPECT_EQ(e.setting(), QString::fromLatin1(c.setting));
            EXPECT_TRUE(e.text().startsWith(u"Payment gateway not set up: "_qs + QString::fromLatin1(c.setting))) << e.what();
        }
    }
    // A bare host name is a web site; the payment still goes over https.
    EXPECT_TRUE(paymentUrl(order("ivan@example.com", 200.0), u"gateway.example"_qs, u"vesk_shop"_qs)
                    .toEncoded()
                    .startsWith("https://gateway.example/pay/vesk_shop?price_final=true&"));
}

// ---- texts of the screens ----------------------------------------------------------

TEST(PriceText, IsPriceCurrencyAndDays)
{
    const auto plan = [](double price, const char *currency, qint64 days) {
        return ApiRatePlan::fromJson(Json{{"uid", "p"}, {"name", "n"}, {"price", price}, {"currency", currency},
                                          {"duration", days}, {"models", Json::object()}});
    };
    // The price keeps the ".0" of a whole number and uses a decimal point, unlike moneyText(), and
    // the currency is the plan's own code instead of a sign.
    EXPECT_EQ(ratePriceText(plan(990.0, "RUB", 30)), u"990.0 RUB за 30 дней"_qs);
    EXPECT_EQ(ratePriceText(plan(12.5, "EUR", 7)), u"12.5 EUR за 7 дней"_qs);
    EXPECT_EQ(ratePriceText(plan(0.0, "RUB", 365)), u"0.0 RUB за 365 дней"_qs);
}

TEST(DateText, FollowsTheConventionsOfTheLocale)
{
    // Day 1 and month 5 differ and are both below ten, so the result shows the order of the parts
    // as well as whether they are padded with zeros.
    const QDate may1(2024, 5, 1);
    const struct {
        const char *locale;
        const char *expected;
    } cases[] = {
        {"ru_RU", "01.05.2024"},
        {"ru_RU.UTF-8", "01.05.2024"},
        {"en_US", "5/1/2024"},
        {"en_US.UTF-8@euro", "5/1/2024"},
        {"de_DE", "1.5.2024"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        // The encoding and the modifier after the locale name must not matter: "en_US.UTF-8@euro"
        // gives the same date as plain "en_US".
        EXPECT_EQ(dateText(may1, QString::fromLatin1(c.locale)), QString::fromUtf8(c.expected));
    }
}

TEST(DateText, UsesTheSystemsLocaleNotTheProcessDefault)
{
    // The interface is Russian; dates are not, unless the system is.
    const QLocale before;
    // With the default set to Russian, code that took QLocale() by mistake would give 01.05.2024
    // in the first block, where 5/1/2024 is expected.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    {
        // LC_ALL outranks the other two, so a value inherited from the shell has to go before
        // LC_TIME can be tested against LANG. The two that are set disagree on purpose: the
        // English result can only come from LC_TIME.
        const EnvVar all("LC_ALL", nullptr);
        const EnvVar time("LC_TIME", "en_US.UTF-8");
        const EnvVar lang("LANG", "ru_RU.UTF-8");
        EXPECT_EQ(systemDateLocale(), u"en_US"_qs);
        EXPECT_EQ(dateText(QDate(2024, 5, 1)), u"5/1/2024"_qs);
    }
    {
        // Now LC_ALL and LC_TIME disagree, and the Russian form shows that LC_ALL wins.
        const EnvVar all("LC_ALL", "ru_RU.UTF-8");
        const EnvVar time("LC_TIME", "en_US.UTF-8");
        EXPECT_EQ(dateText(QDate(2024, 5, 1)), u"01.05.2024"_qs);
    }
    {
        // With both stronger variables removed, LANG is what remains to decide.
        const EnvVar all("LC_ALL", nullptr);
        const EnvVar time("LC_TIME", nullptr);
        const EnvVar lang("LANG", "en_US.UTF-8");
        EXPECT_EQ(dateText(QDate(2024, 5, 1)), u"5/1/2024"_qs);
    }
    // The default locale is shared by the whole process, so it is put back for the tests that
    // follow.
    QLocale::setDefault(before);
}

TEST(DateText, ShowsAZonedExpiryAsItsUtcDateAndAPlainOneAsItsLocalDate)
{
    // The test runs in Asia/Tokyo (UTC+9), where 23:30 UTC is already the next day.
    ASSERT_EQ(qgetenv("TZ"), QByteArray("Asia/Tokyo"));
    // 23:30Z on 1 May is 08:30 on 2 May in Tokyo, so the expected 1 May can only be the UTC date.
    // 00:30+03:00 is 21:30 UTC on the day before, hence 30 April. The bare date works the other
    // way round: local midnight on 1 May is 15:00 UTC on 30 April, so the expected 1 May has to be
    // the local date.
    const struct {
        const char *expireAt;
        const char *ru;
        const char *en;
    } cases[] = {
        {"2024-05-01T23:30:00Z", "01.05.2024", "5/1/2024"},
        {"2024-05-01T00:30:00+03:00", "30.04.2024", "4/30/2024"},
        {"2024-05-01T23:30:00", "01.05.2024", "5/1/2024"},
        {"2024-05-01", "01.05.2024", "5/1/2024"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expireAt);
        const DateTimeUs expiry = iso8601::parseStrict(QString::fromLatin1(c.expireAt));
        EXPECT_EQ(dateText(expiry, u"ru_RU"_qs), QString::fromUtf8(c.ru));
        EXPECT_EQ(dateText(expiry, u"en_US"_qs), QString::fromUtf8(c.en));
    }
}

// ---- rows of the transactions list --------------------------------------------------

class TransactionRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Catalogue::instance().load(); }
};

TEST_F(TransactionRows, ShowTheAmountTheBackEndsDateAndTheCataloguesType)
{
    // The date is shown just as it was sent, without parsing, so even "вчера" passes through. A
    // type unknown to the catalogue appears as its own key. A missing member and an explicit null
    // both read "null", and numbers and booleans appear in their JSON form.
    const struct {
        Json row;
        const char *amount;
        const char *detail;
    } cases[] = {
        {Json{{"amount", 200.0}, {"created_at", "2024-05-01T10:00:00.000Z"}, {"type", "top_up"}}, "200.0",
         "2024-05-01T10:00:00.000Z, Пополнение баланса"},
        {Json{{"amount", -0.5}, {"created_at", "вчера"}, {"type", "no_such_key"}}, "-0.5", "вчера, no_such_key"},
        {Json{{"amount", 1e21}, {"type", "refund"}}, "1e+21", "null, Возврат средств"},
        {Json{{"amount", 3.0}, {"created_at", nullptr}, {"type", nullptr}}, "3.0", "null, null"},
        {Json{{"amount", 3.0}, {"created_at", 1714557600}, {"type", true}}, "3.0", "1714557600, true"},
        {Json{{"amount", 3.0}, {"created_at", 2.5}, {"type", false}}, "3.0", "2.5, false"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row.dump());
        const TransactionTexts texts = transactionTexts(c.row);
        EXPECT_EQ(texts.amount, QString::fromUtf8(c.amount));
        EXPECT_EQ(texts.detail, QString::fromUtf8(c.detail));
    }
}

// A chat reply's row names the model and the tokens when the back-end sends
// them; each member is optional and one of the wrong type is left out.
TEST_F(TransactionRows, AChatUsageRowShowsItsModelAndTokensWhenSent)
{
    // Rows six and seven hold members that are present but unusable: a number as the model, a
    // string or a fraction as a count, a negative count, a blank name, and 2^64 - 1, which does
    // not fit a signed 64-bit integer. Each is dropped without making the row fail.
    const Json fixture = Json::parse(R"([
        {"amount": -1.02, "created_at": "2026-12-01T10:00:00.000Z", "type": "chat_usage",
         "model": "gpt-4o", "input_tokens": 6756, "output_tokens": 120},
        {"amount": -0.3, "created_at": "d", "type": "chat_usage", "model": "gpt-3.5-turbo"},
        {"amount": -0.3, "created_at": "d", "type": "chat_usage", "input_tokens": 10},
        {"amount": -0.3, "created_at": "d", "type": "chat_usage", "output_tokens": 0},
        {"amount": -0.3, "created_at": "d", "type": "chat_usage"},
        {"amount": -0.3, "created_at": "d", "type": "chat_usage", "model": 7, "input_tokens": "10",
         "output_tokens": -4},
        {"amount": -0.3, "created_at": "d", "type": "chat_usage", "model": "  ", "input_tokens": 1.5,
         "output_tokens": 18446744073709551615},
        {"amount": 200.0, "created_at": "d", "type": "top_up", "model": null}
    ])");
    // One entry per fixture row, in the same order. The middle dot appears only between a model
    // and its tokens, counts are grouped with a no-break space, and a count of 0 is still shown
    // because it was sent.
    const char *usage[] = {
        "gpt-4o · токены: 6\u00A0756 на входе, 120 на выходе",
        "gpt-3.5-turbo",
        "токены: 10 на входе",
        "токены: 0 на выходе",
        "",
        "",
        "",
        "",
    };
    // The loop indexes the array by the fixture's size, so a row added on one side only must stop
    // the test before it reads past the end.
    ASSERT_EQ(fixture.size(), std::size(usage));
    for (std::size_t i = 0; i < fixture.size(); ++i) {
        SCOPED_TRACE(fixture[i].dump());
        const TransactionTexts texts = transactionTexts(fixture[i]);
        EXPECT_EQ(texts.usage, QString::fromUtf8(usage[i]));
        // Builds the first part of the detail from the row itself, so the check below concerns
        // only how the usage is joined to it.
        const QString base = jsonTextForm(&fixture[i]["created_at"]) + QStringLiteral(", ") +
                             t(QString::fromStdString(fixture[i]["type"].get<std::string>()));
        // Without usage the detail must end after the type, with no separator left hanging.
        EXPECT_EQ(texts.detail, texts.usage.isEmpty() ? base : base + QStringLiteral(" · ") + texts.usage);
    }
    // A model name from the network is cut to a line's worth.
    const TransactionTexts longName =
        transactionTexts(Json{{"amount", -1.0}, {"type", "chat_usage"}, {"model", std::string(5000, 'm')}});
    // 5000 characters come in and exactly 64 are kept, with no mark for the cut.
    EXPECT_EQ(longName.usage, QString(64, QLatin1Char('m')));
}

TEST_F(TransactionRows, ARowWithoutAFloatingAmountCannotBeShown)
{
    // The first row has the right value in the wrong JSON type: 200 is stored as an integer, not
    // as the floating-point number 200.0. The others lack the amount or give it as a string or
    // null.
    for (const Json &row : {Json{{"amount", 200}, {"type", "top_up"}}, Json{{"type", "top_up"}},
                            Json{{"amount", "200.0"}}, Json{{"amount", nullptr}}}) {
        SCOPED_TRACE(row.dump());
        EXPECT_THROW(transactionTexts(row), FormatError);
    }
}

} // namespace
} // namespace vesk
