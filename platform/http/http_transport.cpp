#include "platform/http/http_transport.h"

namespace vesk {

HttpTransport::~HttpTransport() = default;

} // namespace vesk
