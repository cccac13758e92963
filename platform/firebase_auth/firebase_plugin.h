#pragma once
// The sign-in service as two plug-in channels, the way the App finds its
// native services: "vesk.firebase_core" initialises apps, "vesk.firebase_auth"
// hands out the auth client of an app.

#include "platform/firebase_auth/firebase_app.h"
#include "platform/firebase_auth/firebase_auth.h"
#include "platform/host/host.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace vesk::firebase {

inline constexpr const char *kFirebaseAuthChannel = "vesk.firebase_auth";
inline constexpr const char *kFirebaseCoreChannel = "vesk.firebase_core";

class FirebaseAuthChannel : public QObject {
    Q_OBJECT
public:
    // Makes the client of an app; tests hand in one over a fake transport.
    using ClientFactory = std::function<std::unique_ptr<FirebaseAuth>(const FirebaseApp &)>;

    explicit FirebaseAuthChannel(QObject *parent = nullptr);
    ~FirebaseAuthChannel() override;

    void setClientFactory(ClientFactory factory) { factory_ = std::move(factory); }
    // How long prepare() waits for the secret store before it goes on as if
    // no sign-in were kept.
    void setKeptSignInWait(std::chrono::milliseconds wait) { keptSignInWait_ = wait; }

    // The same client for the same app, every time; made on first use.
    FirebaseAuth *authFor(const FirebaseApp &app);

    // Makes the app's client and brings back the sign-in a previous run kept,
    // so that the current user is right as soon as the app is initialised.
    QCoro::Task<> prepare(const FirebaseApp &app);

    // The real client: REST over the network, the session in the OS secret store.
    static std::unique_ptr<FirebaseAuth> makeNetworkClient(const FirebaseApp &app);

private:
    ClientFactory factory_;
    QHash<QString, FirebaseAuth *> clients_;
    std::chrono::milliseconds keptSignInWait_ = FirebaseAuth::defaultKeptSignInWait;
};

class FirebaseCoreChannel : public QObject {
    Q_OBJECT
public:
    explicit FirebaseCoreChannel(QObject *parent = nullptr);
    ~FirebaseCoreChannel() override;

    // The auth plug-in prepares its state for every app initialised here.
    void setAuthChannel(FirebaseAuthChannel *auth) { auth_ = auth; }

    // Initialises the app of that name once; asking again yields the same app.
    // Fails (FormatError) when the options lack the API key or project.
    QCoro::Task<FirebaseApp *> initializeApp(FirebaseAppOptions options,
                                             QString name = QString::fromLatin1(kDefaultAppName));
    // Null until initialised.
    FirebaseApp *app(const QString &name = QString::fromLatin1(kDefaultAppName)) const;

private:
    QPointer<FirebaseAuthChannel> auth_;
    QHash<QString, FirebaseApp *> apps_;
};

// The channels of the running host (PluginRegistry::current()); null when absent.
FirebaseCoreChannel *coreChannel();
FirebaseAuthChannel *authChannel();

} // namespace vesk::firebase

namespace vesk {
// Called by the launcher's plug-in registration, in this order.
void registerFirebaseAuthPlugin(host::Registrar &registrar);
void registerFirebaseCorePlugin(host::Registrar &registrar);
} // namespace vesk
