/*
 * Sorts the exception of a failed chat request into a ChatFailureKind and pairs it with the
 * catalogue's line for that kind. classifyChatFailure() drives this: kindOf() rethrows the stored
 * exception to learn its type, HTTP errors go on to kindOfStatus(), and chatFailureKey() supplies
 * the key to look up. isFailureDetail() stands apart and recognises the raw error lines kept in a
 * conversation.
 */
#include "vesk_gpt_app/models/chat_failure.h"

#include "platform/core/errors.h"
#include "platform/core/json_bounds.h"
#include "platform/localization/catalogue.h"

namespace vesk {
namespace {

// For example, 503 gives serverFailure and 404 gives other.
ChatFailureKind kindOfStatus(int status)
{
    if (status == 401 || status == 403)
        return ChatFailureKind::unauthorized;
    if (status == 402)
        return ChatFailureKind::paymentRequired;
    if (status == 429)
        return ChatFailureKind::tooManyRequests;
    if (status >= 500 && status <= 599)
        return ChatFailureKind::serverFailure;
    return ChatFailureKind::other;
}

// The "error" member of a JSON error body, or nothing; the body is the
// network's and read within bounds.
std::string errorCodeOf(const QByteArray &body)
{
    const std::optional<nlohmann::ordered_json> json =
        jsonbounds::tryParse(std::string_view(body.constData(), std::size_t(body.size())));
    // An unparsable body, or one that is not an object, yields an empty code, which matches no
    // known code and leaves the status to decide.
    if (!json || !json->is_object())
        return {};
    const auto code = json->find("error");
    return code != json->end() && code->is_string() ? code->get<std::string>() : std::string();
}

ChatFailureKind kindOf(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined, so it is sorted out first.
    if (!error)
        return ChatFailureKind::other;
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return ChatFailureKind::timeout;
    } catch (const NetworkError &) {
        return ChatFailureKind::noConnection;
    } catch (const HttpStatusError &e) {
        // Must come before kindOfStatus(), which turns every 403 into unauthorized. The body is
        // parsed for a 403 only.
        if (e.status() == 403 && errorCodeOf(e.body()) == "model_not_in_plan")
            return ChatFailureKind::modelNotInPlan;
        return kindOfStatus(e.status());
    } catch (const AuthError &) {
        // The sign-in service would not hand out a token: signing in again helps.
        return ChatFailureKind::unauthorized;
    } catch (...) {
    }
    // Exceptions of any other type end here, so none escapes to the caller.
    return ChatFailureKind::other;
}

} // namespace

QString chatFailureKey(ChatFailureKind kind)
{
    switch (kind) {
    case ChatFailureKind::noConnection:
        return QStringLiteral("paid.failure.noConnection");
    case ChatFailureKind::timeout:
        return QStringLiteral("paid.failure.timeout");
    case ChatFailureKind::unauthorized:
        return QStringLiteral("paid.failure.unauthorized");
    case ChatFailureKind::paymentRequired:
        return QStringLiteral("paid.failure.paymentRequired");
    case ChatFailureKind::modelNotInPlan:
        return QStringLiteral("paid.failure.modelNotInPlan");
    case ChatFailureKind::tooManyRequests:
        return QStringLiteral("paid.failure.tooManyRequests");
    case ChatFailureKind::serverFailure:
        return QStringLiteral("paid.failure.serverFailure");
    case ChatFailureKind::other:
        return QStringLiteral("paid.failure.other");
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when a new kind lacks its case.
    return QStringLiteral("paid.failure.other");
}

bool isFailureDetail(const VeskChatMessage &message)
{
    if (message.role != VeskChatRole::bot)
        return false;
    // The prefix alone is not enough: a complete reply still in context that starts with "ERROR: "
    // is an ordinary turn, while the same text counts as detail once failed or out of context.
    if (message.state != VeskMessageState::failed && message.inContext)
        return false;
    return message.text.startsWith(QLatin1String("ERROR: ")) || message.text.startsWith(QLatin1String("Trace: "));
}

ChatFailure classifyChatFailure(const std::exception_ptr &error)
{
    // The kind picks the text too, so the two cannot disagree.
    const ChatFailureKind kind = kindOf(error);
    return ChatFailure{kind, t(chatFailureKey(kind))};
}

} // namespace vesk
