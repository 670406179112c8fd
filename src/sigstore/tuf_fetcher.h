// Downloads for the TUF client: one attempt per file, bounded in size, bound
// to the caller's context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zolva::sigstore::tuf {

// The repository has no such file (HTTP 403 or 404): the end of a root chain.
const Error& ErrNotFound();
// The file is larger than the caller allows.
const Error& ErrTooLarge();

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual zolva::Result<std::string> Fetch(const Context& ctx, const std::string& url, int64_t max_bytes) = 0;
};

// HTTP(S) through libcurl.
std::shared_ptr<Fetcher> NewHTTPFetcher();

}  // namespace zolva::sigstore::tuf
