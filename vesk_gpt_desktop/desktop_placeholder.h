#pragma once
// The main window for a signed-in person with a verified address, until the
// desktop shell takes its place: who is signed in, and signing out.

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace vesk {

class VeskDesktopPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit VeskDesktopPlaceholder(QString baseUrl, QWidget *parent = nullptr);

    const QString &baseUrl() const { return baseUrl_; }
    // Shows the signed-in person as the authentication service holds them now.
    void rebuild();
    int buildCount() const { return builds_; }

private:
    void askToSignOut_();

    QString baseUrl_;
    QLabel *email_;
    QPushButton *signOut_;
    int builds_ = 0;
};

} // namespace vesk
