// The per-file reader of authored documents and the records it hands to
// cross-file resolution. Internal to the checks configuration library.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <google/protobuf/duration.pb.h>

#include "base/yaml.h"
#include "checks/authored/authored.h"
#include "checks/servicedef/servicedef.h"

namespace zolva::authored {

using yaml::Node;

enum class docKind { docGate = 0, docV1Env = 1, docCheckFile = 2, docEnvFile = 3 };

inline constexpr std::string_view kCIDir = ".zolvane/ci";
inline constexpr std::string_view kEnvDir = ".zolvane/ci/env";
inline constexpr std::string_view kGateEnvFile = ".zolvane/ci/env/default.yaml";

// Where a refusal of resolution points, kept past the tree of its file,
// which goes once the file is read: a node's line and column (1-based), or
// nowhere.
struct place {
  int line = 0, column = 0;
  bool known = false;
  place() = default;
  place(const Node* node)  // implicit: every reader refuses at a node
      : line(node ? node->Start.Line : 0), column(node ? node->Start.Column : 0), known(node != nullptr) {}
};

struct envDecl {
  std::vector<workflowpb::Service> services;
  std::vector<std::string> packages;
  std::string image;
  std::map<std::string, std::string> variables;
  std::vector<std::string> arch;
  bool fips = false;
  std::optional<Caches> caches;
  place cachesKey;
};

struct shellUse {
  std::string pkg;
  place at;
};

struct inputDecl {
  std::string path;
  std::optional<workflowpb::Git> git;
  std::string fromCheck, fromOutput;
  place at;
};

struct checkDecl {
  std::string name;
  bool dropped = false;  // a later duplicate of a check name
  std::string identity;
  place identityAt;
  std::string user;
  place at;
  workflowpb::GitHubTokenAccess githubToken = workflowpb::GITHUB_TOKEN_ACCESS_UNSPECIFIED;
  place githubTokenAt;
  std::vector<std::string> needs;
  place needsAt;
  std::vector<workflowpb::Step> steps;
  std::optional<workflowpb::When> when;
  bool advisory = false, nestedVirt = false;
  std::string description;
  bool describes = false;
  std::string docs;
  place docsAt;
  std::optional<workflowpb::Foreach> foreach;
  place planAt;
  int32_t parallelism = 0;
  std::string workdir;
  std::map<std::string, std::string> variables;
  std::map<std::string, workflowpb::Binding> bindings;
  std::vector<inputDecl> inputs;
  std::map<std::string, workflowpb::Output> outputs;
  std::vector<shellUse> shells;
  std::optional<envDecl> env;
  std::string envRef;
  place envAt;
  std::string resourceName;
  std::optional<workflowpb::AutoResources> autoResources;
  std::optional<workflowpb::ResourceClass> explicitResources;
  std::string attachShell;
  bool hasNetwork = false;
  std::vector<std::string> egress;
  workflowpb::EgressViolation egressPolicy = workflowpb::EGRESS_VIOLATION_UNSPECIFIED;
  std::optional<google::protobuf::Duration> timeout;
  workflowpb::Trigger trigger = workflowpb::TRIGGER_UNSPECIFIED;
  std::vector<workflowpb::Trigger> triggers;
};

struct docFile {
  std::string path, subtree, stem;
  docKind kind = docKind::docCheckFile;
  std::optional<envDecl> env;
  std::string envRef;
  place envAt;
  std::string resources;
  std::optional<workflowpb::AutoResources> autoResources;
  std::vector<checkDecl> checks;
  std::map<std::string, workflowpb::Plan> plans;
  std::string agentMode;

  std::string envName() const;
  bool gate() const;
};

struct pair {
  std::string key;
  const Node* keyNode = nullptr;
  const Node* val = nullptr;
};

// Work allowed for following aliases in one document, counted in nodes
// reached through them, so nested aliases cannot multiply a reader's work.
inline constexpr int64_t kAliasBudget = 100000;

// Service definitions by cleaned path (.zolvane/ci/services/pg/pg.yaml).
using serviceTable = std::map<std::string, servicedef::Definition>;

class fileParser {
 public:
  fileParser(std::string path, docKind kind, Diagnostics* diags, const settings& s)
      : filePath(std::move(path)), fileKind(kind), diags(diags), commandless(s.commandless),
        sessionResources(s.sessionResources), ignored(s.ignored) {}

