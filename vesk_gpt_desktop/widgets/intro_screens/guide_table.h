#pragma once
// A table of the prompt guide: rows of a label and a text on a row colour,
// two columns in a fixed proportion, rounded corners that clip the rows.

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace vesk {

class VeskGuideTable : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString label;
        QString text;
        QColor background;
    };

    static constexpr int cellSideSpace = 10;
    static constexpr int cellEndSpace = 20; // above and below a cell's text
    static constexpr int cornerRadius = 5;

    // The label column takes labelFlex parts of the width, the text column textFlex.
    VeskGuideTable(QList<Row> rows, int labelFlex, int textFlex, QWidget *parent = nullptr);

    int rowCount() const { return int(rows_.size()); }
    const Row &row(int index) const { return rows_.at(index); }
    QLabel *labelCell(int index) const { return cells_.at(index).first; }
    QLabel *textCell(int index) const { return cells_.at(index).second; }
    // The row's band and the label column's width at the current size.
    QRect rowRect(int index) const;
    int labelColumnWidth() const { return labelWidth_(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int labelWidth_(int width) const;
    QList<int> rowHeights_(int width) const;
    void layoutCells_();

    QList<Row> rows_;
    QList<std::pair<QLabel *, QLabel *>> cells_;
    int labelFlex_;
    int textFlex_;
    QList<int> heights_;
};

} // namespace vesk
