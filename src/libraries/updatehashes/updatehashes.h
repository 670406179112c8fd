// The hash updater: one JavaScript or Python lockfile rewritten so that every
// package version the libraries registry serves carries the registry's
// checksums, beside the old ones (append) or instead of them (replace).
// Lookups run many at a time; the codec edits only the affected entries; a
// unified diff is printed and the file replaced atomically (not in a dry run).
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/taskgroup.h"
#include "libraries/pyregistry/client.h"
#include "libraries/registry/npm_client.h"

namespace zolva::updatehashes {

inline constexpr int kLookups = 100;  // registry lookups in flight per run
inline constexpr char kTempPrefix[] = ".update-hashes-";

struct Result {
  std::string Format;
  int TotalPackages = 0;
  int CheckedPackages = 0;
  int UpdatedPackages = 0;
  int AlreadyCurrent = 0;
  int NotInZolvane = 0;
  int FallbackApplied = 0;
  int StaleZvrReplaced = 0;
  bool Replace = false;
  int SkippedScopedPackages = 0;
  std::optional<std::set<std::string>> SkippedScopes;  // JavaScript runs only
  std::vector<Error> Errors;                           // lockfile order
  std::string Diff;
};

struct Options {
  std::string lockfilePath;  // empty: detected in dir
  std::string dir;           // empty: the current directory
  bool replace = false;
  bool dryRun = false;
  bool verbose = false;
  std::ostream* out = nullptr;  // the diff; standard output when null
  std::ostream* log = nullptr;  // progress and notes; `out` when null
  // JavaScript only:
  std::string fallbackRegistryURL;
  std::map<std::string, std::string> scopeRegistries;  // "@scope" -> registry URL, from .npmrc
  std::string registryHost;                            // the run's libraries registry host
  std::set<std::string> includeScopes;
  bool includeAllScopes = false;
};

// The result is absent only when the run failed before parsing.
struct Outcome {
  std::optional<Result> result;
  Error err;
};

Outcome RunJS(const Context& ctx, jslockregistry::Client& client, const Options& opts);
Outcome RunPython(const Context& ctx, pyregistry::Client& client, const Options& opts);

// What both runs share.
namespace internal {

struct Parsed {
  std::string path;
  std::string bytes;
};
// Detection (when no path is given) and reading.
::zolva::Result<Parsed> readLockfile(const Options& opts, ::zolva::Result<std::string> (*detect)(const std::string&));

template <class Handler>
struct Opened {
  Parsed file;
  std::unique_ptr<Handler> codec;
};

// The lockfile read, its codec chosen and parsed.
template <class Handler, class Detect, class DetectFormat>
::zolva::Result<Opened<Handler>> openLockfile(const Options& opts, Detect detect, DetectFormat detectFormat) {
  ZOLVA_ASSIGN_OR_RETURN(Parsed file, readLockfile(opts, detect));
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<Handler> codec, detectFormat(file.path, file.bytes));
  ZOLVA_RETURN_IF_ERROR(codec->Parse(file.bytes));
  return Opened<Handler>{std::move(file), std::move(codec)};
}

template <class T>
struct fetchResult {
  T value{};
  Error err;
};

// lookup(ctx, i) for each of the n entries that `wanted` names, at most
// kLookups at a time; each answer or error stays at its entry's position
// and one failure never stops the others. A fixed set of workers takes the
// entries in turn, so a quick lookup (a cached or in-memory answer) costs no
// task or thread of its own.
template <class T>
std::vector<fetchResult<T>> prefetchAll(const Context& ctx, size_t n, const std::function<bool(size_t)>& wanted,
                                        const std::function<::zolva::Result<T>(const Context&, size_t)>& lookup) {
  std::vector<fetchResult<T>> out(n);
  std::vector<size_t> todo;
  for (size_t i = 0; i < n; ++i)
    if (wanted(i)) todo.push_back(i);
  std::vector<char> ran(n, 0);
  std::atomic<size_t> next{0};
  {
    TaskGroup group(ctx, kLookups);
    const size_t workers = std::min(todo.size(), static_cast<size_t>(kLookups));
    for (size_t w = 0; w < workers; ++w) {
      group.Go([&](const Context& c) -> Error {
        while (!c.Done()) {
          const size_t k = next.fetch_add(1);
          if (k >= todo.size()) break;
          const size_t i = todo[k];
          ran[i] = 1;
          ::zolva::Result<T> got = lookup(c, i);
          if (got.ok()) {
            out[i].value = std::move(*got);
          } else {
            out[i].err = got.error();
          }
        }
        return Error();
      });
    }
    (void)group.Wait();
  }
  // Lookups a cancelled run never started report why (the runs then write
  // nothing: see diffAndWrite).
  for (size_t i : todo)
    if (!ran[i]) out[i].err = ctx.Err() ? ctx.Err() : NewError("the lookup did not run");
  return out;
}
std::ostream& outStream(const Options& opts);
std::ostream& logStream(const Options& opts);
// Prints the diff, then writes unless a dry run; fills result.Diff. Once
// `ctx` is done it prints and writes nothing: a cancelled run is no lookup
// error, and the file keeps every byte it had.
Status diffAndWrite(const Context& ctx, const Options& opts, const std::string& path, const std::string& oldBytes,
                    const std::string& newBytes, Result* result);
// Refuses a link, then replaces the file keeping its mode.
Status atomicWriteFile(const std::string& path, const std::string& data);

}  // namespace internal

}  // namespace zolva::updatehashes
