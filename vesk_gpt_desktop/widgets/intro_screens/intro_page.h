#pragma once
// One page of the prompt guide: a title, a description under it and the
// page's examples, in a column that scrolls when it is taller than the view.

#include <QString>
#include <QWidget>

class QScrollArea;

namespace vesk {

class ClampedLabel;

class VeskIntroPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int titleMaxLines = 4;
    static constexpr int descriptionMaxLines = 20;
    static constexpr int titleFontSize = 30;
    static constexpr int sideSpace = 20;
    static constexpr int titleSpace = 50;       // above and below the title
    static constexpr int descriptionSpace = 30; // below the description

    // The page takes ownership of content. Lines of the title and the
    // description align by textAlign (the start of the line by default).
    VeskIntroPage(const QString &title, const QString &description, QWidget *content,
                  Qt::Alignment textAlign = Qt::AlignLeading, QWidget *parent = nullptr);

    QString title() const { return title_; }
    QString description() const { return description_; }
    QWidget *content() const { return content_; }
    ClampedLabel *titleWidget() const { return titleWidget_; }
    ClampedLabel *descriptionWidget() const { return descriptionWidget_; }
    QScrollArea *scrollArea() const { return scroll_; }

private:
    ClampedLabel *makeTitleWidget_(Qt::Alignment textAlign);
    ClampedLabel *makeDescriptionWidget_(Qt::Alignment textAlign);

    const QString title_;
    const QString description_;
    QWidget *const content_;
    QScrollArea *scroll_;
    ClampedLabel *titleWidget_;
    ClampedLabel *descriptionWidget_;
};

} // namespace vesk
