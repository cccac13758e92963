#pragma once
// A row of dots, one per page, the current one in the primary colour: where
// the reader is in a pager.

#include <QColor>
#include <QWidget>

namespace vesk {

class PageDots : public QWidget {
    Q_OBJECT
public:
    // Size of one dot, and the room between dots.
    static constexpr int dotSize = 15;
    // The colour of every dot but the current one.
    static constexpr QRgb otherColor = 0xFFBDBDBD;

    explicit PageDots(QWidget *parent = nullptr);

    int count() const { return count_; }
    void setCount(int count);
    int current() const { return current_; }
    void setCurrent(int index);

    QColor dotColor(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int count_ = 0;
    int current_ = 0;
};

} // namespace vesk
