// A TUF client for one repository: the root rotation chain from a pinned
// initial root, then timestamp, snapshot and targets, each checked for
// signatures and thresholds, versions, rollback, expiry, length and hashes;
// then one target file. Metadata is cached on disk, and a cache that is
// complete and unexpired answers without contacting the repository.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "sigstore/tuf_fetcher.h"

namespace zolva::sigstore::tuf {

// Expired metadata, or a rollback to an older version.
const Error& ErrExpired();
const Error& ErrRollback();
// A downloaded file that differs from what signed metadata says of it.
const Error& ErrMismatch();

struct Options {
  std::string repository_url;  // without a trailing "/"
  std::string initial_root;    // the pinned root.json of that repository
  std::string cache_dir;       // metadata and targets live under it
  std::shared_ptr<Fetcher> fetcher;
  // Seconds since 1970; the system clock when empty.
  std::function<int64_t()> now;
  // Use unexpired cached metadata without asking the repository.
  bool prefer_cache = true;
  int max_root_rotations = 32;
};

// The verified bytes of the target `name`.
zolva::Result<std::string> FetchTarget(const Context& ctx, const Options& opts, const std::string& name);

// The folder of one repository's cache inside `cache_dir`: the URL without
// its scheme, with "/" and ":" replaced.
std::string RepositoryCacheDir(const std::string& cache_dir, const std::string& repository_url);

}  // namespace zolva::sigstore::tuf
