#pragma once
// The prompt guide: one guide page at a time in a pager, and a bar under it
// with back, a dot per page and next. The page shown follows the pager's own
// notice of the current page, whether a button or a gesture moved it.

#include <QList>
#include <QWidget>

class QPushButton;

namespace vesk {

class PageDots;
class Pager;
class VeskIntroPage;

class ChatIntroScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int pagerMaxWidth = 800;
    static constexpr int barHeight = 50;
    static constexpr int barSideSpace = 20;
    static constexpr int buttonGap = 50; // where a button is not shown
    static constexpr int pageChangeMs = 300;

    explicit ChatIntroScreen(QWidget *parent = nullptr);

    int pageIndex() const { return pageIndex_; }
    const QList<VeskIntroPage *> &pages() const { return pages_; }
    Pager *pageController() const { return pageController_; }
    PageDots *dots() const { return dots_; }
    QPushButton *backButton() const { return backButton_; }
    QPushButton *nextButton() const { return nextButton_; }

private:
    QWidget *content_();
    QWidget *bottomBar_();
    void next_();
    void prev_();
    // Shows the buttons and the dots for pageIndex_.
    void rebuild_();

    // State.
    Pager *pageController_;
    int pageIndex_ = 0;
    QList<VeskIntroPage *> pages_;

    // Views.
    PageDots *dots_ = nullptr;
    QPushButton *backButton_ = nullptr;
    QPushButton *nextButton_ = nullptr;
    QWidget *backGap_ = nullptr;
    QWidget *nextGap_ = nullptr;
    QWidget *backSlot_ = nullptr;
    QWidget *nextSlot_ = nullptr;
};

} // namespace vesk
