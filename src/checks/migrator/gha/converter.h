// The state of one discovery and the operations planning, matrix expansion,
// job conversion and toolchain mapping share. Internal to the source.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "checks/migrator/gha/gha.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::gha {

namespace workflowpb = migrator::workflowpb;
using migrator::Entry;
using migrator::Origin;

inline constexpr char kGitHubHost[] = "github.com";
inline constexpr char kPlaceholderRepo[] = "https://github.com/OWNER/REPO";
inline constexpr size_t kMaxJobNameBytes = 119;
inline constexpr int kFanOutLimit = 8;
// A matrix whose product passes this is refused before it is walked.
inline constexpr uint64_t kMaxMatrixProduct = uint64_t{1} << 20;

// One combination of a static matrix.
struct instance {
  std::vector<std::string> axes;
  std::map<std::string, std::string> values;
  std::string suffix;
  std::string String() const;
  Job apply(const Job& job) const;
};

Result<std::vector<instance>> expandMatrix(const Node* matrix);
Result<std::vector<std::map<std::string, std::string>>> scalarMaps(const Node* node);
std::string substitute(const instance& in, const std::string& text);
std::string substituteExpr(const instance& in, const std::string& text);

struct pendingJob {
  const Workflow* wf = nullptr;
  Job src;
  std::optional<instance> inst;
  std::string name;
};

// Condition rules as they evaluate on a pull-request run.
std::string normalizeCondition(const std::string& text);
std::pair<bool, bool> evalCondition(const std::string& text);  // value, known

std::string sanitizeJobName(const std::string& text);
std::string uniqueJobName(const std::string& name, std::set<std::string>& taken);
bool refuses(const std::string& name, const workflowpb::Job& job, const std::string& feature);
std::string checkRunName(const Job& job, const instance* inst);
std::string stem(const std::string& path);
std::vector<const Job*> jobsInFileOrder(const Workflow& wf);

using entryFunc = std::function<Entry(std::string construct, std::string detail, std::string reason)>;

struct toolchainSpec {
  std::string tool, versionInput, fileInput, toolVersionsKey, defaultFile;
  bool refVersion = false;
  std::function<std::pair<std::string, bool>(const std::string&)> pkg;
};

// The supported setup actions, by reference without "@".
const std::map<std::string, toolchainSpec>& toolchains();
Result<std::pair<std::string, std::string>> resolveVersion(files::TreeFS& tree,
                                                           const std::map<std::string, std::string>& with,
                                                           const std::string& ref, const toolchainSpec& t);
Result<std::string> versionFromFile(const std::string& path, const std::string& content, const toolchainSpec& t);
Result<std::string> pythonFromConstraint(const std::string& constraint);

struct jobKey {
  std::string file, id;
  bool operator<(const jobKey& o) const { return std::tie(file, id) < std::tie(o.file, o.id); }
};

struct hoist {
  entryFunc entry;
  std::string key, label;
};

class converter {
 public:
  converter(const Source& src, files::TreeFS& tree, migrator::Draft& draft, const Context& ctx)
      : src_(src), tree_(tree), draft_(draft), ctx_(ctx) {}

  std::vector<pendingJob> plan(const std::vector<const Workflow*>& kept);
  // Once the planned jobs are converted: each matrix's entry names the
  // jobs of it that were emitted, and is flagged when none was.
  void settleFanOuts();
  void resolveNeeds(const std::vector<pendingJob>& planned);
  std::optional<workflowpb::Job> convertJob(const pendingJob& pj);

  migrator::Ledger& ledger() { return draft_.Ledger; }
  std::map<jobKey, std::vector<std::string>> jobKeys;
  bool placeholder = false;

 private:
  void workflowLevel(const Workflow& wf);
  Origin origin(const pendingJob& pj) const;
  bool admissible(const entryFunc& entry, const std::string& construct, const std::string& name,
                  const std::string& value);
  // Flags each variable of `env` whose value is no text as dropped.
  void dropNotText(const entryFunc& entry, const std::string& construct, const Env& env);
  std::pair<std::optional<workflowpb::Step>, std::string> run(const entryFunc& entry, const Step& s,
                                                              const std::string& defaultShell, bool jobWorkdir,
                                                              std::map<std::string, std::string>& vars,
                                                              std::vector<hoist>& hoists);
  bool carryWorkdir(const entryFunc& entry, const std::string& workdir, workflowpb::Job& out);
  std::string stepLabel(const entryFunc& entry, const std::string& field, const std::string& text,
                        const std::string& label);
  void uses(const entryFunc& entry, const Step& s, std::vector<std::string>& packages,
            std::vector<workflowpb::JobInput>& inputs, std::vector<workflowpb::Step>& steps);
  std::optional<workflowpb::JobInput> checkout(const entryFunc& entry, const Step& s);
  bool isSelfRepo(const std::string& value) const;
  std::string toolchain(const entryFunc& entry, const std::string& action, const Step& s, const std::string& ref,
                        const toolchainSpec& t);

  const Source& src_;
  files::TreeFS& tree_;
  migrator::Draft& draft_;
  const Context& ctx_;
  std::set<std::string> taken_;
  // The matrices fanned out: where each stands, its job and how many jobs
  // it was planned as.
  struct fanOut {
    std::string source;
    jobKey key;
    size_t planned = 0;
  };
  std::vector<fanOut> fanOuts_;
};

}  // namespace zolva::gha
