#pragma once
// The login screen: sign in or register with an e-mail address and a
// password; while a signed-in person's address is not verified, the
// verification form instead; and the password reset. It does not leave by
// itself: the root replaces it once the signed-in person is verified.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QStackedWidget;

namespace vesk {

class AuthError;
class FadingLabel;
class LinkButton;
class LoadingButton;
class OutlinedTextField;
class RichLinkLabel;

// "register" is a keyword in C++, hence the trailing underscore.
enum class AuthMode { login, register_ };

// The submit button's text and the password field's hint of a mode.
QString label(AuthMode mode);
QString passwordLabel(AuthMode mode);

// A refusal of the sign-in service as the person reads it: a Russian line
// for each code we know (what went wrong and what to do), the service's own
// text for a code we do not.
QString signInErrorText(const AuthError &error);

class VeskLoginApp : public QWidget {
    Q_OBJECT
public:
    // Over this width the screen is split: logo panel left, form right.
    static constexpr int splitWidth = 600;

    explicit VeskLoginApp(QWidget *parent = nullptr);

    AuthMode mode() const { return mode_; }
    QString error() const { return error_; }
    bool isLoading() const { return loading_; }
    // Inverts the loading flag and rebuilds.
    void toggleLoading();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildSidePanel_();
    QWidget *buildEmailForm_();
    QWidget *buildVerificationForm_();
    QWidget *buildErrorBanner_();

    // Re-derives everything shown from the state and the signed-in person.
    void rebuild_();
    void updateSplit_();
    void setError_(const QString &error);
    void toggleRegister_();
    // The form's validation: every field shows its verdict; true when all pass.
    bool validateForm_();

    QCoro::Task<> emailAndPassword_();
    QCoro::Task<> emailVerificationAction_();
    QCoro::Task<> resetPassword_();

    // State.
    QString error_;
    AuthMode mode_ = AuthMode::login;
    bool loading_ = false;

    // Views.
    QWidget *sidePanel_;
    QScrollArea *scroll_;
    QLabel *title_;
    QWidget *banner_;
    QLabel *bannerText_;
    QStackedWidget *forms_;
    QWidget *emailForm_;
    OutlinedTextField *email_;
    OutlinedTextField *password_;
    LoadingButton *submit_;
    LinkButton *forgot_;
    RichLinkLabel *modeSwitch_;
    QWidget *verificationForm_;
    LoadingButton *verificationAction_;
    LinkButton *logout_;
};

} // namespace vesk
