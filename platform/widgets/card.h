#pragma once
// Material card: a rounded container on a slightly raised surface. Put a
// layout on it like on any QFrame; its margins already hold the padding.

#include "platform/widgets/metrics.h"

#include <QColor>
#include <QFrame>

namespace vesk {

class Card : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(int radius READ radius WRITE setRadius)
    Q_PROPERTY(bool outlined READ isOutlined WRITE setOutlined)
public:
    explicit Card(QWidget *parent = nullptr);

    // Fill colour; by default the low surface container, or the surface
    // itself for an outlined card.
    QColor color() const;
    void setColor(const QColor &color);
    int radius() const { return radius_; }
    void setRadius(int radius);
    // An outlined card has a thin border and no shadow.
    bool isOutlined() const { return outlined_; }
    void setOutlined(bool outlined);

    // Room around the rounded shape that the shadow paints into.
    static constexpr int kShadowMargin = 2;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor color_;
    int radius_ = metrics::radiusM;
    bool outlined_ = false;
};

} // namespace vesk
