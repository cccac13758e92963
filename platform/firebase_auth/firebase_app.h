#pragma once
// An initialised sign-in app: its name and the options record it was made with.

#include <QString>

namespace vesk::firebase {

inline constexpr const char *kDefaultAppName = "[DEFAULT]";

struct FirebaseAppOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString storageBucket;
    QString iosBundleId;
};

class FirebaseApp {
public:
    FirebaseApp(QString name, FirebaseAppOptions options) : name_(std::move(name)), options_(std::move(options)) {}
    const QString &name() const { return name_; }
    const FirebaseAppOptions &options() const { return options_; }

private:
    QString name_;
    FirebaseAppOptions options_;
};

} // namespace vesk::firebase
