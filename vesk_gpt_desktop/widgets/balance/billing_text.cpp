/*
 * Turns billing data, errors and typed input into the strings the billing views show, and sets up
 * a few widgets they share. Failures take two routes: billingFailureText picks a catalogue line
 * from the exception's type, the HTTP status and the back-end's code, while billingApi hands the
 * printed error to the view itself. transactionTexts reads one raw JSON row, uses jsonTextForm for
 * fields shown as sent, and throws when the amount is unusable. No function keeps state between
 * calls.
 */
#include "vesk_gpt_desktop/widgets/balance/billing_text.h"

#include "platform/core/errors.h"
#include "platform/core/json_bounds.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/async_view.h"
#include "platform/widgets/card.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_desktop/api/rate_plan.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QFrame>
#include <QLabel>
#include <cstdint>
#include <QLocale>
#include <QStringList>
#include <QScrollArea>

namespace vesk {

using Json = nlohmann::ordered_json;

QString ratePriceText(const ApiRatePlan &plan)
{
    return numberText(plan.price()) + QLatin1Char(' ') + plan.currency() + QStringLiteral(" за ") +
           QString::number(plan.duration()) + QStringLiteral(" дней");
}

QString billingErrorText(const QString &printed) { return QStringLiteral("Billing Error: ") + printed; }

namespace {

// The back-end's own error code ({"error": "insufficient_funds", ...}), when
// the body is a small JSON object that has one.
std::string errorCodeOf(const HttpStatusError &error)
{
    const QByteArray &body = error.body();
    const auto json = jsonbounds::tryParse(std::string_view(body.constData(), std::size_t(body.size())));
    // A body that does not parse, is no object or has no string under "error" gives an empty code.
    // That matches none of the known codes, so the status alone decides the line.
    if (!json || !json->is_object())
        return {};
    const auto code = json->find("error");
    return code != json->end() && code->is_string() ? code->get<std::string>() : std::string();
}

} // namespace

QString billingFailureText(const std::exception &error)
{
    const auto line = [](const char *key) { return t(QStringLiteral("billingFailure.") + QLatin1String(key)); };
    // The order of the checks is the priority. Status 402, 401, 403 and 429 win over the body's
    // code; "invalid_amount" wins over the remaining statuses, so a 500 carrying it still speaks
    // of the amount. A plain 404 falls through to "refused".
    if (const auto *status = dynamic_cast<const HttpStatusError *>(&error)) {
        const int code = status->status();
        const std::string kind = errorCodeOf(*status);
        if (code == 402)
            return line(kind == "insufficient_funds" ? "insufficientFunds" : "paymentRequired");
        if (code == 401 || code == 403)
            return line("unauthorized");
        if (code == 429)
            return line("tooManyRequests");
        if (kind == "invalid_amount")
            return line("invalidAmount");
        if (code >= 500)
            return line("serverFailure");
        return line("refused");
    }
    // Tested before NetworkError, so an error that is both reads as a timeout.
    if (dynamic_cast<const TimeoutError *>(&error))
        return line("timeout");
    if (dynamic_cast<const NetworkError *>(&error))
        return line("noConnection");
    if (dynamic_cast<const FormatError *>(&error))
        return line("badAnswer");
    return line("other");
}

std::optional<qint64> topUpAmount(QStringView text)
{
    const QStringView digits = text.trimmed();
    // More digits than the largest amount has cannot be in range; the bound
    // also keeps the sum below from overflowing whatever was pasted.
    if (digits.isEmpty() || digits.size() > 12)
        return std::nullopt;
    qint64 value = 0;
    // Comparing with '0' and '9' instead of asking for any Unicode digit keeps other scripts'
    // digits out, along with signs, points and inner spaces. "42" goes 0, 4, 42; "007" gives 7;
    // "0" passes the loop and is refused by the range below.
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < kMinTopUp || value > kMaxTopUp)
        return std::nullopt;
    return value;
}

QString topUpAmountRule()
{
    // Both values go into one arg call, which fills %1 and %2 in a single pass; the catalogue text
    // needs both places.
    return t(QStringLiteral("pay.amountRule")).arg(moneyText(double(kMinTopUp)), moneyText(double(kMaxTopUp)));
}

void billingCard(Card *card)
{
    constexpr int shadow = Card::kShadowMargin;
    card->setContentsMargins(shadow, shadow, shadow, shadow);
}

