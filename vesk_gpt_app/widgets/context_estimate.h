#pragma once
// The line near the prompt field that says what the next request will carry
// and roughly cost: the tokens of the in-context messages plus the prompt
// being typed (token_estimate.h says how they are counted), priced at the
// chosen model's input price. When that is large it offers a new
// conversation, or to leave the older messages out of context.

#include "vesk_gpt_app/models/token_estimate.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QTextDocument;

namespace vesk {

class ChatSession;

class VeskContextEstimate : public QWidget {
    Q_OBJECT
public:
    // Over this many tokens a request counts as large.
    static constexpr qint64 kLargeTokens = 4000;
    // A request that costs more than this share of the balance counts as large.
    static constexpr double kLargeBalanceShare = 0.1;
    // "Leave older messages out" keeps this many of the latest in context:
    // the last two turns.
    static constexpr qsizetype kKeptMessages = 4;

    explicit VeskContextEstimate(QWidget *parent = nullptr);

    // The conversation whose context is counted, and the document the person
    // types the prompt into; either may be null.
    void setSession(ChatSession *session);
    void setPrompt(QTextDocument *prompt);
    // The chosen model's name and input price (roubles per 1,000 tokens) and
    // the balance; none where they are not known.
    void setPricing(const QString &modelName, std::optional<double> inPrice, std::optional<double> balance);

    qint64 contextTokens() const { return context_.tokens(); }
    qint64 promptTokens() const { return promptTokens_; }
    // What the next request sends, in tokens.
    qint64 tokens() const { return context_.tokens() + promptTokens_; }
    // Its price at the input price, when that is known.
    std::optional<double> price() const;
    bool isLarge() const;

    QLabel *line() const { return line_; }
    QPushButton *newConversationButton() const { return newConversation_; }
    QPushButton *leaveOlderOutButton() const { return leaveOlderOut_; }

    // Flips every in-context message but the last kKeptMessages out of context.
    void leaveOlderOut();

Q_SIGNALS:
    void newConversationRequested();

private:
    void onPromptChanged_();
    void refresh_();

    ContextTokens context_;
    QPointer<QTextDocument> prompt_;
    qint64 promptTokens_ = 0;
    QString modelName_;
    std::optional<double> inPrice_;
    std::optional<double> balance_;

    QLabel *line_;
    QPushButton *newConversation_;
    QPushButton *leaveOlderOut_;
};

// "1 токен", "3 токена", "1 240 токенов": a count of tokens in words.
QString tokensText(qint64 tokens);

} // namespace vesk
