#pragma once
// The main button of a form: filled, as wide as the form, of a fixed height.
// While its work runs it is disabled and shows a spinner instead of its
// label, so the same request cannot be sent twice.

#include "platform/widgets/metrics.h"

#include <QPushButton>

namespace vesk {

class CircularProgress;

class LoadingButton : public QPushButton {
    Q_OBJECT
public:
    explicit LoadingButton(const QString &label, QWidget *parent = nullptr);

    // The label, also while the spinner hides it.
    QString label() const { return label_; }
    void setLabel(const QString &label);

    bool isLoading() const { return loading_; }
    void setLoading(bool loading);
    CircularProgress *spinner() const { return spinner_; }

    // Always kHeight high, whatever minimum a style sheet gives buttons.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kHeight = metrics::mainButtonHeight;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString label_;
    bool loading_ = false;
    bool enabledBefore_ = true;
    CircularProgress *spinner_;
};

class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool hovered_ = false;
};

} // namespace vesk