QWidget *billingScrollColumn(QWidget *column)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the area's width, so its lines wrap there; with the horizontal bar off,
    // nothing could scroll to a part that stuck out. The area takes ownership of the column.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(column);
    return scroll;
}

QLabel *billingLine(const QString &text, TextStyle style, std::optional<ColorRole> color)
{
    auto *line = new QLabel(text);
    // A label otherwise guesses whether its text is rich text; this shows angle brackets as they
    // are.
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTextStyle(line, style);
    if (color)
        setTextColor(line, *color);
    return line;
}

VeskApi *billingApi(const QWidget *view, AsyncView *shownIn)
{
    // The search goes through the widgets above view, so view has to be in its place in the tree
    // by now. The caller must check for nullptr and only borrows the client.
    try {
        return &VeskApiData::of(view).api();
    } catch (const std::exception &e) {
        shownIn->fail(printedForm(e));
        return nullptr;
    }
}

QString jsonTextForm(const Json *value)
{
    if (!value || value->is_null())
        return QStringLiteral("null");
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    if (value->is_boolean())
        return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value->is_number_float())
        return numberText(value->get<double>());
    // dump writes the exact digits, where a detour through double would round whole numbers above
    // 2^53.
    if (value->is_number_integer() || value->is_number_unsigned())
        return QString::fromStdString(value->dump());
    // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
    // default handler would throw.
    return QString::fromStdString(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

TransactionTexts transactionTexts(const Json &row)
{
    // find on a row that is no object gives end(), so such a row has no members and ends in the
    // FormatError below.
    const auto member = [&row](const char *key) -> const Json * {
        const auto it = row.find(key);
        return it == row.end() ? nullptr : &*it;
    };
    const Json *amount = member("amount");
    // JSON 5 is parsed as an integer and refused, while 5.0 passes. The check comes before any
    // text is made.
    if (!amount || !amount->is_number_float())
        throw FormatError(QStringLiteral("amount must be a floating number, found %1").arg(jsonTextForm(amount)));
    TransactionTexts texts{numberText(amount->get<double>()),
                           jsonTextForm(member("created_at")) + QStringLiteral(", ") + t(jsonTextForm(member("type"))),
                           {}};

    // What a chat reply was charged for, when the back-end says so. Only
    // values of the expected type count; a long model name is cut, as it
    // comes from the network.
    constexpr qsizetype kMaxModelName = 64;
    QStringList usage;
    if (const Json *model = member("model"); model && model->is_string()) {
        // Cutting comes before simplifying, so the work is bounded too; a name of nothing but
        // white space ends up empty and is skipped.
        const QString name = QString::fromStdString(model->get<std::string>()).left(kMaxModelName).simplified();
        if (!name.isEmpty())
            usage << name;
    }
    const auto tokens = [&member](const char *key) -> std::optional<qint64> {
        // A count no reply could reach is no count.
        constexpr std::uint64_t kMaxTokens = 1'000'000'000'000ULL;
        const Json *value = member(key);
        // The parser stores whole numbers without a minus sign as unsigned. is_number_integer is
        // true for those as well, so the signed branch excludes them; it takes values stored as
        // signed and refuses negative ones. A count of 0 is kept.
        if (value && value->is_number_unsigned() && value->get<std::uint64_t>() <= kMaxTokens)
            return qint64(value->get<std::uint64_t>());
        if (value && value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() >= 0 &&
            std::uint64_t(value->get<std::int64_t>()) <= kMaxTokens)
            return qint64(value->get<std::int64_t>());
        return std::nullopt;
    };
    const std::optional<qint64> in = tokens("input_tokens");
    const std::optional<qint64> out = tokens("output_tokens");
    // A fixed locale groups digits the same way whatever the system's language: 6756 becomes "6
    // 756".
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    if (in && out)
        usage << t(QStringLiteral("billing.tokensInOut")).arg(russian.toString(*in), russian.toString(*out));
    else if (in)
        usage << t(QStringLiteral("billing.tokensIn")).arg(russian.toString(*in));
    else if (out)
        usage << t(QStringLiteral("billing.tokensOut")).arg(russian.toString(*out));
    // usage holds the model and the token text in that order, whichever exist. The joined text is
    // stored alone and also added to detail, so a view showing both would repeat it.
    if (!usage.isEmpty()) {
        texts.usage = usage.join(QStringLiteral(" · "));
        texts.detail += QStringLiteral(" · ") + texts.usage;
    }
    return texts;
}

} // namespace vesk
