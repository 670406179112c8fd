/*
 * Checks the directories that jobs hand to one another. lintOutputs looks at the producing side:
 * names, paths, and overlaps with other outputs or with the job's inputs. lintTreeInputs looks at
 * the consuming side and resolves each "producer.output" reference against the other jobs. Both
 * sides share ValidOutputName, whose ban on dots is what makes a reference split in just one way.
 */
#include "checks/workflowlint/trees.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "checks/workflowlint/linter.h"
#include "checks/workflowlint/workspace_path.h"

namespace zolva::workflowlint {

namespace {

using gotext::Quote;
using workflowpb::JobInput;

constexpr size_t kMaxOutputs = 32;
constexpr size_t kMaxTreeMounts = 32;
// Limits all tree inputs of a job, whereas the mount limit counts distinct mount paths, so many
// references may share a few mounts.
constexpr size_t kMaxTreeReferences = 1024;

// Overlap means equal, or one inside the other at a "/" boundary: "out" overlaps "out/bin" but not
// "output", whose next character is "p".
bool treePathsOverlap(std::string_view a, std::string_view b) {
  const auto under = [](std::string_view x, std::string_view parent) {
    return x.size() > parent.size() && x[parent.size()] == '/' && gotext::HasPrefix(x, parent);
  };
  return a == b || under(a, b) || under(b, a);
}

// A collection path takes precedence over the input's own path, so inputs with the same collection
// path count as one mount. Returning a reference matters, because lintTreeInputs keeps views of
// the result.
const std::string& inputMount(const JobInput& in) {
  return in.collection_path().empty() ? in.path() : in.collection_path();
}

void checkOutputDirectory(Linter& l, const std::string& o, const std::string& dir,
                          const std::vector<std::pair<const std::string*, std::string>>& earlier,
                          const workflowpb::Job& job) {
  if (!validTreePath(dir)) {
    l.refuse(o + ".path", "outputs",
             "output path must be a clean workspace-relative directory outside .git");
    return;
  }
  // Only outputs visited earlier are compared, so an overlapping pair is reported once, on the
  // name that sorts later.
  for (const auto& [name, otherDir] : earlier) {
    if (treePathsOverlap(dir, otherDir)) {
      l.refuse(o + ".path", "outputs", fmt::format("output directory overlaps output {}", Quote(*name)));
    }
  }
  // The leading slash puts the directory in rooted form for the comparison with the destination
  // keys, so "out" is compared as "/out".
  const std::string rooted = "/" + dir;
  for (int j = 0; j < job.inputs_size(); ++j) {
    if (treePathsOverlap(destinationKey(inputMount(job.inputs(j))), rooted)) {
      l.refuse(o + ".path", "outputs", fmt::format("output directory overlaps inputs[{}]", j));
    }
  }
}

}  // namespace

bool ValidOutputName(std::string_view name) {
  if (name.empty() || name.size() > 256 || !validUTF8(name)) return false;
  // The explicit length of 4 makes the NUL one of the forbidden characters; without it the view
  // would end before the NUL.
  return name.find_first_of(std::string_view("./\\\0", 4)) == std::string_view::npos;
}

void lintOutputs(Linter& l, const std::string& p, const workflowpb::Job& job) {
  if (job.outputs().empty()) return;
  // Going over the limit does not stop the pass, so each output is still checked.
  if (job.outputs().size() > kMaxOutputs) {
    l.refuse(p + ".outputs", "outputs", "at most 32 directory outputs may be declared");
  }
  // An empty user is accepted in the same way as "root".
  if (!job.user().empty() && job.user() != "root") {
    l.refuse(p + ".outputs", "outputs", "directory output mounts require a root job");
  }
  std::vector<const std::string*> names;
  names.reserve(job.outputs().size());
  for (const auto& [name, out] : job.outputs()) names.push_back(&name);
  std::sort(names.begin(), names.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });

  // Directories of the outputs visited so far that passed the path test.
  std::vector<std::pair<const std::string*, std::string>> visited;
  for (const std::string* name : names) {
    const std::string o = p + ".outputs." + *name;
    if (!ValidOutputName(*name)) {
      l.refuse(o, "outputs",
               "output name must be a single component without dots or separators, at most 256 "
               "bytes");
    }
    const workflowpb::Output& out = job.outputs().at(*name);
    const std::string dir = out.value_case() == workflowpb::Output::kPath ? out.path() : "";
    checkOutputDirectory(l, o, dir, visited, job);
    visited.emplace_back(name, dir);
  }
}

void lintTreeInputs(Linter& l, const std::string& name, const workflowpb::Job& job,
                    const google::protobuf::Map<std::string, workflowpb::Job>& jobs) {
  std::unordered_set<std::string_view> mounts;
  std::unordered_set<std::string_view> paths;
  size_t references = 0;
  for (int i = 0; i < job.inputs_size(); ++i) {
    const JobInput& in = job.inputs(i);
    if (in.source_case() != JobInput::kTree) continue;
    const std::string t = fmt::format("jobs.{}.inputs[{}].tree", name, i);
    mounts.insert(inputMount(in));
    // Distinctness is judged on the input's own path and not on its mount, since inputs under one
    // collection path share the mount by design. A duplicate is still resolved below.
    if (!paths.insert(in.path()).second) {
      l.refuse(t, "duplicate_input_path", "tree inputs must have distinct destinations");
    }
    // Counted before the reference is parsed, so malformed references count towards the limit too.
    ++references;

    const std::string& ref = in.tree();
    // Splitting at the last dot lets a producer name contain dots: "a.b.out" is output "out" of
    // job "a.b". A leading dot leaves no producer and a trailing one no output name, and both are
    // refused.
    const size_t dot = ref.rfind('.');
    if (dot == std::string::npos || dot == 0 || !ValidOutputName(std::string_view(ref).substr(dot + 1))) {
      l.refuse(t, "tree_input", "tree input must name producer.output");
      continue;
    }
    const std::string producer = ref.substr(0, dot);
    const std::string output = ref.substr(dot + 1);
    if (producer == name) {
      l.refuse(t, "tree_input", "tree input cannot reference the job itself");
      continue;
    }
    auto it = jobs.find(producer);
    if (it == jobs.end()) {
      l.refuse(t, "tree_input", fmt::format("producer {} does not exist", Quote(producer)));
      continue;
    }
    // The dependency is tested before the output, so a reference that fails both gets one refusal,
    // for the missing dependency.
    const auto& needs = job.needs();
    if (std::find(needs.begin(), needs.end(), producer) == needs.end()) {
      l.refuse(t, "tree_input", fmt::format("producer {} must be a dependency", Quote(producer)));
    } else if (!it->second.outputs().contains(output)) {
      l.refuse(t, "tree_input",
               fmt::format("producer {} does not declare output {}", Quote(producer), Quote(output)));
    }
  }
  const std::string inputs = "jobs." + name + ".inputs";
  // The totals are judged after the loop, giving at most one refusal per limit however far it is
  // exceeded.
  if (mounts.size() > kMaxTreeMounts) {
    l.refuse(inputs, "tree_input",
             fmt::format("at most {} tree input mounts may be declared", kMaxTreeMounts));
  }
  if (references > kMaxTreeReferences) {
    l.refuse(inputs, "tree_input",
             fmt::format("at most {} tree input references may be recorded", kMaxTreeReferences));
  }
}

}  // namespace zolva::workflowlint
