/*
 * Turns the service-account document into credentials and exchanges them for an authenticated
 * client. obtainAuthenticatedClient() fetches the kept document, chooses the token endpoint and
 * passes on what credentialRecord() builds; initialize() only awaits the outcome, and errors pass
 * through it to its caller.
 */
#include "vesk_gpt_desktop/firebase/vesk_firebase_cloud.h"

#include "vesk_app_utils/core/app_config.h"

namespace vesk {

VeskFirebaseCloud &VeskFirebaseCloud::instance()
{
    static VeskFirebaseCloud cloud;
    return cloud;
}

google_oauth::ServiceAccountCredentials VeskFirebaseCloud::credentialRecord(const VeskGoogleAccount::Document &document)
{
    std::vector<google_oauth::ServiceAccountCredentials::Member> members;
    // A key the document lacks is still listed, with an absent value, so the record keeps its
    // length and order.
    for (const char *key : {"private_key_id", "private_key", "client_email", "client_id"})
        members.emplace_back(QString::fromLatin1(key), VeskGoogleAccount::value(document, QString::fromLatin1(key)));
    // Fixed text, whatever type the document itself states.
    members.emplace_back(QStringLiteral("type"), QStringLiteral("service_account"));
    return google_oauth::ServiceAccountCredentials(std::move(members));
}

QCoro::Task<std::unique_ptr<google_oauth::AuthClient>> VeskFirebaseCloud::obtainAuthenticatedClient()
{
    // The reference outlives the wait below because creds() keeps the document in static storage.
    const VeskGoogleAccount::Document &document = VeskGoogleAccount::creds();
    const QUrl tokenEndpoint(VeskGoogleAccount::value(document, QStringLiteral("token_uri"))
                                 .value_or(QString::fromLatin1(google_oauth::kDefaultTokenEndpoint)));
    const QStringList scopes{AppConfig::instance().cloudScope};
    co_return co_await google_oauth::clientViaServiceAccount(credentialRecord(document), scopes, tokenEndpoint);
}

QCoro::Task<> VeskFirebaseCloud::initialize()
{
    // The client goes out of scope here: no one keeps or uses it.
    auto client = co_await obtainAuthenticatedClient();
    client.reset();
}

} // namespace vesk
