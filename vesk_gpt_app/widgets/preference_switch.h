#pragma once
// An on/off switch in the theme's colours: a track with a thumb that sits at
// the right when on. A checkable button underneath, so the keyboard (Space)
// and assistive technology treat it as one.

#include <QAbstractButton>

namespace vesk {

class VeskPreferenceSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit VeskPreferenceSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vesk
