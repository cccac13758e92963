#pragma once
// Text on at most maxLines lines. Lines before the last wrap at word
// boundaries; the last line never wraps: when the rest of the text is longer
// than the width, it runs on under a fade at the end of that line, so the
// reader sees that there is more instead of a cut word.

#include <QColor>
#include <QTextLayout>
#include <QWidget>
#include <memory>

namespace vesk {

class FadingLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(int maxLines READ maxLines WRITE setMaxLines)
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    explicit FadingLabel(const QString &text = {}, int maxLines = 1, QWidget *parent = nullptr);
    ~FadingLabel() override;

    QString text() const { return text_; }
    void setText(const QString &text);
    int maxLines() const { return maxLines_; }
    void setMaxLines(int maxLines);
    // Horizontal alignment of lines that fit; vertical placement of the block.
    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment);
    // The text colour; by default the palette's text colour.
    QColor color() const;
    void setColor(const QColor &color);

    // How the text lies at the current width.
    int lineCount() const;
    bool isFaded() const;
    // Width of the fade at the end of an overflowing last line.
    int fadeWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        int width = -1;
        int lines = 0;
        qreal height = 0;
        bool overflow = false;
    };

    const Laid &laidOut(int width) const;
    void invalidate_();

    QString text_;
    int maxLines_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    QColor color_;
    mutable Laid cache_;
};

} // namespace vesk
