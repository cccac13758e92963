#pragma once
// Texts that several billing views make the same way.

#include <QString>

#include <nlohmann/json.hpp>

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
// error's text.
QString billingErrorText(const QString &printed);

// A card of the billing views holds exactly the inner space its layout
// gives: the card's own padding would add to it (and pinch the five columns
// of a rate table on a narrow window). Only the shadow's room stays.
void billingCard(Card *card);

// A billing tab's content: `column` in a frameless area that scrolls it
// vertically only (a rate table scrolls sideways on its own).
QWidget *billingScrollColumn(QWidget *column);

// The back-end client of the nearest VeskApiData above view; when there is
// none, shownIn shows the failure and the answer is nullptr.
VeskApi *billingApi(const QWidget *view, AsyncView *shownIn);

// The text form of a raw JSON value: a string unchanged, a number as digits
// (a floating one as a number text), true/false, and null for JSON null or
// an absent value; objects and arrays as compact JSON.
QString jsonTextForm(const nlohmann::ordered_json *value);

// The two lines of a transaction row. Throws FormatError when "amount" is
// absent or not a floating number: that row cannot be shown.
struct TransactionTexts {
    QString amount;
    QString detail; // "created_at" as sent, ", ", the catalogue's text for "type"
};
TransactionTexts transactionTexts(const nlohmann::ordered_json &row);

} // namespace vesk
