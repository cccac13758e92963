#pragma once
// Material's indeterminate circular progress indicator: an arc that spins
// while its sweep grows and shrinks.

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace vesk {

class CircularProgress : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    explicit CircularProgress(int size = 36, QWidget *parent = nullptr);

    // The arc colour; by default the primary colour of the palette.
    QColor color() const;
    void setColor(const QColor &color);
    int strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(int width);
    bool isAnimating() const { return ticker_.isActive(); }

    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int size_;
    int strokeWidth_;
    QColor color_;
    QTimer ticker_;
    QElapsedTimer clock_;
};

} // namespace vesk
