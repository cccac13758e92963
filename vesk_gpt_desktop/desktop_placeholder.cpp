/*
 * Shows a centred card with the signed-in person's e-mail and a sign-out button. The constructor
 * lays the card out once and ends with rebuild(), the one place that fills in the e-mail. Nothing
 * here listens for a change of person, so another address appears only after a further rebuild().
 * A click on the button first opens a confirmation dialog, and only a true answer reaches
 * VeskAppAuth::logout().
 */
#include "vesk_gpt_desktop/desktop_placeholder.h"

#include "platform/localization/catalogue.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_app_utils/ui/components/vesk_image.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/launcher.h"
#include "vesk_gpt_desktop/services/app_auth.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

VeskDesktopPlaceholder::VeskDesktopPlaceholder(QString baseUrl, QWidget *parent)
    : QWidget(parent), baseUrl_(std::move(baseUrl)), email_(new QLabel(this)),
      signOut_(new QPushButton(t(QStringLiteral("navigation.logout")), this))
{
    const ColorScheme &colors = VeskTheme::instance().colors();
    auto *card = new QFrame(this);
    setCard(card, CardKind::filled);
    // Together with the next line this lets the card's width vary between 360 px and the theme's
    // form width.
    card->setMaximumWidth(VeskTheme::formMaxWidth);
    card->setMinimumWidth(360);

    auto *logo = VeskImageData::logo().toWidget(colors.primary, 90, 90, card);
    auto *title = new QLabel(AppConfig::instance().appTitle, card);
    setTextStyle(title, TextStyle::headlineSmall);
    title->setAlignment(Qt::AlignCenter);
    auto *caption = new QLabel(QStringLiteral("Вы вошли как"), card);
    setTextStyle(caption, TextStyle::bodyMedium);
    setTextColor(caption, ColorRole::onSurfaceVariant);
    caption->setAlignment(Qt::AlignCenter);
    email_->setObjectName(QStringLiteral("signedInEmail"));
    setTextStyle(email_, TextStyle::titleMedium);
    email_->setAlignment(Qt::AlignCenter);
    email_->setWordWrap(true);
    // Lets the person select the address with the mouse to copy it.
    email_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    signOut_->setObjectName(QStringLiteral("signOut"));
    setButtonVariant(signOut_, ButtonVariant::outlined);
    signOut_->setCursor(Qt::PointingHandCursor);
    connect(signOut_, &QPushButton::clicked, this, &VeskDesktopPlaceholder::askToSignOut_);

    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(32, 32, 32, 32);
    cardLayout->setSpacing(8);
    cardLayout->addWidget(logo, 0, Qt::AlignHCenter);
    cardLayout->addSpacing(8);
    cardLayout->addWidget(title);
    cardLayout->addSpacing(16);
    cardLayout->addWidget(caption);
    cardLayout->addWidget(email_);
    cardLayout->addSpacing(24);
    cardLayout->addWidget(signOut_, 0, Qt::AlignHCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    layout->addWidget(card, 0, Qt::AlignHCenter);
    layout->addStretch();
    // Counts as the first build, so buildCount() is 1 once the constructor has returned.
    rebuild();
}

void VeskDesktopPlaceholder::rebuild()
{
    ++builds_;
    // With nobody signed in the label is emptied, so a former address does not linger.
    const auto &user = VeskAppAuth::instance().userNotifier().value();
    email_->setText(user ? user->email : QString());
}

void VeskDesktopPlaceholder::askToSignOut_()
{
    const QList<DialogAction> actions = {
        DialogAction{t(QStringLiteral("cancel")), QVariant(false)},
        DialogAction{t(QStringLiteral("navigation.logout")), QVariant(true)},
    };
    // Passing this as the context ties the callback to the window: if the window is destroyed
    // while the dialog is open, the callback does not run. An absent answer counts as a refusal,
    // just like false.
    QCoro::connect(VeskLauncher::simpleDialog(this, actions, t(QStringLiteral("confirmLogout"))), this,
                   [](const std::optional<QVariant> &answer) {
                       if (answer && answer->toBool()) {
                           // Nobody waits for the sign-out: the root reacts to its event.
                           VeskAppAuth::instance().logout();
                       }
                   });
}

} // namespace vesk