  std::string filePath;
  docKind fileKind;
  Diagnostics* diags;
  bool commandless, sessionResources;
  const std::map<std::string, std::string>* ignored;  // what the walk left out
  // The repository's service definitions; absent in the v1 layout.
  const serviceTable* serviceDefs = nullptr;

  template <class... Args>
  void errf(place at, fmt::format_string<Args...> f, Args&&... args) {
    add(at, fmt::format(f, std::forward<Args>(args)...));
  }
  void add(place at, std::string msg);

  // The node an alias names (budget permitting), or the node itself; null
  // for an alias without a target, which is of no kind.
  const Node* follow(const Node* node);
  bool stopped() const { return stopped_; }

  // Shared readers; each refuses with the label and returns an empty value.
  std::pair<std::vector<pair>, bool> mapping(const Node* node, std::string_view label);
  std::pair<std::string, bool> scalar(const Node* node, std::string_view label);
  std::pair<std::string, bool> stringScalar(const Node* node, std::string_view label);
  std::vector<std::string> stringList(const Node* node, std::string_view label);
  std::optional<std::map<std::string, std::string>> stringMap(const Node* node, std::string_view label);
  bool boolean(const Node* node, std::string_view label);

  // The file.
  void parseBody(docFile& doc, const Node* body);
  std::vector<checkDecl> parseChecks(const Node* node);
  checkDecl parseCheck(const std::string& name, const Node* keyNode, const Node* val);
  std::pair<std::string, std::optional<envDecl>> parseEnvironmentPick(const Node* node, std::string_view label);
  envDecl parseEnvironment(const Node* node);
  std::pair<std::string, std::optional<workflowpb::AutoResources>> parseFileResources(const Node* node);
  void parseCheckResources(const Node* node, const std::string& name, checkDecl& c);
  std::string parseAttachShell(const Node* node, std::string_view label);

  // Commands, scripts and steps.
  std::optional<std::vector<std::string>> parseCmd(const Node* node, std::string_view label);
  std::optional<std::vector<std::string>> parseScript(const Node* script, const Node* shell, std::string_view label,
                                                      checkDecl& c);
  std::optional<std::vector<workflowpb::Step>> parseSteps(const Node* node, const std::string& name, checkDecl& c);
  workflowpb::Step parseStep(const Node* node, const std::string& name, int index, checkDecl& c);
  std::string parseWorkdir(const Node* node, std::string_view label);

  // Gates, triggers, timeouts, network, token and the descriptive keys.
  std::optional<workflowpb::When> parseWhen(const Node* node, std::string_view label);
  std::pair<workflowpb::Trigger, std::vector<workflowpb::Trigger>> parseTriggers(const Node* node,
                                                                                 const std::string& name);
  workflowpb::Trigger parseTrigger(const Node* node, const std::string& name);
  std::optional<google::protobuf::Duration> parseTimeout(const Node* node, std::string_view subject);
  std::pair<std::vector<std::string>, workflowpb::EgressViolation> parseNetwork(const Node* node,
                                                                                std::string_view label);
  std::optional<workflowpb::Foreach::Instance::Network> parseInstanceNetwork(const Node* node,
                                                                             std::string_view label);
  workflowpb::GitHubTokenAccess parseGitHubToken(const Node* node, const std::string& name);
  std::string parseAgentMode(const Node* node);
  std::string parseDescription(const Node* node, const std::string& name);
  std::string parseDocs(const Node* node, const std::string& name);

  // Foreach, variables and bindings.
  std::optional<workflowpb::Foreach> parseForeach(const Node* node, const std::string& name);
  void refuseForeachMapping(const Node* node, const std::string& name);
  std::optional<workflowpb::Foreach::Instance> parseForeachEntry(const Node* node, const std::string& name,
                                                                 int index);
  std::pair<std::map<std::string, std::string>, std::map<std::string, workflowpb::Binding>> parseVars(
      const Node* node, std::string_view label, bool* isMapping = nullptr);
  std::optional<workflowpb::Binding> parseBinding(const std::string& name, const Node* keyNode, const Node* val,
                                                  std::string_view label);
  std::pair<std::vector<std::string>, bool> parseMatch(const Node* node, std::string_view label);

