#pragma once
// The options record the sign-in service is initialised with. Its values are
// deployment settings (the "firebase" object of the settings file), never
// built into the application.

#include "platform/firebase_auth/firebase_app.h"

namespace vesk {

struct DefaultFirebaseOptions {
    static firebase::FirebaseAppOptions currentPlatform();
};

} // namespace vesk
