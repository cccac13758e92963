/*
 * Connects the app registry and the auth clients to the plug-in host. Each register function
 * creates its channel, hands it to the registrar and records it, and once both are known the core
 * channel is given the auth channel. From then on initializeApp has the auth channel build the
 * app's client and restore its kept sign-in before the app is published. FirebaseAuth::instance()
 * later finds the same client through the host's current registry. Apps and clients are each held
 * once per app name.
 */
#include "platform/firebase_auth/firebase_plugin.h"

#include "platform/core/errors.h"

namespace vesk::firebase {
namespace {

// The two plug-ins are registered one after the other; whichever comes second
// introduces them, so that initialising an app also prepares its auth client.
QPointer<FirebaseAuthChannel> &registeredAuth()
{
    // A QPointer turns null when its channel is destroyed, so introduce() cannot pass on a channel
    // that no longer exists.
    static QPointer<FirebaseAuthChannel> channel;
    return channel;
}
QPointer<FirebaseCoreChannel> &registeredCore()
{
    static QPointer<FirebaseCoreChannel> channel;
    return channel;
}
void introduce()
{
    if (registeredAuth() && registeredCore())
        registeredCore()->setAuthChannel(registeredAuth());
}

} // namespace

FirebaseAuthChannel::FirebaseAuthChannel(QObject *parent) : QObject(parent), factory_(&makeNetworkClient) {}
FirebaseAuthChannel::~FirebaseAuthChannel() = default;

std::unique_ptr<FirebaseAuth> FirebaseAuthChannel::makeNetworkClient(const FirebaseApp &app)
{
    // One secret per project and app, so two configurations never share a sign-in.
    const QString key = QStringLiteral("firebase_auth/%1/%2").arg(app.options().projectId, app.name());
    // The default app of a project "demo" gets the key "firebase_auth/demo/[DEFAULT]". Changing
    // this format would leave sign-ins kept under the old key unread.
    return std::make_unique<FirebaseAuth>(app, std::make_shared<NetworkRestTransport>(),
                                          std::make_shared<KeychainSessionStore>(QStringLiteral("vesk"), key));
}

FirebaseAuth *FirebaseAuthChannel::authFor(const FirebaseApp &app)
{
    // Clients are found by app name alone, so a later app object with the same name gets the
    // existing client, whatever its options.
    if (FirebaseAuth *client = clients_.value(app.name()))
        return client;
    std::unique_ptr<FirebaseAuth> made = factory_(app);
    // The channel becomes the QObject parent and so deletes the client. The unique_ptr gives up
    // ownership right after, which avoids a second deletion.
    made->setParent(this);
    FirebaseAuth *client = made.release();
    clients_.insert(app.name(), client);
    return client;
}

QCoro::Task<> FirebaseAuthChannel::prepare(const FirebaseApp &app)
{
    co_await authFor(app)->restoreKeptSignIn(keptSignInWait_);
}

FirebaseCoreChannel::FirebaseCoreChannel(QObject *parent) : QObject(parent) {}
FirebaseCoreChannel::~FirebaseCoreChannel() { qDeleteAll(apps_); }

QCoro::Task<FirebaseApp *> FirebaseCoreChannel::initializeApp(FirebaseAppOptions options, QString name)
{
    // Comes before the options are checked: asking again for a known name returns the first app
    // and ignores the new options, even incomplete ones.
    if (FirebaseApp *existing = apps_.value(name))
        co_return existing;
    if (options.apiKey.isEmpty())
        throw ConfigError(QStringLiteral("The sign-in service's options lack the API key"), QStringLiteral("firebase.apiKey"));
    if (options.projectId.isEmpty())
        throw ConfigError(QStringLiteral("The sign-in service's options lack the project identifier"),
                          QStringLiteral("firebase.projectId"));
    auto app = std::make_unique<FirebaseApp>(name, std::move(options));
    // The app is not in apps_ yet, so app() does not return it until the restore has finished or
    // given up waiting. Without an auth channel this step is skipped and the app is still created.
    if (auth_)
        co_await auth_->prepare(*app);
    // Another initialisation of the same name may have finished while the
    // kept sign-in was read; the first one stays.
    if (FirebaseApp *existing = apps_.value(name))
        co_return existing;
    // The map takes ownership here, and the destructor deletes what it holds. On the early return
    // above, the unique_ptr frees the surplus app instead.
    FirebaseApp *out = app.release();
    apps_.insert(name, out);
    co_return out;
}

FirebaseApp *FirebaseCoreChannel::app(const QString &name) const { return apps_.value(name); }

FirebaseCoreChannel *coreChannel()
{
    auto *registry = host::PluginRegistry::current();
    return registry ? registry->channel<FirebaseCoreChannel>(QString::fromLatin1(kFirebaseCoreChannel)) : nullptr;
}

FirebaseAuthChannel *authChannel()
{
    auto *registry = host::PluginRegistry::current();
    return registry ? registry->channel<FirebaseAuthChannel>(QString::fromLatin1(kFirebaseAuthChannel)) : nullptr;
}

FirebaseAuth *FirebaseAuth::instance()
{
    FirebaseCoreChannel *core = coreChannel();
    FirebaseAuthChannel *auth = authChannel();
    if (!core || !auth)
        throw StateError(QStringLiteral("The sign-in service's plug-ins are not registered"));
    FirebaseApp *app = core->app();
    if (!app)
        throw StateError(QStringLiteral("The sign-in service's default app has not been initialised"));
    // Creates the client if the app was initialised without an auth channel; in that case no kept
    // sign-in has been restored for it.
    return auth->authFor(*app);
}

} // namespace vesk::firebase

namespace vesk {

void registerFirebaseAuthPlugin(host::Registrar &registrar)
{
    auto *channel = new firebase::FirebaseAuthChannel;
    registrar.addChannel(QString::fromLatin1(firebase::kFirebaseAuthChannel), channel);
    // Recorded before introduce() runs, which does nothing until both channels are known. The two
    // plug-ins can therefore be registered in either order.
    firebase::registeredAuth() = channel;
    firebase::introduce();
}

void registerFirebaseCorePlugin(host::Registrar &registrar)
{
    auto *channel = new firebase::FirebaseCoreChannel;
    registrar.addChannel(QString::fromLatin1(firebase::kFirebaseCoreChannel), channel);
    firebase::registeredCore() = channel;
    firebase::introduce();
}

} // namespace vesk
