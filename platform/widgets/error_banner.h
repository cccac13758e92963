#pragma once
// A banner that says what went wrong, above a form: the error's text,
// selectable, on the error colour, with a text button ("dismiss") in the
// colour of text on it. The caller gives both their fonts.

#include <QAbstractButton>
#include <QWidget>

class QLabel;

namespace vesk {

// A text button in the colour of text on the error colour.
class OnErrorButton : public QAbstractButton {
    Q_OBJECT
public:
    OnErrorButton(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class ErrorBanner : public QWidget {
    Q_OBJECT
public:
    // Takes text and dismiss into its row.
    ErrorBanner(QLabel *text, QAbstractButton *dismiss, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vesk
