// The hash updater: one JavaScript or Python lockfile rewritten so that every
// package version the libraries registry serves carries the registry's
// checksums, beside the old ones (append) or instead of them (replace).
// Lookups run many at a time; the codec edits only the affected entries; a
// unified diff is printed and the file replaced atomically (not in a dry run).
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/first_kept.h"
#include "base/printable.h"
#include "libraries/pyregistry/client.h"
#include "libraries/registry/npm_client.h"

namespace zolva::updatehashes {

inline constexpr int kLookups = 100;  // registry lookups in flight per run
inline constexpr char kTempPrefix[] = ".update-hashes-";

// An entry the run left as it was, and why: it does not come from the
// registry (a git, file, link or other-host source; a VCS, path or
// other-index requirement, whose registry namesake may be another package;
// an npm entry inside its parent's tarball), or an appended hash would make
// installs of it fail.
struct SkippedSource {
  std::string Name, Version, Reason;
};

// A Python entry some of whose files the index does not serve: its files,
// and the names of those the index lacks, which stay on their own index.
struct PartlyServed {
  std::string Name, Version;
  size_t Files = 0;
  std::vector<std::string> Missing;
};

// A Python entry the registry serves files of without a digest of the kind
// the lockfile pins (an md5 or sha1 where uv.lock pins a sha256, an empty
// one): those files are never written, and the entry keeps what it holds
// for them. When the registry serves no other file of it, the entry is
// left as it was (Whole).
struct UnpinnedDigests {
  std::string Name, Version;
  std::string Algorithm;           // what the lockfile pins: "sha256", or "sha256 or sha512"
  std::vector<std::string> Files;  // the registry's names of those files
  bool Whole = false;
};

// The kind of an entry's error when the run stopped before its lookup was
// answered (internal::entryError).
const Error& ErrNotLookedUp();

// The cause an entry's error is listed and counted under: "not looked up",
// or the lookup's own (regerr::CauseOf).
std::string LookupCause(const Error& err);

// The errors of a run in lockfile order: kListed kept whole, the first of
// each cause among them, the rest counted by their cause (LookupCause), so
// a lockfile of a million entries that each fail keeps a hundred errors,
// not one each, and a cause met once is listed beside one met a thousand
// times. Entries that failed alike (the copies of one name and version,
// which one answer serves) take one place: the error is listed once,
// saying how many entries it stands for. An alias is named by its own
// name, so it keeps a line of its own.
class RunErrors {
 public:
  static constexpr size_t kListed = FirstOfEachKept<size_t, std::string>::kListed;

  void Add(Error err);
  // Entries that failed.
  size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // The errors listed, in order; one that stands for several entries ends
  // with their number.
  std::vector<Error> Listed() const;
  // The entries each listed error stands for, in the same order.
  std::vector<size_t> ListedEntries() const;
  // Of the entries not listed, how many and how many of each cause.
  size_t Unlisted() const;
  std::map<std::string, size_t> UnlistedByCause() const;

 private:
  struct Listing {
    Error err;
    std::string message, cause;
    size_t entries = 1;
  };
  // Counts a listed error that another took the place of: its entries
  // past the one the tally counted go to its cause.
  void dropDisplaced();

  FirstOfEachKept<size_t, std::string> tally_;    // of listing ids, in the order they came
  std::map<size_t, Listing> listed_;              // by id: those the tally lists
  std::map<std::string, size_t> byMessage_;       // listed ids by their error's text
  std::map<std::string, size_t> displacedExtra_;  // by cause
  size_t nextID_ = 0;
  size_t count_ = 0;
};

// Every entry counts in one of UpdatedPackages, PartlyUpdated,
// AlreadyCurrent, NotInZolvane, SkippedScopedPackages, SkippedSources,
// SkippedAppends, SkippedPartlyServed, the Whole ones of Unpinned,
// LookupErrors and Unplaced, which add up to TotalPackages.
struct Result {
  std::string Format;
  int TotalPackages = 0;
  int CheckedPackages = 0;
  int UpdatedPackages = 0;
  int HashesReplaced = 0;  // of those, entries that lost a hash they held
  int AlreadyCurrent = 0;
  int NotInZolvane = 0;
  int FallbackApplied = 0;
  int StaleZvrReplaced = 0;
  bool Replace = false;
  int SkippedScopedPackages = 0;
  std::optional<std::set<std::string>> SkippedScopes;  // JavaScript runs only
  std::vector<SkippedSource> SkippedSources;           // lockfile order
  // Entries an append left as they were: beside their own hashes the
  // registry's would make their manager refuse the tarball of their own
  // registry, or an entry with no hash of its own would hold the
  // registry's alone (lockfile order; never in a replacing run).
  std::vector<SkippedSource> SkippedAppends;
  // Entries whose files the registry serves took its hashes (beside their
  // own in an append, in their place in a replace) while the files it lacks
  // kept their own URLs and hashes (lockfile order).
  std::vector<PartlyServed> PartlyUpdated;
  // Entries of which the registry serves other files of their version but
  // none they hold, so that nothing of theirs changed: all their files
  // stay on their own index (lockfile order).
  std::vector<PartlyServed> SkippedPartlyServed;
  std::vector<UnpinnedDigests> Unpinned;  // Python runs only (lockfile order)
  int LookedUp = 0;                                    // lookups that were answered
  int LookupErrors = 0;                                // lookups that failed
  int Unplaced = 0;  // Python entries none of whose edits the codec could place (each in Errors)
  int EditErrors = 0;  // of Errors, the edits the codec could not place; the others are lookup failures
  RunErrors Errors;
  // What stopped the lookups part way (the registry judged for the run,
  // base/idle_deadline.h), said once; the entries it left unanswered are
  // in Errors.
  Error Stopped;
  std::string Diff;
};

struct Options {
  std::string lockfilePath;  // empty: detected in dir
  std::string dir;           // empty: the current directory
  bool replace = false;
  bool dryRun = false;
  bool verbose = false;
  std::optional<printable::Writer> out;  // the diff; standard output when none
  std::optional<printable::Writer> log;  // progress and notes; `out` when none
  // The registry base URLs the lookups go to: what they serve counts as
  // the registry's, whatever its scheme.
  std::vector<std::string> registryURLs;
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

}  // namespace zolva::updatehashes
