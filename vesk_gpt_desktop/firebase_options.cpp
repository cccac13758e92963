/*
 * Hands out a copy of the sign-in options held by AppConfig.
 */
#include "vesk_gpt_desktop/firebase_options.h"

#include "vesk_app_utils/core/app_config.h"

namespace vesk {

firebase::FirebaseAppOptions DefaultFirebaseOptions::currentPlatform()
{
    return AppConfig::instance().firebase;
}

} // namespace vesk
