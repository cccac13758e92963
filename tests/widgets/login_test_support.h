#pragma once
// The App's sign-in wiring over a fake network, for screen tests and the
// gallery: the real plug-in channels, VeskFirebaseApp and VeskAppAuth, with
// the sign-in client talking to FakeIdentityService instead of Google.
// Both services are process-wide, so one stack serves a whole test program.

#include "platform/firebase_auth/firebase_plugin.h"
#include "platform/host/host.h"
#include "tests/unit/accounts_await.h"
#include "tests/unit/accounts_fakes.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_gpt_desktop/firebase/vesk_firebase_app.h"
#include "vesk_gpt_desktop/services/app_auth.h"

namespace vesk::testing {

class FakeSignInStack {
public:
    static FakeSignInStack &instance()
    {
        static FakeSignInStack *stack = new FakeSignInStack; // lives as long as the services it feeds
        return *stack;
    }

    std::shared_ptr<FakeIdentityService> service = std::make_shared<FakeIdentityService>();
    std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();

    firebase::FirebaseAuth *client() const { return VeskFirebaseApp::instance().auth(); }

    // Back to nobody signed in and no requests seen; accounts stay.
    void reset()
    {
        if (client()->currentUser())
            await(VeskAppAuth::instance().logout());
        service->requests.clear();
        service->scripted.clear();
        service->offline = false;
    }

    void addAccount(const QString &email, const QString &password, bool verified)
    {
        service->accounts.insert(email, {QStringLiteral("uid-%1").arg(service->accounts.size() + 1), password, verified});
    }

    void signIn(const QString &email, const QString &password)
    {
        await(client()->signInWithEmailAndPassword(email, password));
    }

private:
    FakeSignInStack()
    {
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        AppConfig config = AppConfig::fromJson({});
        config.appTitle = QStringLiteral("vesk.test");
        config.loginTitle = QStringLiteral("vesk.test");
        config.backendUrl = QStringLiteral("http://127.0.0.1:1");
        config.firebase.apiKey = QStringLiteral("fake-api-key");
        config.firebase.projectId = QStringLiteral("demo-vesk");
        AppConfig::setInstance(config);

        auto *registry = new host::PluginRegistry;
        registerFirebaseAuthPlugin(registry->registrarFor(QStringLiteral("FirebaseAuthPlugin")));
        registerFirebaseCorePlugin(registry->registrarFor(QStringLiteral("FirebaseCorePlugin")));
        host::PluginRegistry::setCurrent(registry);
        firebase::authChannel()->setClientFactory([this](const firebase::FirebaseApp &app) {
            return std::make_unique<firebase::FirebaseAuth>(app, service, store);
        });
        await(VeskFirebaseApp::instance().init());
        VeskAppAuth::instance().init();
    }
};

} // namespace vesk::testing
