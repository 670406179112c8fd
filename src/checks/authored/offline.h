// A checkout's parse as the offline commands (`checks validate`, `checks
// explain`) read it: the refusals by value, the rest of the parse held
// whole behind a pointer, so that a command names no workflow message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "checkout/checkout.h"
#include "checks/workflowlint/lint.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zolva::authored {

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

// An authored file other than a docs page over this many bytes fails the read.
inline constexpr int64_t kMaxAuthoredFileBytes = 8 << 20;

struct Result;  // authored.h
using Parsed = std::shared_ptr<const Result>;

// The authored files of the checkout at `root`, read and parsed; fails
// without a parse only when git, the walk or a read fails. In a checkout
// the files are those git lists (`git` reads it: nothing its configuration
// names runs); a folder outside one is walked whole. Either way a folder
// below `root` that is another repository is not.
zolva::Result<Parsed> ParseDir(const Context& ctx, const checkout::Git& git, const std::string& root);
// The root whose configuration stands for the folder `dir`: the checkout's
// root, or `dir` outside one. A folder of a checkout that holds no file of
// its index (an ignored or untracked one: a project unpacked in a home
// kept in git) is no part of it: there the root is the nearest folder of
// such a part, from `dir` up, that holds .zolvane/ci/ or .zolvane/ci.yaml.
zolva::Result<std::string> ConfigurationRoot(const Context& ctx, const checkout::Git& git, const std::string& dir);
// One workflow document parsed alone as the gate file, its refusals and
// checks placed in `path`.
Parsed ParseDocument(const std::string& path, const std::string& bytes);

const Diagnostics& ParsedDiagnostics(const Result& parsed);
// The refusal of a path (from the root) that the walk left out as the
// repository ignores it, itself or a folder it lies in, naming the rule;
// none for a path the walk did not leave out so.
std::optional<Diagnostic> IgnoredByRepository(const Result& parsed, const std::string& path);
// The resolved workflow; null whenever a refusal exists.
const google::protobuf::Message* ResolvedWorkflow(const Result& parsed);

// An accepted parse in plain text for people: environments, checks with what
// decides when they run and rerun, and the cache selection; empty for no
// result or one without a workflow. Every line ends with a line feed.
std::string Explain(const Result* result);

// One resolved workflow checked against the executor's contract: its
// presubmit and postsubmit dependency graphs, then the lowering rules.
struct WorkflowLint {
  std::string Workflow;
  std::string Path;  // the first file declaring one of its checks, else its stem
  std::vector<std::string> Graph;  // one line per graph error
  std::vector<workflowlint::Refusal> Refusals, Warnings;
};

// Every workflow of the parse, in the order of their stems; the first
// lint that fails ends it with its error under the workflow's path.
zolva::Result<std::vector<WorkflowLint>> LintWorkflows(const Result& parsed);

}  // namespace zolva::authored
