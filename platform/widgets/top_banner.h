#pragma once
// A banner at the top of a screen: a message with its actions on the right,
// over a thin divider. BannerHost decides where it appears and keeps the
// screen's queue: a banner asked for while another one is visible waits
// until the visible one is removed.

#include <QFrame>
#include <QList>

class QBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vesk {

class TopBanner : public QFrame {
    Q_OBJECT
public:
    explicit TopBanner(const QString &content, QWidget *parent = nullptr);

    QString content() const;
    QLabel *contentLabel() const { return content_; }

    // Actions appear on the right in the order added; the banner owns them.
    void addAction(QWidget *action);
    QPushButton *addTextAction(const QString &text);
    QToolButton *addIconAction(const QIcon &icon, const QString &accessibleName);
    QList<QWidget *> actions() const { return actions_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *content_;
    QBoxLayout *actionRow_;
    QList<QWidget *> actions_;
};

class BannerHost : public QWidget {
    Q_OBJECT
public:
    // A screen that wants its banners above its content (pushing it down)
    // wraps the content in a host.
    explicit BannerHost(QWidget *parent = nullptr);
    ~BannerHost() override;

    void setContent(QWidget *content);
    QWidget *content() const { return content_; }

    // The host of the screen that holds context: the nearest enclosing
    // host, else one laid over the top edge of context's window.
    static BannerHost *of(QWidget *context);

    // Shows the banner now, or queues it behind the visible one. The host
    // takes ownership.
    void showBanner(TopBanner *banner);
    // Removes whichever banner is visible at this moment (if any) at once,
    // and shows the next queued one.
    void removeCurrent();
    TopBanner *current() const { return current_; }
    int queuedCount() const { return int(queue_.size()); }

Q_SIGNALS:
    void currentChanged(vesk::TopBanner *banner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct OverlayTag {};
    BannerHost(QWidget *window, OverlayTag);

    void showNext_();
    void forget_(QObject *banner);
    void placeOverlay_();

    bool overlay_ = false;
    QVBoxLayout *layout_;
    QWidget *content_ = nullptr;
    TopBanner *current_ = nullptr;
    QList<TopBanner *> queue_;
};

} // namespace vesk
