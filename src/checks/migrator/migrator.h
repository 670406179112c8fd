// The migrator's core, shared by every source: the draft a source produces
// (a workflow document, its ledger and where each job came from), the
// ledger that records every construct as carried, flagged or ignored, the
// two shell step builders, and the rendering of a draft into the authored
// file .zolvane/ci/migrated.yaml, proven to lower to exactly the draft.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/tree_fs.h"

// The document's messages are named here only; the engine's sources include
// workflow.pb.h, so a command reading a draft skips protobuf's headers.
namespace zolvane::sandbox::runtime::workflow::v1 {
class Job;
class Step;
class Workflow;
}  // namespace zolvane::sandbox::runtime::workflow::v1

namespace zolva::migrator {

namespace workflowpb = ::zolvane::sandbox::runtime::workflow::v1;

inline constexpr char kMigratedPath[] = ".zolvane/ci/migrated.yaml";

// One ledger line.
struct Entry {
  std::string Source;     // a workflow path, "path:line", the workflows folder, or empty
  std::string Construct;  // what was found: a key path, a step label ...
  std::string Detail;     // its value or a short qualifier
  std::string Reason;     // why, for the user
  std::string Site;       // the document job it concerns; empty for none
};

struct Ledger {
  std::vector<Entry> Carried, Flagged, Ignored;

  void Carry(Entry e) { Carried.push_back(std::move(e)); }
  void Flag(Entry e) { Flagged.push_back(std::move(e)); }
  // Keeps the first entry of each construct.
  void Ignore(Entry e);
  // A job that is not in the document carried nothing: its carried entries
  // become flagged ones, in their order, the reason saying why (`why`) and
  // what the drafting had done.
  void NotCarried(const std::string& site, std::string_view why);
  // The three lists as Markdown sections.
  std::string Markdown() const;
};

// Where one drafted job came from.
struct Origin {
  std::string File, Job, Workflow, Check;
  // "<workflow> / <check run>", the form GitHub reports a check under.
  std::string Key() const { return Workflow + " / " + Check; }
};

// The document lives on the heap, behind the reference `Workflow`, so that
// this header needs only its declaration. Copies copy the document and a
// move moves it into this draft's own, so the reference never dangles.
struct Draft {
  Draft();
  Draft(const Draft& other);
  Draft(Draft&& other) noexcept;
  Draft& operator=(const Draft& other);
  Draft& operator=(Draft&& other) noexcept;
  ~Draft();

 private:
  std::unique_ptr<workflowpb::Workflow> document_;  // before Workflow, which it binds

 public:
  workflowpb::Workflow& Workflow;
  migrator::Ledger Ledger;
  std::optional<std::map<std::string, Origin>> Origins;

  void SetOrigin(const std::string& job, Origin o);
  Result<std::string> YAML() const;
  // The number of jobs in the document.
  int Jobs() const;
};

// A source of drafts (the GitHub Actions workflows are the only one).
class Source {
 public:
  virtual ~Source() = default;
  virtual Result<Draft> Discover(const Context& ctx, files::TreeFS& tree) = 0;
  virtual std::string Name() const = 0;
};

std::vector<std::string> ShellStep(const std::string& script);
std::vector<std::string> BashStep(const std::string& script);

// The text on one line (white-space runs become one space) and, for a
// positive width, cut to width - 3 code points followed by "...".
std::string Fold(std::string_view text, int width);

// The authored text of the document, a "# migrator:" comment at the site of
// each flagged entry; fails unless the text parses back to the document.
Result<std::string> RenderYAML(const workflowpb::Workflow* doc, const std::vector<Entry>& flagged);

// The natural order of mapping keys: digit runs compare by value.
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace zolva::migrator
