#pragma once
// Obtains an authenticated client for the cloud project from the service
// account at start-up. Nothing uses the client afterwards: the step's effect
// is the exchange with the token endpoint, which fails the start-up when the
// endpoint is unreachable or refuses the account.

#include "platform/google_oauth/service_account_client.h"
#include "vesk_gpt_desktop/firebase/service_account.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace vesk {

class VeskFirebaseCloud {
public:
    static VeskFirebaseCloud &instance();

    // Obtains the client and drops it.
    QCoro::Task<> initialize();
    QCoro::Task<std::unique_ptr<google_oauth::AuthClient>> obtainAuthenticatedClient();

    // Five members in this order: private_key_id, private_key, client_email,
    // client_id (each absent when the document lacks it) and type.
    static google_oauth::ServiceAccountCredentials credentialRecord(const VeskGoogleAccount::Document &document);

private:
    VeskFirebaseCloud() = default;
};

} // namespace vesk
