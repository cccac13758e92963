#pragma once
// Material's outlined text field: a rounded outline whose label rests inside
// while the field is empty and floats onto the outline once it has focus or
// text; an error text under the field replaces nothing and turns the outline
// to the error colour.

#include "platform/widgets/metrics.h"

#include <QLineEdit>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class QLabel;

namespace vesk {

class OutlinedTextField : public QWidget {
    Q_OBJECT
public:
    // Returns the error text for a value, or an empty text when it is valid.
    using Validator = std::function<QString(const QString &)>;

    explicit OutlinedTextField(const QString &label = {}, QWidget *parent = nullptr);

    QString label() const { return label_; }
    void setLabel(const QString &label);
    QString text() const { return edit_->text(); }
    void setText(const QString &text);
    QLineEdit *lineEdit() const { return edit_; }

    // Hides what is typed.
    void setPasswordMode(bool on);
    bool isPasswordMode() const { return edit_->echoMode() == QLineEdit::Password; }
    // Tells input methods and password managers that this is an e-mail field.
    void setAutofillEmail(bool on);
    // A unit shown at the end of the field ("Руб").
    void setSuffixText(const QString &suffix);
    QString suffixText() const;

    void setValidator(Validator validator) { validator_ = std::move(validator); }
    // Validate on every change the person makes, from their first edit on.
    void setValidateOnInteraction(bool on) { validateOnInteraction_ = on; }
    // Runs the validator now and shows its verdict; true when valid.
    bool validate();

    QString errorText() const { return errorText_; }
    // An empty text clears the error.
    void setErrorText(const QString &error);
    bool hasError() const { return !errorText_.isEmpty(); }

    // Where the label currently is: 0 resting inside, 1 floating on the outline.
    qreal labelFloat() const { return float_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void textChanged(const QString &text);
    void submitted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    static constexpr int kTop = metrics::spaceS; // room for the floating label above the outline
    static constexpr int kBoxHeight = metrics::fieldHeight;
    static constexpr int kPadding = metrics::spaceL;

    QRect box_() const;
    QFont floatingFont_() const;
    void updateFloat_(bool animate);
    void relayout_();

    QString label_;
    QLineEdit *edit_;
    QLabel *suffix_;
    QLabel *error_;
    QString errorText_;
    Validator validator_;
    bool validateOnInteraction_ = false;
    bool hovered_ = false;
    qreal float_ = 0;
    QVariantAnimation floatAnimation_;
};

} // namespace vesk
