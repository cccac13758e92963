#pragma once
// Initialises the sign-in service's default app and keeps its auth client.

#include "platform/firebase_auth/firebase_app.h"
#include "platform/firebase_auth/firebase_auth.h"

#include <QCoro/QCoroTask>

namespace vesk {

class VeskFirebaseApp {
public:
    static VeskFirebaseApp &instance();

    // Initialises the default app with DefaultFirebaseOptions::currentPlatform()
    // through the sign-in plug-in, then keeps the app's auth client.
    QCoro::Task<> init();

    // Both throw StateError naming the field until init() has completed.
    firebase::FirebaseApp *app() const;
    firebase::FirebaseAuth *auth() const;

private:
    VeskFirebaseApp() = default;

    firebase::FirebaseApp *app_ = nullptr;
    firebase::FirebaseAuth *auth_ = nullptr;
};

} // namespace vesk
