// A repository's checks configuration under `.zolvane/`: files classed by
// their place, every key read with a positioned refusal, checks resolved
// across files and lowered to workflow.v1 jobs, and the combined workflow
// split into one workflow per check file. Reading never stops at the first
// problem: the result carries every refusal at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/tree_fs.h"
#include "checks/authored/offline.h"
#include "checks/stsbinding/stsbinding.h"
#include "checks/trustpolicy/trustpolicy.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::authored {

namespace workflowpb = ::zolvane::sandbox::runtime::workflow::v1;

// The refusals as an error value; its text is their lines joined by "\n".
class DiagnosticsError : public ErrorNode {
 public:
  explicit DiagnosticsError(Diagnostics d) : diags_(std::move(d)) {}
  std::string Message() const override;
  const Diagnostics& diagnostics() const { return diags_; }

 private:
  Diagnostics diags_;
};

struct KeyedCache {
  std::string Key;
  int64_t Size = 0;  // the pool's cap in bytes
};

struct CacheDirectory {
  std::string Path;              // "~/..." under the cache user's home, else absolute
  std::vector<std::string> Key;  // repository-relative key files, as written
};

// The caches one environment declares.
struct Caches {
  std::vector<std::string> Builtin;  // every built-in name, keyed or not, sorted
  std::map<std::string, KeyedCache> Keyed;
  std::vector<CacheDirectory> Directories;

  workflowpb::Caches Proto() const;
  // The variables the platform sets for the named built-in caches.
  std::set<std::string> Vars() const;
};

struct IdentityRun {
  std::string Run;  // "presubmit" or "postsubmit"
  std::string Ref, TargetRef;
};

struct IdentityGCP {
  std::string Provider, Audience;
};

struct IdentityGitHubSTS {
  std::string URL;     // the token-exchange service's HTTPS origin
  std::string Policy;  // the stem of its trust policy file
};

struct IdentityGitHub {
  std::map<std::string, std::string> Permissions;  // "pull-requests" -> "read" | "write"
  std::vector<std::string> Labels;
  std::optional<IdentityGitHubSTS> STS;
};

// A workload identity of .zolvane/ci/identities.yaml.
struct Identity {
  std::string Description;
  std::vector<std::array<std::string, 3>> Checks;  // workflow, "checks", name; "*" for any
  std::vector<std::string> Audiences;
  std::vector<IdentityRun> Allow;
  std::optional<IdentityGCP> GCP;
  std::optional<IdentityGitHub> GitHub;
  std::map<std::string, stsbinding::Config> Zolvane;  // destination -> binding

  bool AllowsPresubmit(std::string_view targetRef) const;
  bool SelectsCheck(std::string_view workflow, std::string_view check) const;
};

struct Environment {
  std::string Name;
  std::string File;
  std::vector<std::string> Packages;
  std::string Image;
  std::map<std::string, std::string> Variables;
  std::vector<std::string> Arch;
  bool FIPS = false;
  std::vector<workflowpb::Service> Services;
  std::optional<authored::Caches> Caches;
  bool Locked = false;
};

// Where a check comes from.
struct CheckSource {
  std::string Name;         // local name
  std::string File;         // the declaring file
  std::string Environment;  // the named environment; empty when inline
  bool Inline = false;
  std::string Workflow;  // the file's stem
  std::string Subtree;   // the directory holding the file's .zolvane/
  std::string Plan;      // the plan a computed foreach references
  std::string Description;
  std::string Docs;      // path of its docs page
  std::string DocsText;  // the page's text when it exists and fits the limit
  std::optional<authored::Caches> Caches;
  std::optional<workflowpb::ResourceClass> Resources;
  std::string AttachShell;
};

struct Result {
  std::optional<workflowpb::Workflow> Workflow;          // absent whenever a refusal exists
  std::map<std::string, workflowpb::Workflow> Workflows;  // per file stem; only without refusals
  std::map<std::string, std::string> checkFiles;          // job name -> defining file
  std::map<std::string, std::string> ignored;             // authored path left out -> the rule that does
  // What a walk of a checkout read (ParseFS; absent for a parse of no
  // walk): the files, each folder it did not enter with why, and whether
  // it read the root's .zolvane/ alone.
  std::optional<std::set<std::string>> walked;
  std::map<std::string, std::string> unwalked;
  bool rootOnly = false;
  std::map<std::string, authored::Environment> Environments;
  std::map<std::string, CheckSource> Checks;
  std::map<std::string, std::map<std::string, workflowpb::Plan>> Plans;  // path -> plan name -> plan
  std::map<std::string, Identity> Identities;
  std::optional<trustpolicy::Policy> Trust;
  std::string RequestedChecksAgent = "off";
  authored::Diagnostics Diagnostics;

