#pragma once
// One model of a rate plan with its prices.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk {

class ApiGptModel {
public:
    ApiGptModel() = default;
    // Fails with FormatError on a missing key or a value of the wrong JSON type.
    static ApiGptModel fromJson(const nlohmann::ordered_json &json);

    const QString &uid() const { return uid_; }
    const QString &gptUid() const { return gptUid_; }
    const QString &name() const { return name_; }
    double inPrice() const { return inPrice_; }
    double outPrice() const { return outPrice_; }
    qint64 maxTokens() const { return maxTokens_; }
    const std::optional<QString> &comment() const { return comment_; }

private:
    QString uid_;
    QString gptUid_;
    QString name_;
    double inPrice_ = 0;
    double outPrice_ = 0;
    qint64 maxTokens_ = 0;
    std::optional<QString> comment_;
};

} // namespace vesk
