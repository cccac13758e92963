#pragma once
// Holds a widget that may be wider than the space it is given (a table with
// a minimum width) inside a column that scrolls only vertically: the widget
// scrolls sideways on its own, and the holder is exactly as tall as the
// widget at its current width, plus the scroll bar while one shows.

#include <QScrollArea>

namespace vesk {

class SidewaysScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit SidewaysScroll(QWidget *content, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followContentHeight_();
};

} // namespace vesk
