/*
 * Turns refusals of a sign-in request into AuthError values with a code and a readable sentence.
 * Replies and connection failures take different ways in, but both are reduced to one service
 * text, which is split into code and detail, normalised and looked up in a fixed table. A reply
 * whose body yields no such text skips the table and reports the HTTP status instead. The
 * functions keep no state beyond that table, which is built once and then only read.
 */
#include "platform/firebase_auth/auth_errors.h"
#include "platform/core/json_bounds.h"

#include <QHash>
#include <nlohmann/json.hpp>

namespace vesk::firebase {
namespace {

const QHash<QString, QString> &messages()
{
    // Built on the first call and shared afterwards. Keys are matched exactly, including case.
    // Several codes share one sentence, so code that must tell them apart has to compare the code
    // and not the message.
    static const QHash<QString, QString> table = {
        {QStringLiteral("EMAIL_NOT_FOUND"),
         QStringLiteral("There is no user record corresponding to this identifier. The user may have been deleted.")},
        {QStringLiteral("USER_NOT_FOUND"),
         QStringLiteral("There is no user record corresponding to this identifier. The user may have been deleted.")},
        {QStringLiteral("INVALID_PASSWORD"),
         QStringLiteral("The password is invalid or the user does not have a password.")},
        {QStringLiteral("INVALID_LOGIN_CREDENTIALS"),
         QStringLiteral("The supplied auth credential is incorrect, malformed or has expired.")},
        {QStringLiteral("EMAIL_EXISTS"), QStringLiteral("The email address is already in use by another account.")},
        {QStringLiteral("WEAK_PASSWORD"), QStringLiteral("The given password is invalid.")},
        {QStringLiteral("INVALID_EMAIL"), QStringLiteral("The email address is badly formatted.")},
        {QStringLiteral("MISSING_EMAIL"), QStringLiteral("An email address must be provided.")},
        {QStringLiteral("MISSING_PASSWORD"), QStringLiteral("A non-empty password must be provided.")},
        {QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"),
         QStringLiteral("We have blocked all requests from this device due to unusual activity. Try again later.")},
        {QStringLiteral("RESET_PASSWORD_EXCEED_LIMIT"),
         QStringLiteral("We have blocked all requests from this device due to unusual activity. Try again later.")},
        {QStringLiteral("USER_DISABLED"), QStringLiteral("The user account has been disabled by an administrator.")},
        {QStringLiteral("OPERATION_NOT_ALLOWED"),
         QStringLiteral("This operation is not allowed. You must enable this service in the console.")},
        {QStringLiteral("PASSWORD_LOGIN_DISABLED"),
         QStringLiteral("This operation is not allowed. You must enable this service in the console.")},
        {QStringLiteral("TOKEN_EXPIRED"),
         QStringLiteral("The user's credential is no longer valid. The user must sign in again.")},
        {QStringLiteral("INVALID_REFRESH_TOKEN"),
         QStringLiteral("The user's credential is no longer valid. The user must sign in again.")},
        {QStringLiteral("CREDENTIAL_TOO_OLD_LOGIN_AGAIN"),
         QStringLiteral("This operation is sensitive and requires recent authentication. Log in again before retrying "
                        "this request.")},
        {QStringLiteral("INVALID_ID_TOKEN"),
         QStringLiteral("This user's credential isn't valid for this project. This can happen if the user's token has "
                        "been tampered with, or if the user isn't for the project associated with this API key.")},
        {QStringLiteral("USER_MISMATCH"),
         QStringLiteral("The supplied credentials do not correspond to the previously signed in user.")},
        {QStringLiteral("INVALID_API_KEY"), QStringLiteral("An invalid API Key was supplied in the request.")},
        {QStringLiteral("QUOTA_EXCEEDED"), QStringLiteral("The project's quota for this operation has been exceeded.")},
        {QString::fromLatin1(kNetworkRequestFailed),
         QStringLiteral("A network error (such as timeout, interrupted connection or unreachable host) has occurred.")},
    };
    return table;
}

// The service answers a wrong key with a Google API error, not a code of its own.
QString normalisedCode(const QString &code)
{
    // The first form is matched by its beginning, so whatever explanation follows it does not
    // matter. Both forms become the one key that the table holds; without this the person would
    // get the internal-error wording.
    if (code.startsWith(QLatin1String("API key not valid")) || code == QLatin1String("API_KEY_INVALID"))
        return QStringLiteral("INVALID_API_KEY");
    return code;
}

} // namespace

AuthError authErrorFromServiceText(const QString &serviceText)
{
    // Only the first separator counts, so a later " : " stays in the detail. For "WEAK_PASSWORD :
    // Password should be at least 6 characters" sep is 13, the code is the 13 characters before
    // it, and the detail starts at 16, past the three separator characters.
    const qsizetype sep = serviceText.indexOf(QLatin1String(" : "));
    const QString code = normalisedCode((sep < 0 ? serviceText : serviceText.left(sep)).trimmed());
    const QString detail = sep < 0 ? QString() : serviceText.mid(sep + 3).trimmed();
    // A code missing from the table gives an empty string, which leads to the internal-error
    // wording. The unknown code itself is still kept in the AuthError, and it fills the brackets
    // when there is no detail.
    const QString known = messages().value(code);
    if (known.isEmpty())
        return AuthError(code, QStringLiteral("An internal error has occurred. [ %1 ]").arg(detail.isEmpty() ? code : detail));
    // The service's own detail ("Password should be at least 6 characters")
    // tells the person what to change, so it goes along the way the SDKs add it.
    return AuthError(code, detail.isEmpty() ? known : QStringLiteral("%1 [ %2 ]").arg(known, detail));
}

AuthError authErrorFromReply(int status, const QByteArray &body)
{
    // A body that does not parse becomes a null JSON value, which fails the object test below. An
    // HTML page sent with status 502 therefore ends as "An internal error has occurred. [ HTTP 502
    // ]" and not as a parse failure.
    const auto json = jsonbounds::tryParse(std::string_view(body.constData(), std::size_t(body.size())))
                          .value_or(nlohmann::ordered_json());
    if (json.is_object() && json.contains("error")) {
        const auto &error = json["error"];
        // The type is checked before the value is read, because get() on a JSON value of another
        // type throws and would hide the refusal being reported.
        if (error.is_object() && error.contains("message") && error["message"].is_string())
            return authErrorFromServiceText(QString::fromStdString(error["message"].get<std::string>()));
        // Upper case brings the text in line with the table's keys. "invalid_grant" becomes
        // INVALID_GRANT, which has no entry, so the message is the internal-error sentence with
        // INVALID_GRANT in brackets.
        if (error.is_string()) // the secure-token endpoint sometimes answers {"error": "invalid_grant"}
            return authErrorFromServiceText(QString::fromStdString(error.get<std::string>()).toUpper());
    }
    return AuthError(QStringLiteral("INTERNAL_ERROR"),
                     QStringLiteral("An internal error has occurred. [ HTTP %1 ]").arg(status));
}

AuthError networkAuthError(const QString &detail)
{
    // Builds the same "CODE : detail" text that the service sends, so the table and the bracketed
    // detail are handled in one place. The constant used here is also the table's key, and the two
    // must stay the same.
    QString text = QString::fromLatin1(kNetworkRequestFailed);
    if (!detail.isEmpty())
        text += QStringLiteral(" : ") + detail;
    return authErrorFromServiceText(text);
}

} // namespace vesk::firebase
