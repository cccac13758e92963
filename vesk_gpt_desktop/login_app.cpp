/*
 * Shows one of two forms: e-mail and password for a person who is signed out, address verification
 * for one who is signed in. The fields mode_, error_ and loading_ and the state of VeskAppAuth
 * decide what is seen; rebuild_() copies them onto the widgets, so a handler changes a field and
 * then has it called. The two form actions are coroutines that switch loading on, await the
 * service through forOwner(), note a failure text and switch loading off. The password reset works
 * through dialogs of its own and touches none of these fields.
 */
#include "vesk_gpt_desktop/login_app.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"
#include "platform/core/owned_await.h"
#include "platform/firebase_auth/auth_errors.h"
#include "platform/firebase_auth/firebase_auth.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/error_banner.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/loading_button.h"
#include "platform/widgets/outlined_text_field.h"
#include "platform/widgets/rich_link_label.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_app_utils/ui/components/vesk_image.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/launcher.h"
#include "vesk_app_utils/ui/utils/typography.h"
#include "vesk_gpt_desktop/services/app_auth.h"

#include <memory>
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vesk {
namespace {

constexpr int kLogoSize = 200;

// The half of a wide window that carries the logo on the primary colour.
class LogoPanel : public QWidget {
public:
    explicit LogoPanel(QWidget *parent) : QWidget(parent)
    {
        const ColorScheme &colors = VeskTheme::instance().colors();
        auto *layout = new QVBoxLayout(this);
        layout->addStretch();
        layout->addWidget(VeskImageData::logo().toWidget(colors.onPrimary, kLogoSize, kLogoSize, this), 0, Qt::AlignCenter);
        layout->addStretch();
        // With the width hint ignored, the panel's share of the window comes from its stretch
        // factor and not from the size of the logo.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colour is read from the theme on each paint rather than kept.
        QPainter(this).fillRect(rect(), VeskTheme::instance().colors().primary);
    }
};

// Validator for both fields: the returned text is the complaint, and an empty one means the input
// passes. Only emptiness is tested, so a single space is accepted here and the form of an address
// is left for the service to judge.
QString required(const QString &text) { return text.isEmpty() ? t(QStringLiteral("required")) : QString(); }

} // namespace

QString label(AuthMode mode)
{
    return t(mode == AuthMode::login ? QStringLiteral("signin") : QStringLiteral("register"));
}

// Signing in asks for the existing password, registering for a new one.
QString passwordLabel(AuthMode mode)
{
    return t(mode == AuthMode::login ? QStringLiteral("password") : QStringLiteral("createPassword"));
}

// Finds the catalogue text for a service error by its code. EMAIL_NOT_FOUND, for example, pairs
// with userNotFound and is looked up as signInError.userNotFound. A code without a line in the
// table falls through to the error's own message, so the person still gets an answer.
QString signInErrorText(const AuthError &error)
{
    // Codes that mean the same to the person share a line.
    static const std::pair<const char *, const char *> kLines[] = {
        {"INVALID_EMAIL", "invalidEmail"},
        {"MISSING_EMAIL", "missingEmail"},
        {"EMAIL_NOT_FOUND", "userNotFound"},
        {"USER_NOT_FOUND", "userNotFound"},
        {"INVALID_PASSWORD", "wrongPassword"},
        {"INVALID_LOGIN_CREDENTIALS", "wrongCredentials"},
        {"MISSING_PASSWORD", "missingPassword"},
        {"WEAK_PASSWORD", "weakPassword"},
        {"EMAIL_EXISTS", "emailExists"},
        {"TOO_MANY_ATTEMPTS_TRY_LATER", "tooManyAttempts"},
        {"RESET_PASSWORD_EXCEED_LIMIT", "tooManyAttempts"},
        {"USER_DISABLED", "userDisabled"},
        {"TOKEN_EXPIRED", "signInAgain"},
        {"INVALID_REFRESH_TOKEN", "signInAgain"},
        {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", "signInAgain"},
        {firebase::kNetworkRequestFailed, "network"},
    };
    // The whole code has to match, including case.
    for (const auto &[code, key] : kLines) {
        if (error.code() == QLatin1String(code))
            return t(QStringLiteral("signInError.") + QLatin1String(key));
    }
    return error.message();
}

VeskLoginApp::VeskLoginApp(QWidget *parent) : QWidget(parent)
{
    // The build methods run before any layout or connection because they set the members used
    // further down: the tab order needs the fields and links of the e-mail form, and rebuild_()
    // writes to the banner and to both forms.
    sidePanel_ = buildSidePanel_();

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("title"));
    setTextStyle(title_, TextStyle::displaySmall);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);

    banner_ = buildErrorBanner_();
    emailForm_ = buildEmailForm_();
    verificationForm_ = buildVerificationForm_();
    // The pages are selected by pointer and not by index, so the order in which they are added
    // does not matter.
    forms_ = new QStackedWidget(this);
    forms_->addWidget(emailForm_);
    forms_->addWidget(verificationForm_);

    // The form, at most 400 px wide, under its title.
    auto *form = new QWidget(this);
    form->setMaximumWidth(metrics::formMaxWidth);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(metrics::spaceL);
    formLayout->addWidget(banner_);
    formLayout->addWidget(forms_);

    auto *column = new QWidget(this);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(metrics::spaceXl, metrics::spaceXxl, metrics::spaceXl, metrics::spaceXxl);
    columnLayout->setSpacing(metrics::spaceXxl);
    columnLayout->addStretch();
    columnLayout->addWidget(title_);
    // Centred by stretches rather than an alignment flag, so the form takes
    // the width there is (up to 400 px) and its texts wrap to that width.
    auto *formRow = new QHBoxLayout;
    formRow->addStretch(1);
    // Weighs 100 against 1 for each stretch, so the form gets nearly the whole row until its
    // maximum width stops it. In a row of 510 px its share would be 500; it stops at 400, and the
    // stretches take 55 on each side.
    formRow->addWidget(form, 100);
    formRow->addStretch(1);
    columnLayout->addLayout(formRow);
    columnLayout->addStretch();
    form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("formScroll"));
    // The column follows the width of the viewport, which lets its texts wrap; with the horizontal
    // bar switched off, only the height scrolls.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(column);
    scroll_->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns this property on for the widget it receives; set
    // earlier, it would be undone.
    column->setAutoFillBackground(false);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Equal stretch factors halve a wide window. While the panel is hidden, the form's side takes
    // all of it.
    layout->addWidget(sidePanel_, 1);
    layout->addWidget(scroll_, 1);

    // Keyboard order: e-mail, password, the main action, then the links.
    setTabOrder(email_->lineEdit(), password_->lineEdit());
    setTabOrder(password_->lineEdit(), submit_);
    setTabOrder(submit_, forgot_);
    setTabOrder(forgot_, modeSwitch_);

    // The form always matches the signed-in person: a sign-in, registration
    // or sign-out switches between the two forms at once.
    connect(&VeskAppAuth::instance().userNotifier(), &ObservableBase::changed, this, &VeskLoginApp::rebuild_);
    // Connecting emits nothing by itself, so the state at start-up is applied by hand.
    rebuild_();
    updateSplit_();
}

