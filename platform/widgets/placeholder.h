#pragma once
// A crossed rectangle that stands for a picture that is not there, at
// exactly the size the picture would have had.

#include <QColor>
#include <QWidget>

namespace vesk {

class Placeholder : public QWidget {
    Q_OBJECT
public:
    enum class Variant {
        standard, // grey-blue: nothing to show
        error,    // red: something was found but could not be shown
    };

    explicit Placeholder(QSize size, Variant variant = Variant::standard, QWidget *parent = nullptr);

    Variant variant() const { return variant_; }
    QColor color() const { return color_; }
    QSize sizeHint() const override { return size_; }

    static constexpr QRgb kStandardColor = 0xFF455A64; // blue grey 700
    static constexpr QRgb kErrorColor = 0xFFF44336;    // red 500

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSize size_;
    Variant variant_;
    QColor color_;
};

} // namespace vesk
