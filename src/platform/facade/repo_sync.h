// The state of a repository's mirroring, on the first-generation Registry
// service over the facade's API connection. Remote errors come back
// unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/reply.h"

namespace zolva::platform::facade {

class Clients;

struct SyncStatus {
  std::string Status;                        // the state's name, or its number when it has none
  std::optional<std::int64_t> CreateSeconds;  // Unix seconds, when the server sent a creation time
  // The reply as received, for the platform's own JSON form.
  ReplyMessage Reply;
};

Result<SyncStatus> GetSyncStatus(const Context& ctx, Clients& clients, const std::string& repoID);

}  // namespace zolva::platform::facade
