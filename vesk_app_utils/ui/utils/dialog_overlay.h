#pragma once
// A modal dialog drawn inside the window it belongs to: a dim scrim over the
// whole window with a rounded card in the middle. Being a child of the
// window, it needs no window manager, looks the same everywhere and goes away
// with the window. A click on the scrim or Escape closes it with no value.

#include "platform/core/one_shot.h"
#include "platform/widgets/metrics.h"

#include <memory>
#include <optional>
#include <QFrame>
#include <QPointer>
#include <QVariant>

class QVBoxLayout;

namespace vesk {

class DialogOverlay : public QWidget {
    Q_OBJECT
public:
    // Lays itself over context's window; closes with no value when context
    // goes away. Takes ownership of content, title and actions.
    DialogOverlay(QWidget *context, QWidget *content, QWidget *title, QWidget *actions);
    ~DialogOverlay() override;

    QWidget *card() const { return card_; }
    QWidget *content() const { return content_; }
    bool isClosed() const { return closing_->done(); }
    // The closing value, for the coroutine that opened the dialog.
    OneShot<QVariant>::Awaiter closing() const { return closing_->wait(); }

    // Closes the dialog; the first close wins, later ones do nothing.
    void finish(std::optional<QVariant> value);

    // The dialog that holds widget, if any.
    static DialogOverlay *containing(QWidget *widget);

    // Scrim opacity and the card's limits, after Material's dialogs.
    static constexpr double kScrimOpacity = 0.32;
    static constexpr int kMinWidth = metrics::dialogMinWidth;
    static constexpr int kMaxWidth = metrics::dialogMaxWidth;
    static constexpr int kInset = metrics::spaceXl;

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void place_();

    std::shared_ptr<OneShot<QVariant>> closing_ = OneShot<QVariant>::make();
    QFrame *card_;
    QWidget *content_;
    QPointer<QWidget> window_;
    QPointer<QWidget> focusBefore_;
    bool pressedOutside_ = false;
};

} // namespace vesk
