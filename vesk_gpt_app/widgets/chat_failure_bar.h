#pragma once
// The line under the conversation that says, in plain words, why the last
// request failed, with the control that helps: "repeat" always, and "go to
// billing" when the service refused for money. It stays until the next send
// clears it; it sends and navigates nothing itself, it only asks.

#include "vesk_gpt_app/models/chat_failure.h"

#include <QFrame>

#include <optional>

class QLabel;
class QPushButton;

namespace vesk {

class VeskChatFailureBar : public QFrame {
    Q_OBJECT
public:
    // As the prompt field's side space, so the block lines up with its box.
    static constexpr int kInset = 5;

    explicit VeskChatFailureBar(QWidget *parent = nullptr);

    // Shows the failure's line and its controls.
    void showFailure(const ChatFailure &failure);
    // Hides the bar until the next failure.
    void clear();
    const std::optional<ChatFailure> &failure() const { return failure_; }

    QLabel *line() const { return line_; }
    QPushButton *repeatButton() const { return repeat_; }
    QPushButton *billingButton() const { return billing_; }

protected:
    void paintEvent(QPaintEvent *event) override;

Q_SIGNALS:
    void repeatRequested();
    void billingRequested();

private:
    std::optional<ChatFailure> failure_;
    QLabel *line_;
    QPushButton *repeat_;
    QPushButton *billing_;
};

} // namespace vesk
