// The caches a checks environment may name: the built-in tool caches with
// the variables the platform sets for them, the grammar of a keyed pool's
// key and size, and which pool's cache a job of a run mounts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "checks/trustpolicy/trustpolicy.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::cachescope {

inline constexpr int64_t kGi = int64_t{1} << 30;
inline constexpr int64_t kMinSize = kGi;
inline constexpr int64_t kMaxSize = 128 * kGi;
inline constexpr int64_t kDefaultSize = 16 * kGi;
inline constexpr size_t kMaxKeyLen = 32;

struct BuiltinCache {
  std::string Toolchain;                    // the package that provides the tool
  std::map<std::string, std::string> Vars;  // variable -> mount path ("~/" is /home/build)
};

// gobuild, gomod, node and python; fixed at start and only read.
const std::map<std::string, BuiltinCache>& BuiltinCaches();

Status ValidKey(std::string_view key);
Status ValidSize(int64_t bytes);
// "<n>Gi" with n from 1 to 128.
Result<int64_t> ParseSize(std::string_view text);
// "16Gi" for whole Gi, else the byte count and "B".
std::string FormatSize(int64_t bytes);

// Which stored cache backs each cache path of a job, and what it may do.

namespace workflowpb = ::zolvane::sandbox::runtime::workflow::v1;
namespace workflowrunpb = ::zolvane::sandbox::runtime::workflowrun::v1;

// The credentials a job holds or passes its outputs to.
struct Credentials {
  std::vector<std::string> Identities;  // sorted, each once
  bool GitHubToken = false;

  bool Empty() const { return Identities.empty() && !GitHubToken; }
  // The identities and "github-token/read" when the token is held, sorted.
  std::vector<std::string> Keys() const;
  // "deploy, github-token".
  std::string String() const;
};

// One stored cache.
struct Scope {
  std::string Owner, RepositoryID;
  std::string Pool;
  std::vector<std::string> Rings;  // as texts, sorted
  int64_t Generation = 0;
  std::string Type, Path;
  int64_t PullRequest = 0;  // set only for a pool holding ring 0
  std::string CacheKey;
  int64_t Size = 0;
};

struct Mount {
  std::string Type;  // the built-in cache name, or "directory"
  std::string Path;  // "~/" for the cache user's home
  std::string Var;   // the variable the platform sets to the path; built-ins only
  std::vector<std::string> Key;
  cachescope::Scope Scope;
  bool Read = false, Write = false;
  std::optional<cachescope::Scope> Seed;
  // A keyed cache's seed pool default scope, read while the keyed seed is empty.
  std::optional<cachescope::Scope> UnkeyedSeed;
  bool NoSUID = true, NoDev = true;
  bool RootView = false;  // root steps see the cache through an idmapping

  // "read-only, key deps up to 32Gi, per pull request, seeded from main".
  std::string Access() const;
};

struct Selection {
  std::string Pool;
  std::vector<Mount> Mounts;  // in path order; empty when Reason is set
  std::string Reason;
};

// The mounts a job gets in a run, or why it gets none.
Selection Select(const workflowrunpb::TrustRecord* trust, const trustpolicy::Policy* policy, const std::string& owner,
                 const std::string& repositoryID, int64_t pullRequest, const workflowpb::Caches* caches,
                 const std::string& user, const std::vector<std::string>& identities, bool githubToken,
                 const Error& credsErr, bool disabled, bool skipCacheLookup);

// A job counts as holding every credential of every job downstream of its outputs.
zolva::Result<Credentials> JobCredentials(const workflowpb::Workflow& workflow, const std::string& job);

// For every job with caches and every pool of the policy, what the job
// would mount; empty when no job names caches.
std::string Explain(const workflowpb::Workflow* workflow, const trustpolicy::Policy* policy);

}  // namespace zolva::cachescope
