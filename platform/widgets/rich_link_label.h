#pragma once
// A lead text followed by a link ("No account? Register now"): the link is
// in the primary colour, the cursor turns into a pointing hand over it, and
// only a click on the link counts. When both do not fit on one line, the
// link moves to a line of its own.

#include <QWidget>

namespace vesk {

class RichLinkLabel : public QWidget {
    Q_OBJECT
public:
    RichLinkLabel(const QString &lead, const QString &link, QWidget *parent = nullptr);

    QString lead() const { return lead_; }
    QString link() const { return link_; }
    void setTexts(const QString &lead, const QString &link);
    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment);

    // Where the link is drawn at the current size.
    QRect linkRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void linkActivated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Placement {
        QRectF lead;
        QRectF link;
    };
    Placement place_(int width) const;
    QFont linkFont_() const;
    void setHovered_(bool hovered);

    QString lead_;
    QString link_;
    Qt::Alignment alignment_ = Qt::AlignCenter;
    bool hovered_ = false;
    bool pressedOnLink_ = false;
};

} // namespace vesk