QWidget *VeskLoginApp::buildSidePanel_()
{
    auto *panel = new LogoPanel(this);
    panel->setObjectName(QStringLiteral("logoPanel"));
    return panel;
}

QWidget *VeskLoginApp::buildErrorBanner_()
{
    bannerText_ = new QLabel(this);
    bannerText_->setObjectName(QStringLiteral("errorText"));
    bannerText_->setFont(VeskTheme::instance().font(TextStyle::bodyMedium));
    auto *dismiss = new OnErrorButton(t(QStringLiteral("dismiss")), this);
    dismiss->setObjectName(QStringLiteral("dismiss"));
    dismiss->setFont(VeskTheme::instance().font(TextStyle::labelLarge));
    // Clears the field rather than the label; the rebuild that follows hides the banner. Until
    // this click an error outlasts mode switches and later requests, unless a newer failure text
    // replaces it.
    connect(dismiss, &QAbstractButton::clicked, this, [this] { setError_(QString()); });
    auto *banner = new ErrorBanner(bannerText_, dismiss, this);
    banner->setObjectName(QStringLiteral("errorBanner"));
    return banner;
}

QWidget *VeskLoginApp::buildEmailForm_()
{
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("emailForm"));

    email_ = new OutlinedTextField(t(QStringLiteral("email")), form);
    email_->setObjectName(QStringLiteral("email"));
    email_->setAutofillEmail(true);
    email_->setValidator(&required);
    email_->setValidateOnInteraction(true);

    // The label stays empty here because it depends on the mode; rebuild_() fills it, as it does
    // for the main button and the mode link.
    password_ = new OutlinedTextField(QString(), form);
    password_->setObjectName(QStringLiteral("password"));
    password_->setPasswordMode(true);
    password_->setValidator(&required);
    password_->setValidateOnInteraction(true);

    submit_ = new LoadingButton(QString(), form);
    submit_->setObjectName(QStringLiteral("submit"));

    forgot_ = new LinkButton(t(QStringLiteral("forgotPassword")), form);
    forgot_->setObjectName(QStringLiteral("forgotPassword"));

    modeSwitch_ = new RichLinkLabel(QString(), QString(), form);
    modeSwitch_->setObjectName(QStringLiteral("modeSwitch"));
    modeSwitch_->setFont(VeskTheme::instance().font(TextStyle::bodyLarge));

    // Enter in the e-mail field only moves on to the password; Enter there does the same as the
    // main button.
    connect(email_, &OutlinedTextField::submitted, this, [this] { password_->lineEdit()->setFocus(Qt::TabFocusReason); });
    connect(password_, &OutlinedTextField::submitted, this, [this] { emailAndPassword_(); });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(submit_, &QAbstractButton::clicked, this, [this] { emailAndPassword_(); });
    connect(forgot_, &QAbstractButton::clicked, this, [this] { resetPassword_(); });
    connect(modeSwitch_, &RichLinkLabel::linkActivated, this, &VeskLoginApp::toggleRegister_);

    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(metrics::spaceM);
    layout->addWidget(email_);
    layout->addWidget(password_);
    layout->addSpacing(metrics::spaceS);
    layout->addWidget(submit_);
    layout->addWidget(forgot_, 0, Qt::AlignHCenter);
    layout->addSpacing(metrics::spaceXs);
    layout->addWidget(modeSwitch_);
    return form;
}

