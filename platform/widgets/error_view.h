#pragma once
// Shown in place of content that could not be produced: an error icon over
// the error's text. The text is selectable so that it can be copied into a
// report.

#include <QWidget>

class QLabel;

namespace vesk {

class ErrorView : public QWidget {
    Q_OBJECT
public:
    explicit ErrorView(const QString &text = {}, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    QLabel *label() const { return label_; }

private:
    QLabel *icon_;
    QLabel *label_;
};

} // namespace vesk
