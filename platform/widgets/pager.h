#pragma once
// Pages side by side, one filling the view at a time. The pager moves by
// animateToPage() and by its own gestures: a notch of the mouse wheel (or a
// swipe of the touchpad that the page under the pointer does not use) turns
// one page; a horizontal touchpad drag follows the fingers and settles on the
// nearest page, at most one page from where it started. currentPageChanged()
// fires once the page nearest the view changes, also half-way through an
// animation, which is what a screen should follow instead of guessing where a
// button press will land.

#include <QEasingCurve>
#include <QList>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace vesk {

class Pager : public QWidget {
    Q_OBJECT
public:
    explicit Pager(QWidget *parent = nullptr);

    // The pager takes ownership of the page.
    int addPage(QWidget *page);
    int count() const { return int(pages_.size()); }
    QWidget *page(int index) const;

    // The page nearest the view.
    int currentPage() const { return current_; }
    // Where the view is, in pages: 1.5 shows half of page 1 and half of page 2.
    qreal position() const { return position_; }
    // Jumps without animation.
    void setCurrentPage(int index);
    // Moves to the page (clamped to the pages there are) over durationMs.
    void animateToPage(int index, int durationMs, const QEasingCurve &curve);
    bool isAnimating() const;

    // The ease-in curve: slow start, fast end (cubic Bézier 0.42, 0, 1, 1).
    static QEasingCurve easeIn();

    // Mouse wheel angle that turns one page (one notch).
    static constexpr int wheelStep = 120;
    // How far a touchpad drag must go, in pages, to turn the page when released.
    static constexpr qreal dragTurn = 0.2;
    static constexpr int gestureDurationMs = 250;

Q_SIGNALS:
    void currentPageChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void setPosition_(qreal position);
    void layoutPages_();
    void step_(int direction);

    QList<QPointer<QWidget>> pages_;
    qreal position_ = 0;
    int current_ = 0;
    QVariantAnimation *animation_;
    // Mouse wheel: angle gathered towards the next step.
    int wheelAngle_ = 0;
    // Touchpad drag: the page it started from, or -1 when none runs.
    int dragFrom_ = -1;
    // A touchpad swipe already turned its page.
    bool swipeTurned_ = false;
};

} // namespace vesk
