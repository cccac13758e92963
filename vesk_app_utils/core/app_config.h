#pragma once
// Deployment settings: one JSON file plus environment overrides. Nothing
// secret lives in the repository; the service-account document is only named
// here by its path.

#include "platform/firebase_auth/firebase_app.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace vesk {

using FirebaseOptions = firebase::FirebaseAppOptions;

struct AppConfig {
    QString backendUrl;          // https origin of the back-end, no trailing "/"
    QString appTitle;            // window title: the service's domain name
    QString loginTitle;          // title of the sign-in form in login mode
    QString paymentGatewayUrl;   // origin of the payment gateway, e.g. https://gateway.example
    QString paymentForm;         // merchant's payment form name at the gateway
    FirebaseOptions firebase;
    QString serviceAccountFile;  // path of the service-account JSON document
    QString cloudScope;          // OAuth scope asked for at start-up
    double keptSignInWaitSeconds = 3; // how long start-up waits for the secret store
    // The way out for every connection: empty to follow the environment's
    // proxy variables, "direct", or a proxy address (http://, socks5://,
    // socks5h://, with user:password@ when the proxy asks for them).
    QString proxy;

    // Reads the file named by VESK_CONFIG, else <config dir>/vesk/config.json,
    // then applies VESK_BACKEND_URL and VESK_SERVICE_ACCOUNT_FILE. A missing
    // file yields the defaults; a broken one, or a "proxy" that cannot be
    // used, is an error (ConfigError).
    static AppConfig load();
    static AppConfig fromJson(const QJsonObject &object);
    static QString defaultPath();

    // The process-wide settings, loaded on first use. Loading them also sets
    // the proxy rules of every connection the process makes.
    static const AppConfig &instance();
    // Tests and tools replace the process-wide settings (and proxy rules).
    static void setInstance(const AppConfig &config);
};

} // namespace vesk