QWidget *VeskLoginApp::buildVerificationForm_()
{
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("verificationForm"));

    // Two lines rather than one: the instruction is the one thing on this
    // form the person has to read in full.
    FadingLabel *text = VeskText::text(t(QStringLiteral("emailVerificationActions")), 2);
    text->setParent(form);
    text->setObjectName(QStringLiteral("verificationText"));
    text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    // The label is left to rebuild_(), since the button first sends the e-mail and later checks
    // for the result.
    verificationAction_ = new LoadingButton(QString(), form);
    verificationAction_->setObjectName(QStringLiteral("verificationAction"));
    // Its label is long; on a narrow window it may eat into its own padding
    // rather than push the form wider than the window.
    verificationAction_->setMinimumWidth(1);
    logout_ = new LinkButton(t(QStringLiteral("logout")), form);
    logout_->setObjectName(QStringLiteral("logout"));

    connect(verificationAction_, &QAbstractButton::clicked, this, [this] { emailVerificationAction_(); });
    // Nobody waits for the sign-out; the form follows the person it publishes.
    connect(logout_, &QAbstractButton::clicked, this, [] { VeskAppAuth::instance().logout(); });

    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(metrics::spaceL);
    layout->addWidget(text);
    layout->addWidget(verificationAction_);
    layout->addWidget(logout_, 0, Qt::AlignHCenter);
    // Takes up spare height, so the text and buttons stay together at the top of the form.
    layout->addStretch();
    return form;
}