  // Inputs and outputs.
  std::optional<std::vector<inputDecl>> parseInputs(const Node* node, const std::string& name);
  std::optional<inputDecl> parseInput(const Node* node, const std::string& name, int index);
  workflowpb::Git parseGit(const Node* node, const std::string& name, int index);
  void parseFrom(const Node* node, const std::string& name, int index, inputDecl& in);
  std::optional<std::map<std::string, workflowpb::Output>> parseOutputs(const Node* node, const std::string& name);

  // Plans.
  std::optional<std::map<std::string, workflowpb::Plan>> parsePlans(const Node* node);
  std::optional<workflowpb::Foreach> parsePlanReference(const Node* node, const std::string& name);

  // Caches.
  Caches parseCaches(const Node* node);
  std::pair<KeyedCache, bool> parseKeyedCache(const std::string& name, const Node* node);
  std::vector<CacheDirectory> parseCacheDirectories(const Node* node);
  std::string cachePath(const Node* node);
  void checkCaches(place at, const envDecl& env);

  // Identities and trust.
  struct identityRead {
    Identity identity;
    const Node* ring = nullptr;  // the `ring` value
  };
  identityRead parseIdentity(const Node* node);
  IdentityGitHub parseIdentityGitHub(const Node* node);
  IdentityGitHubSTS parseIdentityGitHubSTS(const Node* node);
  std::optional<std::map<std::string, std::string>> parseGitHubPermissions(const Node* node);
  IdentityGCP parseIdentityGCP(const Node* node);
  std::map<std::string, stsbinding::Config> parseIdentityZolvane(const Node* node);
  std::optional<std::array<std::string, 3>> checkSelector(const Node* node);
  std::string identityString(const Node* node, std::string_view what);
  std::vector<const Node*> identityList(const Node* node, std::string_view what);
  trustpolicy::Policy parseTrust(const Node* node);
  trustpolicy::Group parseTrustGroup(const Node* node, const std::string& name);
  std::vector<trustpolicy::Account> trustAccounts(const Node* node, const std::string& group, std::string_view kind);
  std::vector<std::string> parseSubring(const Node* node, const std::string& name,
                                        const std::map<std::string, trustpolicy::Group>& groups);
  std::map<std::string, trustpolicy::CachePool> parseTrustCache(const trustpolicy::Policy& policy, const Node* node);
  std::pair<trustpolicy::RingRef, bool> trustRing(const trustpolicy::Policy& policy, const Node* node,
                                                  std::string_view what);

  // Services.
  void parseServices(const Node* node, envDecl& env);

  // Resources.
  std::optional<workflowpb::AutoResources> parseAutoResources(const Node* node, std::string_view label);
  std::optional<workflowpb::ResourceClass> parseResourceLiteral(const Node* node, std::string_view label);

