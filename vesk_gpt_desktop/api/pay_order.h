#pragma once
// A payment order the back-end has just created.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk {

// Plain value holder filled only by fromJson; a default-constructed order has empty texts and a
// zero amount.
class ApiPayOrder {
public:
    ApiPayOrder() = default;
    static ApiPayOrder fromJson(const nlohmann::ordered_json &json);

    const QString &uid() const { return uid_; }
    const QString &userEmail() const { return userEmail_; }
    double amount() const { return amount_; }
    const std::optional<QString> &sign() const { return sign_; }

private:
    QString uid_;
    QString userEmail_;
    double amount_ = 0;
    // Empty when the answer had no "sign" or a null one, so test it before use.
    std::optional<QString> sign_;
};

} // namespace vesk