// Brings every widget in line with the current state without changing that state, so it can run at
// any time once the forms are built, and repeated calls do no harm.
void VeskLoginApp::rebuild_()
{
    const bool registering = mode_ == AuthMode::register_;
    // Follows the mode alone, so the verification form keeps the title of the mode the person came
    // from.
    title_->setText(registering ? t(QStringLiteral("registration")) : AppConfig::instance().loginTitle);

    bannerText_->setText(error_);
    banner_->setVisible(!error_.isEmpty());

    const bool authorized = VeskAppAuth::instance().isAuthorized();
    // Being signed in is what selects the form; whether the person came by sign-in or by
    // registration plays no part.
    forms_->setCurrentWidget(authorized ? verificationForm_ : emailForm_);
    // A stacked widget is as large as its largest page; only the page shown counts.
    const auto policy = [](bool shown) { return shown ? QSizePolicy::Preferred : QSizePolicy::Ignored; };
    // Signed out, the e-mail form gets Preferred and the verification form Ignored, in both
    // directions; signing in swaps the two.
    emailForm_->setSizePolicy(policy(!authorized), policy(!authorized));
    verificationForm_->setSizePolicy(policy(authorized), policy(authorized));

    password_->setLabel(passwordLabel(mode_));
    submit_->setLabel(label(mode_));
    submit_->setLoading(loading_);
    // Someone registering has no password to recover yet.
    forgot_->setVisible(!registering);
    if (registering)
        modeSwitch_->setTexts(t(QStringLiteral("haveAccount")), t(QStringLiteral("clickToLogin")));
    else
        modeSwitch_->setTexts(t(QStringLiteral("dontHaveAccount")), t(QStringLiteral("registerNow")));

    // Tests the same flag as emailVerificationAction_(), so the label names the action a click
    // will run. The two choices have to stay in step.
    verificationAction_->setLabel(VeskAppAuth::instance().verificationSent()
                                      ? t(QStringLiteral("continue"))
                                      : t(QStringLiteral("sendEmailVerification")));
    // Both forms share one loading flag, as only one of them is shown at a time.
    verificationAction_->setLoading(loading_);
}

// The comparison is strict: a window exactly splitWidth wide still hides the panel.
void VeskLoginApp::updateSplit_() { sidePanel_->setVisible(width() > splitWidth); }

void VeskLoginApp::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateSplit_();
}

// Runs each time the window is shown. A child that already had the focus keeps it, and the
// verification form is given none.
void VeskLoginApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateSplit_();
    // Ready to type: the first field of the form that is shown.
    if (!focusWidget() && forms_->currentWidget() == emailForm_)
        email_->lineEdit()->setFocus(Qt::OtherFocusReason);
}

// An empty text hides the banner.
void VeskLoginApp::setError_(const QString &error)
{
    error_ = error;
    rebuild_();
}

// Flips the flag instead of setting it, so each call that starts a wait needs exactly one that
// ends it. The handlers test loading_ before their first call; without that, a second click would
// switch the flag off in the middle of a request.
void VeskLoginApp::toggleLoading()
{
    loading_ = !loading_;
    rebuild_();
}

// Only the mode changes: what was typed into the two fields stays, and so does a visible error.
void VeskLoginApp::toggleRegister_()
{
    mode_ = mode_ == AuthMode::login ? AuthMode::register_ : AuthMode::login;
    rebuild_();
}

bool VeskLoginApp::validateForm_()
{
    // Both fields show their verdict, not only the first that fails.
    const bool emailValid = email_->validate();
    // Called on its own line because joining the calls with && would skip this one whenever the
    // e-mail fails.
    const bool passwordValid = password_->validate();
    return emailValid && passwordValid;
}

// Signs in or registers, depending on the mode. Success needs no step of its own here: the user
// notifier triggers rebuild_(), which brings up the verification form.
QCoro::Task<> VeskLoginApp::emailAndPassword_()
{
    // Enter in the password field must not start a second request either.
    if (loading_ || forms_->currentWidget() != emailForm_ || !validateForm_())
        co_return;
    // Comes before the first wait, so a second click or Enter during the request is stopped by the
    // check above.
    toggleLoading();
    // Exactly as typed: spaces are part of what the person entered.
    const QString email = email_->text();
    // These copies live in the coroutine's frame, so the request does not depend on the fields
    // while it runs.
    const QString password = password_->text();
    const AuthMode mode = mode_;
    std::optional<QString> refusal;
    try {
        firebase::FirebaseAuth *auth = firebase::FirebaseAuth::instance();
        QCoro::Task<std::optional<firebase::FirebaseUser>> signingIn = forOwner(
            this, mode == AuthMode::login ? auth->signInWithEmailAndPassword(email, password)
                                          : auth->createUserWithEmailAndPassword(email, password));
        // An empty result means this widget was destroyed during the wait. Returning at once
        // matters, because everything after the try block uses members.
        if (!co_await signingIn)
            co_return; // gone meanwhile
    } catch (const AuthError &e) {
        refusal = signInErrorText(e);
    } catch (const std::exception &e) {
        // Other failures go to the log only: the banner keeps what it showed, and loading still
        // ends below.
        qCWarning(log::auth).noquote() << "_VeskLoginAppState login error" << typeNameOf(e) + QStringLiteral(":")
                                       << printedForm(e);
    }
    if (refusal)
        error_ = *refusal;
    // Called after error_ is set, so a single rebuild both shows the text and ends the loading
    // state.
    toggleLoading();
}

