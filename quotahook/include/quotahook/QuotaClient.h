// Asks the service over its quota socket: connect, one request line, one
// reply line, all within a time limit, so that a stopped or stuck service
// never holds up smbd (which waits for its hooks).
#pragma once

#include <chrono>
#include <string>

#include "core/Result.h"
#include "quotahook/QuotaWire.h"

namespace zentrav::quotahook {

// The error says why there is no reply (no service, refused, late, garbled).
[[nodiscard]] Result<QuotaReply> AskQuotaService(const std::string& socketPath, const QuotaRequest& request,
                                                 std::chrono::milliseconds limit);

}  // namespace zentrav::quotahook