 private:
  int64_t weight(const Node* node);
  int64_t budget_ = kAliasBudget;
  bool stopped_ = false;
  std::unordered_map<const Node*, int64_t> weights_;
};

// Caches: the home form of cache paths, nesting, toolchains, and the
// repository-wide pool limits.
std::string expandHome(std::string_view path);
bool pathsOverlap(std::string_view a, std::string_view b);
bool providesToolchain(std::string_view pkg, std::string_view toolchain);
Diagnostics checkCacheKeys(const std::map<std::string, CheckSource>& checks);
std::vector<std::string> checkCacheVars(const Caches* caches, const std::map<std::string, std::string>& vars,
                                        const std::map<std::string, workflowpb::Binding>& bindings);

// Resource classes of the repository.
using ResourceClassMap = google::protobuf::Map<std::string, workflowpb::ResourceClass>;
std::optional<workflowpb::Platform> parseResourcePlatform(fileParser& p, const Node* node);
void parseResourceField(fileParser& p, const std::string& field, const Node* key, const Node* val,
                        workflowpb::ResourceClass& rc);
std::optional<workflowpb::ResourceClass> parseResourceClassFile(const std::string& path, std::string_view bytes,
                                                                Diagnostics& diags);
std::optional<ResourceClassMap> parseResources(std::string_view bytes, Diagnostics& diags);
std::optional<ResourceClassMap> parseResourceFiles(const std::map<std::string, std::string>& files,
                                                   Diagnostics& diags);

// The expression walk over a document body.
void walkExpressions(fileParser& p, const Node* node, std::vector<std::string>& path, bool bindingsAllowed);

// For messages: the scalar's text quoted, or "(non-scalar)".
std::string rawValue(const Node* node);
// The text of the first `context` key's value when the node is such a mapping.
std::pair<std::string, bool> bindingMapping(const Node* node);

// Splitting command strings and lowering scripts.
zolva::Result<std::vector<std::string>> splitCommand(std::string_view text);
struct loweredScript {
  std::vector<std::string> cmd;
  std::string pkg;
};
zolva::Result<loweredScript> lowerScript(std::string_view script, std::string_view shell);
std::string shellFamily(std::string_view shell);
std::string interpreterFamilies();

// The scalar "auto" or a mapping with `auto` or `platform` (followed node).
bool autoResourcesForm(const Node* followed);

// A Go-style %q of one character: the character in single quotes.
std::string quoteRune(char32_t c);

// The refusal of a file that does not decode: "not valid YAML: %v", or the
// reader's own text when the document passes the read's bounds (it may be
// valid YAML, only too large to read).
std::string yamlRefusal(const Error& readErr);

// The first document's root, refusing a stream that fails to decode, holds
// no content or holds a second document (refused at the second document,
// its "---", the first still read); null when nothing can be read.
const Node* firstDocument(fileParser& p, const std::vector<Node>& docs, const Error& readErr, std::string_view empty,
                          std::string_view secondDocument);

docFile parseFile(const std::string& path, const std::string& subtree, const std::string& stem, docKind kind,
                  Diagnostics* diags, std::string_view bytes, const settings& s,
                  const serviceTable* serviceDefs = nullptr);

inline constexpr std::string_view kIdentitiesFile = ".zolvane/ci/identities.yaml";
struct identitiesRead {
  std::optional<std::map<std::string, Identity>> identities;
  std::optional<trustpolicy::Policy> trust;
};
identitiesRead parseIdentities(std::string_view bytes, Diagnostics& diags);
bool identityRef(std::string_view ref);
std::optional<std::string> githubLabelProblem(std::string_view label);
const Node* mappingValue(fileParser& p, const Node* node, std::string_view key);

serviceTable parseServiceDefinitions(const std::map<std::string, std::string>& files, Diagnostics& diags);

bool isWorkflowDoc(std::string_view bytes);
bool declaresChecks(std::string_view bytes);

struct classified {
  std::string root;
  int cls = 0;
  std::string rest;
};
classified classify(std::string_view cleanPath);
// Whether a file at this place puts the directory layout in force: any
// file of the root's .zolvane/ci/ but the identities file.
bool directoryLayoutFile(std::string_view cleanPath);

// What a refusal says of an authored file it needs when the walk left that
// file out as the repository ignores it: the rule and the way on ("P is
// ignored by .gitignore:2: env/, so it is not read: ..."). Empty when the
// file is simply not there.
std::string ignoredFile(const std::map<std::string, std::string>* ignored, const std::string& path);

// Resolution and lowering across files; `reading` follows the file whose
// checks are being resolved, for a refusal of the read's budget.
void resolve(std::vector<docFile>& docs, const std::set<std::string>& locked, Result& result, bool qualifiedChecks,
             std::string& reading);

}  // namespace zolva::authored

namespace zolva::plantime {

namespace workflowpb = ::zolvane::sandbox::runtime::workflow::v1;

struct GateViolation {
  std::string Check;
  std::string Msg;
};
std::vector<GateViolation> GateEdges(const workflowpb::Workflow& workflow);

}  // namespace zolva::plantime

namespace zolva::authored {

workflowpb::Workflow RenameJobs(workflowpb::Workflow workflow,
                                const std::map<std::string, std::string>& renames);
std::optional<std::vector<std::string>> FoldInstances(const std::string& name, const workflowpb::Job& job);
workflowpb::Job foldJob(const std::string& name, const std::vector<std::string>& needs, bool advisory);
// `reading` follows the file whose jobs are being copied, as in resolve.
std::map<std::string, workflowpb::Workflow> splitWorkflows(const workflowpb::Workflow& combined,
                                                          const std::vector<docFile>& docs,
                                                          const std::map<std::string, std::string>& checkFiles,
                                                          const std::map<std::string, CheckSource>& checks,
                                                          std::string& reading);

}  // namespace zolva::authored
