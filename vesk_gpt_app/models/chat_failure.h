#pragma once
// Why a chat request failed, in the terms a person can act on: the one line
// the chat shows under the conversation and which controls go with it. The
// printed error stays in the conversation for whoever wants the detail; this
// is the short answer to "what now?".

#include "vesk_gpt_app/models/chat_message.h"

#include <QString>

#include <exception>

namespace vesk {

enum class ChatFailureKind {
    noConnection,    // nothing reached the service: refused, unreachable, reset, TLS
    timeout,         // the service did not answer, or stopped answering, in time
    unauthorized,    // 401 or 403: signed out, or the key is refused
    paymentRequired, // 402: the plan has expired or the balance has run out
    modelNotInPlan,  // 403 "model_not_in_plan": the plan does not include the model asked for
    tooManyRequests, // 429
    serverFailure,   // 5xx
    other,           // anything else: an answer of the wrong shape, another status
};

struct ChatFailure {
    ChatFailureKind kind = ChatFailureKind::other;
    QString text; // the catalogue's line for the kind

    // Sending again may help; only a refusal for money needs the billing page first.
    bool offersRepeat() const { return true; }
    bool offersBilling() const { return kind == ChatFailureKind::paymentRequired; }
};

// The catalogue key of a kind's line ("paid.failure.<kind>").
QString chatFailureKey(ChatFailureKind kind);

// The one place that sorts failures of the chat request and its stream.
ChatFailure classifyChatFailure(const std::exception_ptr &error);

// The raw lines a failure leaves in its conversation ("ERROR: ...",
// "Trace: ..."): kept, so nothing is lost, but they are the failure's
// details, not turns of the conversation. The list shows them folded and
// exports leave them out unless asked. Older conversations kept them as
// complete messages out of context, so those count too.
bool isFailureDetail(const VeskChatMessage &message);

} // namespace vesk
