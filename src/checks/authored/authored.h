// A repository's checks configuration under `.zolvane/`: files classed by
// their place, every key read with a positioned refusal, checks resolved
// across files and lowered to workflow.v1 jobs, and the combined workflow
// split into one workflow per check file. Reading never stops at the first
// problem: the result carries every refusal at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::authored {

namespace workflowpb = ::zolvane::sandbox::runtime::workflow::v1;

// One refusal. Line and Column are 1-based, 0 when there is no position.
struct Diagnostic {
  std::string File;
  int Line = 0;
  int Column = 0;
  std::string Msg;

  // "file:line:col: msg", "file: msg" without a line, "msg" without a file.
  std::string String() const;
};

using Diagnostics = std::vector<Diagnostic>;

// The refusals as an error value; its text is their lines joined by "\n".
class DiagnosticsError : public ErrorNode {
 public:
  explicit DiagnosticsError(Diagnostics d) : diags_(std::move(d)) {}
  std::string Message() const override;
  const Diagnostics& diagnostics() const { return diags_; }

 private:
  Diagnostics diags_;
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
  std::optional<workflowpb::Caches> Caches;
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
  std::optional<workflowpb::Caches> Caches;
  std::optional<workflowpb::ResourceClass> Resources;
  std::string AttachShell;
};

struct Result {
  std::optional<workflowpb::Workflow> Workflow;          // absent whenever a refusal exists
  std::map<std::string, workflowpb::Workflow> Workflows;  // per file stem; only without refusals
  std::map<std::string, std::string> checkFiles;          // job name -> defining file
  std::map<std::string, authored::Environment> Environments;
  std::map<std::string, CheckSource> Checks;
  std::map<std::string, std::map<std::string, workflowpb::Plan>> Plans;  // path -> plan name -> plan
  std::string RequestedChecksAgent = "off";
  authored::Diagnostics Diagnostics;

  // The refusals as a DiagnosticsError, or no error.
  Error Err() const;
};

struct settings {
  bool commandless = false;
  bool qualifiedChecks = false;
  bool sessionResources = false;
};

using Option = std::function<void(settings&)>;
Option AllowCommandlessChecks();
Option SessionResources();

// Parses the files (repository-relative slash path -> bytes).
Result Parse(const std::map<std::string, std::string>& files, const std::vector<Option>& options = {});

// A read-only file tree rooted at a repository. Paths are relative and
// slash-separated ("." is the root).
class FS {
 public:
  enum class EntryType { kFile, kDir, kLink, kOther };
  struct Entry {
    std::string Name;
    EntryType Type = EntryType::kFile;
  };
  struct File {
    std::string Bytes;  // at most the limit asked for, plus one byte when larger
    int64_t Size = 0;   // the file's whole size
  };
  virtual ~FS() = default;
  // The entries of a directory in lexical order, typed without following links.
  virtual zolva::Result<std::vector<Entry>> ReadDir(const std::string& dir) = 0;
  // Whether the path is a directory, links not followed.
  virtual bool IsDir(const std::string& path) = 0;
  // A regular file's first `limit` + 1 bytes; a link or another kind of
  // file is refused, naming it.
  virtual zolva::Result<File> ReadFile(const std::string& path, int64_t limit) = 0;
};

// The tree below `root` on disk; no path of it leaves the root or follows a link.
zolva::Result<std::unique_ptr<FS>> OpenDirFS(const std::string& root);

// Docs pages over this many bytes are refused.
inline constexpr int64_t kMaxDocsBytes = 1 << 20;
// Any other authored file over this many bytes fails the read.
inline constexpr int64_t kMaxAuthoredFileBytes = 8 << 20;

// Reads the authored files of a checkout and parses them; fails without a
// result only when the walk or a read fails.
zolva::Result<Result> ParseFS(FS& fs, const std::vector<Option>& options = {});

// A path whose directory is ".zolvane" and whose name belongs to another system.
bool IsOtherSystemFile(std::string_view path);

}  // namespace zolva::authored
