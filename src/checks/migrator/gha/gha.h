// The GitHub Actions source of the migrator: a model of the Actions
// workflow language read from positioned YAML nodes (every key it does not
// model kept, so nothing is dropped without a ledger entry), and the
// discovery that reads a checkout's pull-request workflows, plans their
// jobs and converts each into a job of the draft.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/tree_fs.h"
#include "base/yaml.h"
#include "checks/migrator/migrator.h"

namespace zolva::gha {

using yaml::Node;
using StringList = std::vector<std::string>;

// Variables by name; Keys gives the names in ascending order. A variable
// whose value is a mapping or a list, which is no text to carry, stands in
// NotText instead, with the kind of its value.
struct Env : std::map<std::string, std::string> {
  std::map<std::string, std::string> NotText;
  std::vector<std::string> Keys() const;
};

struct PullRequestFilter {
  StringList Types, Branches, BranchesIgnore, Paths, PathsIgnore;
};

struct On {
  StringList Events;
  std::optional<PullRequestFilter> PullRequest;
  bool Has(std::string_view event) const;
};

struct RunDefaults {
  std::string Shell, WorkingDirectory;
};
struct Defaults {
  RunDefaults Run;
};

struct Strategy {
  const Node* Matrix = nullptr;
  std::string FailFast, MaxParallel;
};

struct Step {
  std::string ID, Name, Uses;
  std::map<std::string, std::string> With;
  std::string Run, Shell;
  gha::Env Env;
  std::string WorkingDirectory, If, ContinueOnErr, TimeoutMinutes;
  std::map<std::string, const Node*> Unknown;
  int Index = 0;
  int Line = 0;
  bool Null = false;  // the list item was null: nothing to convert

  // The id, else the name, else the action, else "steps[N]".
  std::string Label() const;
};

struct Job {
  std::string Name;
  const Node* RunsOn = nullptr;
  StringList Needs;
  std::string If;
  gha::Env Env;
  const Node* Permissions = nullptr;
  const Node* Concurrency = nullptr;
  std::string TimeoutMinutes, ContinueOnErr;
  gha::Strategy Strategy;
  std::map<std::string, const Node*> Services;
  const Node* Container = nullptr;
  const Node* Environment = nullptr;
  std::map<std::string, std::string> Outputs;
  gha::Defaults Defaults;
  std::vector<Step> Steps;
  std::map<std::string, const Node*> Unknown;
  std::string ID;
  int Line = 0;
};

struct NullJob {
  std::string ID;
  int Line = 0;
};

struct Workflow {
  std::string Name;
  gha::On On;
  gha::Env Env;
  const Node* Permissions = nullptr;
  const Node* Concurrency = nullptr;
  gha::Defaults Defaults;
  std::map<std::string, Job> Jobs;
  std::vector<NullJob> NullJobs;  // jobs given as null, in file order
  std::map<std::string, const Node*> Unknown;
  std::string Path;
  // The parsed document the raw nodes above point into.
  std::shared_ptr<const Node> Document;
};

// Work allowed for following aliases in one file, counted in nodes reached
// through them, so an alias bomb fails the read instead of the machine.
inline constexpr int64_t kAliasBudget = 100000;

// The workflow in `contents`; errors read "<path>: <cause>".
Result<Workflow> Parse(const std::string& path, std::string_view contents);

// A raw node as short text: the scalar's value, else the node written back
// as YAML and trimmed ("<unrenderable>" when that fails); empty for none.
std::string nodeText(const Node* node);

// An `uses:` reference split at its first "@".
struct ActionRef {
  std::string Action, Version;
  std::map<std::string, std::string> With;
};

// Maps actions the fixed rules do not know to document steps.
class ActionMapper {
 public:
  virtual ~ActionMapper() = default;
  virtual std::pair<std::vector<migrator::workflowpb::Step>, bool> Map(const Context& ctx, const ActionRef& ref) = 0;
};

class Source : public migrator::Source {
 public:
  std::string Repo;                // https://github.com/owner/repo, or empty
  ActionMapper* Mapper = nullptr;  // none: every other action is unmapped

  Result<migrator::Draft> Discover(const Context& ctx, files::TreeFS& tree) override;
  std::string Name() const override { return "github-actions"; }
};

// Reads a version file of the checkout without following a link on its path.
Result<std::string> ReadFile(files::TreeFS& tree, const std::string& path);

}  // namespace zolva::gha
