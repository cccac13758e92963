#pragma once
// Selectable text on at most maxLines lines; when the text needs more, the
// last line ends in an ellipsis. Lines wrap at word boundaries, and the text's
// own line breaks and empty lines are kept.

#include <QLabel>

namespace vesk {

class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClampedLabel(const QString &text = {}, int maxLines = 1, QWidget *parent = nullptr);

    // The whole text; QLabel::text() is what is shown.
    QString fullText() const { return full_; }
    void setFullText(const QString &text);
    int maxLines() const { return maxLines_; }
    void setMaxLines(int maxLines);

    // Whether the shown text was cut at the current width.
    bool isElided() const { return elided_; }
    // Lines shown at the current width.
    int lineCount() const { return lines_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Clamped {
        QString text;
        int lines = 0;
        bool elided = false;
    };
    Clamped clamp_(int width) const;
    void refresh_();

    QString full_;
    int maxLines_;
    bool elided_ = false;
    int lines_ = 0;
};

} // namespace vesk
