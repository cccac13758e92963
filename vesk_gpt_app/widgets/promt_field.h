#pragma once
// The field in which the person writes a prompt: several lines, growing with
// its text up to its box and scrolling after that. Enter starts a new line;
// the send control and Ctrl+Enter send, the key only once an input method has
// finished composing. The text lives in a document the chat screen owns, so a
// field made anew shows what was typed before.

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

    // Whether an input method is composing text in the field (a pre-edit
    // string is open): such text is not the person's yet.
    bool isComposing() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitHeight_();

    QTextEdit *edit_;
    QToolButton *send_;
    QWidget *box_;
    std::function<void()> onSend_;
};

} // namespace vesk
