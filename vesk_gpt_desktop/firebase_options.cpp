#include "vesk_gpt_desktop/firebase_options.h"

#include "vesk_app_utils/core/app_config.h"

namespace vesk {

firebase::FirebaseAppOptions DefaultFirebaseOptions::currentPlatform()
{
    const FirebaseOptions &o = AppConfig::instance().firebase;
    return firebase::FirebaseAppOptions{o.apiKey, o.appId, o.messagingSenderId, o.projectId, o.storageBucket,
                                        o.iosBundleId};
}

} // namespace vesk
