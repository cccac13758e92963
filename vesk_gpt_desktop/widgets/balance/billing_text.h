#pragma once
// Texts that several billing views make the same way.

#include "platform/widgets/style.h"

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

class QLabel;
class QWidget;

namespace vesk {

class ApiRatePlan;
class AsyncView;
class Card;
class VeskApi;

// "990.0 RUB за 30 дней": the price as a number text, the plan's currency,
// and the period in days.
QString ratePriceText(const ApiRatePlan &plan);

// What a failed request of a billing view shows: "Billing Error: " and the
// error's text. Kept for the log; the person reads billingFailureText.
QString billingErrorText(const QString &printed);

// A failed billing request as one Russian line that says what to do: no
// connection, no answer in time, sign in again, not enough money, a refused
// amount, the service failing. The raw answer never reaches the screen: it
// may quote a URL and a body written for developers.
QString billingFailureText(const std::exception &error);

// The top-up amount as the form takes it: ASCII digits only (white space
// around is forgiven), a whole number of roubles from kMinTopUp to
// kMaxTopUp. Anything else is refused before a request is made, so an
// amount of 0 never becomes an order.
inline constexpr qint64 kMinTopUp = 1;
inline constexpr qint64 kMaxTopUp = 1'000'000;
std::optional<qint64> topUpAmount(QStringView text);
// The form's line for a refused amount, with the allowed range.
QString topUpAmountRule();

// A card of the billing views holds exactly the inner space its layout
// gives: the card's own padding would add to it (and pinch the five columns
// of a rate table on a narrow window). Only the shadow's room stays.
void billingCard(Card *card);

// A billing tab's content: `column` in a frameless area that scrolls it
// vertically only (a rate table scrolls sideways on its own).
QWidget *billingScrollColumn(QWidget *column);

// A line of a billing dialog that wraps at the dialog's width instead of
// being cut, and can be selected and copied; in a role's colour if given.
QLabel *billingLine(const QString &text, TextStyle style, std::optional<ColorRole> color = std::nullopt);

// The back-end client of the nearest VeskApiData above view; when there is
// none, shownIn shows the failure and the answer is nullptr.
VeskApi *billingApi(const QWidget *view, AsyncView *shownIn);

// The text form of a raw JSON value: a string unchanged, a number as digits
// (a floating one as a number text), true/false, and null for JSON null or
// an absent value; objects and arrays as compact JSON.
QString jsonTextForm(const nlohmann::ordered_json *value);

// The two lines of a transaction row. Throws FormatError when "amount" is
// absent or not a floating number: that row cannot be shown.
// A row of type chat usage may name the model ("model", its wire name) and
// the tokens it was charged for ("input_tokens", "output_tokens"); each is
// optional, and one of the wrong type is left out rather than failing the row.
struct TransactionTexts {
    QString amount;
    QString detail; // "created_at" as sent, ", ", the catalogue's text for "type"
    QString usage;  // "gpt-4o · токены: 6 756 на входе, 120 на выходе", or empty
};
TransactionTexts transactionTexts(const nlohmann::ordered_json &row);

} // namespace vesk