  // The refusals as a DiagnosticsError, or no error.
  Error Err() const;
};

struct settings {
  bool commandless = false;
  bool qualifiedChecks = false;
  bool sessionResources = false;
  // The authored paths the walk left out, as Result::ignored.
  const std::map<std::string, std::string>* ignored = nullptr;
};

using Option = std::function<void(settings&)>;
Option AllowCommandlessChecks();
Option SessionResources();

// Parses the files (repository-relative slash path -> bytes).
Result Parse(const std::map<std::string, std::string>& files, const std::vector<Option>& options = {});

// The resolved session document: the develop document and the file it
// borrows from as one single-file configuration, or the files still needed.
struct DevelopResolution {
  std::string Document;
  std::vector<std::string> Needed;  // repository-relative paths to add and call again
};

inline constexpr size_t kMaxSessionDocumentBytes = 262144;

// Takes repository-relative paths to bytes, starting with
// .zolvane/develop.yaml alone. Exactly one outcome: the document, the paths
// still needed, or an error (a DiagnosticsError for refusals).
zolva::Result<DevelopResolution> ResolveDevelop(const std::map<std::string, std::string>& files);

// A read-only file tree rooted at a repository ("." is the root); no
// path of it leaves the root or follows a link.
using FS = files::TreeFS;

// The tree below `root` on disk; no path of it leaves the root or follows a link.
zolva::Result<std::unique_ptr<FS>> OpenDirFS(const std::string& root);

// Docs pages over this many bytes are refused.
inline constexpr int64_t kMaxDocsBytes = 1 << 20;

// The repository's say over a walk of its tree (a checkout's: git's).
class Repository {
 public:
  virtual ~Repository() = default;
  // Whether the repository leaves the path (a file or a folder, from the
  // root) out: it is none of its own.
  virtual bool Ignores(const std::string& path) = 0;
  // For each path it leaves out, the ignore rule that does
  // (".gitignore:2: env/"), or the empty text where it names none. Asked
  // once a walk, of the authored paths a refusal may name.
  virtual zolva::Result<std::vector<std::string>> RulesOf(const std::vector<std::string>& paths) = 0;
  // The folders of the tree it listed while it looked (from the root), for
  // the walk to take in place of reading them again; none by default.
  virtual files::Listings* Listed() { return nullptr; }
  // The files it tracks under any of `folders` (from the root), asked of
  // folders the walk could not list; none by default.
  virtual zolva::Result<std::vector<std::string>> TrackedIn(const std::vector<std::string>& folders) {
    (void)folders;
    return std::vector<std::string>();
  }
};

// Whether a checkout's configuration lies in its root .zolvane/ alone: the
// directory layout's .zolvane/ci/ is there and no v1 gate file beside it,
// so no other folder is walked. Beside a gate file every folder is, as in
// the v1 layout, whatever .zolvane/ci/ holds (the identities file alone
// switches no layout).
bool RootConfigurationOnly(FS& fs);

// Reads the authored files of a checkout and parses them; fails without a
// result only when the walk or a read fails. A folder outside the
// configuration that cannot be listed is passed over, as git passes over
// it; in a mixed layout, a subtree file whose checks the directory layout
// would leave out is refused by name. A folder below the root that
// holds .git (another repository: a nested clone, a worktree, a
// submodule) is not walked. With a `repository`, what it leaves out is not
// read: a folder it ignores is not walked, and a refusal that would call
// an authored file it ignores missing names it as ignored, with the rule.
zolva::Result<Result> ParseFS(FS& fs, const std::vector<Option>& options = {}, Repository* repository = nullptr);

// A file of a service directory other than its definition (start scripts,
// configuration the service reads): never parsed.
bool IsServiceHelper(std::string_view path);

// An HTTPS origin exactly as its canonical URL text: no port, user, path,
// query or fragment.
bool STSOrigin(std::string_view text);

// A path whose directory is ".zolvane" and whose name belongs to another system.
bool IsOtherSystemFile(std::string_view path);

}  // namespace zolva::authored