// One button serves two steps: it sends the verification e-mail first and, once that is out,
// reloads the person's record.
QCoro::Task<> VeskLoginApp::emailVerificationAction_()
{
    if (loading_)
        co_return;
    toggleLoading();
    std::optional<QString> failure;
    try {
        VeskAppAuth &auth = VeskAppAuth::instance();
        // After the e-mail went out: the service publishes the fresh record,
        // and a verified address makes the root show the main window.
        QCoro::Task<bool> acting = forOwner(this,
                                            auth.verificationSent() ? auth.reload() : auth.sendEmailVerification());
        // False says that this widget is gone, not that the request failed; failures arrive as
        // exceptions.
        if (!co_await acting)
            co_return; // gone meanwhile
    } catch (const AuthError &e) {
        failure = signInErrorText(e);
    } catch (const std::exception &e) {
        // Nobody signed in any more (signed out meanwhile): the one English
        // literal here has a catalogue text; anything else reads as printed.
        const QString printed = printedForm(e);
        // The printed form has to equal this text exactly to be looked up in the catalogue.
        failure = printed == QLatin1String("no session") ? t(QStringLiteral("no session")) : printed;
    }
    if (failure)
        error_ = *failure;
    toggleLoading();
}

// Asks for an address in one dialog, requests the reset e-mail and reports the outcome in a second
// dialog. The form underneath is neither blocked nor changed meanwhile.
QCoro::Task<> VeskLoginApp::resetPassword_()
{
    // Has no parent yet and is handed to widgetDialog() below; the prompt, field and button are
    // its children and are destroyed with it.
    auto *content = new QWidget;
    auto *prompt = new QLabel(t(QStringLiteral("Enter your email")), content);
    setTextStyle(prompt, TextStyle::titleMedium);
    auto *field = new QLineEdit(content);
    field->setObjectName(QStringLiteral("resetEmail"));
    field->setMinimumWidth(metrics::dialogMinWidth);
    auto *send = new LinkButton(t(QStringLiteral("Send")), content);
    send->setObjectName(QStringLiteral("resetSend"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(metrics::spaceL);
    layout->addWidget(prompt);
    layout->addWidget(field);
    layout->addWidget(send, 0, Qt::AlignRight);

    // Absent until the field is first changed; then always its whole text.
    auto address = std::make_shared<std::optional<QString>>();
    // The shared pointer keeps the text available to this coroutine after the dialog and its field
    // are gone.
    connect(field, &QLineEdit::textChanged, content, [address](const QString &text) { *address = text; });
    // Closes without passing an answer, the same as Enter in the field, since the text travels
    // through address.
    connect(send, &QAbstractButton::clicked, content, [content] { VeskLauncher::closeDialog(content); });
    connect(field, &QLineEdit::returnPressed, content, [content] { VeskLauncher::closeDialog(content); });

    // However it closes ("Send", a click outside), the address decides.
    QCoro::Task<std::optional<std::optional<QVariant>>> asking = forOwner(this,
                                                                          VeskLauncher::widgetDialog(this, content));
    // The outer optional is empty when this widget is gone. What the dialog itself returned is not
    // looked at, so closing it without ever editing the field is what counts as cancelling.
    if (!co_await asking || !address->has_value())
        co_return;

    bool sent = false;
    try {
        QCoro::Task<bool> sending = forOwner(this,
                                             firebase::FirebaseAuth::instance()->sendPasswordResetEmail(**address));
        if (!co_await sending)
            co_return; // gone meanwhile
        // Reached only when the request completed without an exception; in every other case that
        // gets as far as the notice, sent stays false and selects the error text.
        sent = true;
    } catch (const std::exception &e) {
        // The notice says only that it failed; the log keeps the reason.
        qCInfo(log::auth).noquote() << "_VeskLoginAppState password reset failed:" << printedForm(e);
    }
    VeskLauncher::widgetDialog(
        this, VeskText::text(t(sent ? QStringLiteral("paswordResetSent") : QStringLiteral("Error resetting"))));
}

} // namespace vesk
