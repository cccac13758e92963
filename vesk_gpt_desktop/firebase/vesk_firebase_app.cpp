/*
 * Prepares the sign-in service through its registered plug-in channels and hands out the resulting
 * app and auth client. init() has to complete before app() or auth() is called, since both
 * pointers are null until then.
 */
#include "vesk_gpt_desktop/firebase/vesk_firebase_app.h"

#include "platform/core/errors.h"
#include "platform/firebase_auth/firebase_plugin.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_gpt_desktop/firebase_options.h"

namespace vesk {

VeskFirebaseApp &VeskFirebaseApp::instance()
{
    static VeskFirebaseApp app;
    return app;
}

QCoro::Task<> VeskFirebaseApp::init()
{
    firebase::FirebaseCoreChannel *core = firebase::coreChannel();
    firebase::FirebaseAuthChannel *authChannel = firebase::authChannel();
    if (!core || !authChannel)
        throw StateError(QStringLiteral("The sign-in service's plug-ins are not registered"));
    // Whole milliseconds, rounded: a setting of 2.5 seconds gives 2500. It is set before the app
    // is initialised and its auth client is requested.
    authChannel->setKeptSignInWait(
        std::chrono::milliseconds(qRound64(AppConfig::instance().keptSignInWaitSeconds * 1000)));
    firebase::FirebaseApp *app = co_await core->initializeApp(DefaultFirebaseOptions::currentPlatform());
    // Reached only when the initialisation did not throw, so a failure leaves the field as it was.
    app_ = app;
    auth_ = authChannel->authFor(*app);
}

firebase::FirebaseApp *VeskFirebaseApp::app() const
{
    if (!app_)
        throw StateError(QStringLiteral("Field 'app' has not been initialized."));
    return app_;
}

firebase::FirebaseAuth *VeskFirebaseApp::auth() const
{
    if (!auth_)
        throw StateError(QStringLiteral("Field 'auth' has not been initialized."));
    return auth_;
}

} // namespace vesk
