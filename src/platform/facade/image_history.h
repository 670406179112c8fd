// An image tag's history and the per-architecture lookups that fill it in,
// always on the first-generation Registry service over the facade's API
// connection. Remote errors come back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace zolva::platform::facade {

class Clients;

// One digest a tag pointed at, from when.
struct TagHistoryEntry {
  Time Updated;  // the zero time when the server sent none
  std::string Digest;
};

// The history of the tag `tagID` in the server's order.
Result<std::vector<TagHistoryEntry>> ListTagHistory(const Context& ctx, Clients& clients, const std::string& tagID);

// The architectures of the index `digest` of the repository `repoID`.
Result<std::vector<std::string>> ListImageArchs(const Context& ctx, Clients& clients, const std::string& repoID,
                                                const std::string& digest);

// The manifest digests of the index `digest` for each of `archs`, in the
// server's order.
Result<std::vector<std::string>> ListManifestDigests(const Context& ctx, Clients& clients, const std::string& repoID,
                                                     const std::string& digest, const std::vector<std::string>& archs);

// The size in bytes of the image `digest` for `arch`.
Result<std::int64_t> GetImageSize(const Context& ctx, Clients& clients, const std::string& repoID,
                                  const std::string& digest, const std::string& arch);

}  // namespace zolva::platform::facade
