#pragma once
// The field in which the person writes a prompt: several lines, growing with
// its text up to its box and scrolling after that. Enter starts a new line;
// only the send control sends. The text lives in a document the chat screen
// owns, so a field made anew shows what was typed before.

#include <QWidget>

#include <functional>

class QTextDocument;
class QTextEdit;
class QToolButton;

namespace vesk {

class VeskPromtField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxBoxHeight = 300;
    static constexpr int kRadius = 16;

    VeskPromtField(QTextDocument *controller, std::function<void()> onSend, QWidget *parent = nullptr);

    QTextEdit *edit() const { return edit_; }
    QToolButton *sendButton() const { return send_; }
    // The outlined box around the field (at most kMaxBoxHeight high).
    QWidget *box() const { return box_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fitHeight_();

    QTextEdit *edit_;
    QToolButton *send_;
    QWidget *box_;
    std::function<void()> onSend_;
};

} // namespace vesk
