// A checkout's parse as the offline commands (`checks validate`, `checks
// explain`) read it: the refusals by value, the rest of the parse held
// whole behind a pointer, so that a command names no workflow message.
#pragma once

#include <cstdint>
#include <functional>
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
  // Found resolving the files together (a check that picks no
  // environment), not reading one of them.
  bool AcrossFiles = false;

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
// The refusal of a file (a path from the root) that the walk of the
// checkout did not read, saying why: the repository ignores it (naming the
// rule), the layout reads no file there, or a folder on its way was not
// entered; none for a file the walk read.
std::optional<Diagnostic> NotRead(const Result& parsed, const std::string& path);
// The resolved workflow; null whenever a refusal exists.
const google::protobuf::Message* ResolvedWorkflow(const Result& parsed);

// An accepted parse in plain text for people: environments, checks with what
// decides when they run and rerun, and the cache selection; empty for no
// result or one without a workflow. Every line ends with a line feed.
std::string Explain(const Result* result);

// What a command makes of a parse, run under the parse's memory budget:
// given the parse (refused or not) and `at`, which it keeps naming the file
// its work is at (a workflow's path while its lint runs) for a refusal.
using ParsedUse = std::function<Status(const Result& parsed, std::string& at)>;

// The parse of the checkout at `root` (as ParseDir) and all `use` makes of
// it (a lint, its findings, what it prints) held to the one budget of the
// configuration's text that the parse alone had, with the allowance its
// checks' records earn. When the budget runs out, wherever, what was made
// goes and `use` runs again, outside it, on a refused parse whose one
// diagnostic names the file it was at. Fails as ParseDir does.
Status UseParsedDir(const Context& ctx, const checkout::Git& git, const std::string& root, const ParsedUse& use);
// The same for one workflow document parsed alone (ParseDocument).
Status UseParsedDocument(const std::string& path, const std::string& bytes, const ParsedUse& use);

// What the lint of a parse's workflows hands on as it runs, holding
// nothing itself.
class LintSink {
 public:
  virtual ~LintSink() = default;
  // A workflow's lint begins: its name and the file it is reported under,
  // the first declaring one of its checks, else its stem.
  virtual void Workflow(const std::string& name, const std::string& path) = 0;
  // One error of its presubmit and postsubmit dependency graphs.
  virtual void GraphError(std::string line) = 0;
  // One finding of the lowering rules.
  virtual void Finding(workflowlint::Refusal finding) = 0;
};

// Every workflow of the parse, in the order of their stems, checked against
// the executor's contract: its dependency graphs, then the lowering rules.
// The first lint that fails ends it with its error under the workflow's
// path.
Status LintWorkflows(const Result& parsed, LintSink& sink);

}  // namespace zolva::authored
