#pragma once
// Turns the sign-in service's refusals into AuthError{code, message}, with the
// message a person reads worded as the official Firebase SDKs word it.

#include "platform/core/errors.h"

#include <QByteArray>

namespace vesk::firebase {

inline constexpr const char *kNetworkRequestFailed = "NETWORK_REQUEST_FAILED";

// From the service's error text ("EMAIL_EXISTS", "WEAK_PASSWORD : Password
// should be at least 6 characters"): code is the part before " : ".
AuthError authErrorFromServiceText(const QString &serviceText);

// From an HTTP answer outside 200-299: reads {"error":{"message":...}}; an
// answer without that shape still becomes an AuthError naming the status.
AuthError authErrorFromReply(int status, const QByteArray &body);

// No answer at all: refused connection, time-out, unreachable host. The
// detail, when given, says more (which proxy refused, and how).
AuthError networkAuthError(const QString &detail = QString());

} // namespace vesk::firebase
