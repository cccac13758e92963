#pragma once
// What stands in place of the conversation while it is empty: a greeting in
// a rounded frame, only as high as its text needs.

#include <QWidget>

class QLabel;

namespace vesk {

class VeskChatWelcomeMessage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 10;

    explicit VeskChatWelcomeMessage(const QString &text, QWidget *parent = nullptr);

    QString text() const;
    QWidget *frame() const { return frame_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeFrame_();

    QWidget *frame_;
    QLabel *data_;
};

} // namespace vesk
