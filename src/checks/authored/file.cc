// One authored file: its top level, its environment and resources, and its
// checks with every check key.
#include <optional>

#include "base/decimal.h"
#include "base/gotext.h"
#include "base/names.h"
#include "checks/authored/parser.h"
#include "checks/workflowlint/lint.h"
#include "checks/workflowlint/network.h"

namespace zolva::authored {

using gotext::Quote;

// The gate's environment is called `default` whatever its file's stem. A check file's inline
// environment has no name, which the empty string stands for. The last return is reached only by a
// value outside the enum.
std::string docFile::envName() const {
  switch (kind) {
    case docKind::docGate: return "default";
    case docKind::docV1Env:
    case docKind::docEnvFile: return stem;
    case docKind::docCheckFile: return "";
  }
  return "";
}

// Two kinds of file hold the gate role: one parsed as docGate, and an environment file whose stem
// is `default`. Code that asks about authority must call this and not compare `kind`, or the
// second case is missed.
bool docFile::gate() const { return kind == docKind::docGate || (kind == docKind::docEnvFile && stem == "default"); }

namespace {

constexpr std::string_view kGateWords =
    "gate words live only in the gate role ({}, or ci.yaml in the v1 layout) — check and environment files add "
    "checks and evidence, never authority";

// The text is a format with one `{}`. It is filled in here so that callers can hand the result to
// errf as an argument, under a format of their own.
std::string gateWordsRefusal() { return fmt::format(fmt::runtime(kGateWords), kGateEnvFile); }

bool validIdentityName(std::string_view name) { return LowerDashName(name, 48); }

}  // namespace

// Being too large says nothing about the syntax, so that error keeps its own message without the
// `not valid YAML` prefix.
std::string yamlRefusal(const Error& readErr) {
  if (Is(readErr, yaml::DocumentTooLarge())) return readErr.Message();
  return "not valid YAML: " + readErr.Message();
}

// Picks the root node to parse, or reports why there is none and returns null. The pointer reaches
// into `docs`, which the caller must keep alive while it uses the node.
const Node* firstDocument(fileParser& p, const std::vector<Node>& docs, const Error& readErr, std::string_view empty,
                          std::string_view secondDocument) {
  // This test comes before the one for an empty file: with nothing read and an error at hand, the
  // error is the real reason and `empty file` would mislead.
  if (docs.empty() && readErr) {
    p.add(nullptr, yamlRefusal(readErr));
    return nullptr;
  }
  if (docs.empty() || docs.front().Content.empty()) {
    p.add(nullptr, std::string(empty));
    return nullptr;
  }
  // Both cases below report a fault and still return the first document, so the faults inside it
  // come out in the same pass. When there is a second document, its message stands in place of the
  // read error.
  if (docs.size() > 1) {
    // The document itself starts at its "---"; an empty one's null root
    // would stand past the last line.
    p.add(&docs[1], std::string(secondDocument));
  } else if (readErr) {
    p.add(nullptr, yamlRefusal(readErr));
  }
  return &docs.front().Content.front();
}

// Faults go to `diags`, not to the return value: a docFile comes back in every case, and a file
// without a usable root holds just its path, subtree, stem and kind. A caller must look at the
// diagnostics before it relies on the rest.
docFile parseFile(const std::string& path, const std::string& subtree, const std::string& stem, docKind kind,
                  Diagnostics* diags, std::string_view bytes, const settings& s, const serviceTable* serviceDefs) {
  docFile doc;
  doc.path = path;
  doc.subtree = subtree;
  doc.stem = stem;
  doc.kind = kind;
  fileParser p(path, kind, diags, s);
  p.serviceDefs = serviceDefs;
  // The tree goes as the file's read ends: what resolution needs of it
  // is kept in the records, each with its place.
  yaml::StreamRead read = yaml::ReadDocuments(bytes, yaml::Conformance::kStrict);
  // `body` points into `read`, so `read` has to live until parseBody has returned.
  const Node* body = firstDocument(p, read.Documents, read.Err,
                                   "empty file: every workflow.v1 file starts with `version: 1`",
                                   "file holds more than one YAML document (`---`): one authored file is one document "
                                   "— an environment plus its checks");
  if (body == nullptr) return doc;
  std::vector<std::string> walkPath;
  // The expression walk covers the tree from its root with an empty path, and runs before
  // parseBody, so its findings are added ahead of those about keys.
  walkExpressions(p, body, walkPath, true);
  p.parseBody(doc, body);
  return doc;
}

// Reads the mapping in three steps: the version, then each key by itself, then the rules that join
// several keys. The last step waits for the loop because keys may stand in any order.
void fileParser::parseBody(docFile& doc, const Node* body) {
  auto [pairs, ok] = mapping(body, "the file body");
  if (!ok) return;
  bool hasVersion = false;
  // The version gets a pass of its own, since it may stand below other keys. An unknown one ends
  // the parse at once: judging the other keys by the rules of this version would only add noise.
  for (const pair& kv : pairs) {
    if (kv.key != "version") continue;
    hasVersion = true;
    const Node* v = follow(kv.val);
    // The text of the scalar is compared, not a number, so `1` passes while `1.0` and `01` are
    // refused. An alias is followed first.
    if (v == nullptr || !v->IsScalar() || v->Value != "1") {
      errf(kv.val, "unknown version {}: this parser understands workflow.v1 (`version: 1`) only", rawValue(v));
      return;
    }
  }
  // A missing version is reported, but the parse goes on as for version 1, so the file's other
  // faults show up too.
  if (!hasVersion) errf(body, "missing `version:`: every workflow.v1 file declares `version: 1` at the top");

  // These keep the place of a key for the rules after the loop. A null pointer means that the key
  // was absent, while a key with a bad value still counts as present.
  const Node *usesKey = nullptr, *environmentKey = nullptr, *checksKey = nullptr;
  std::vector<const Node*> withKeys;
  bool isEnvFile = fileKind == docKind::docEnvFile;
  for (const pair& kv : pairs) {
    const std::string& k = kv.key;
    if (k == "version") continue;
    if (k == "environment") {
      environmentKey = kv.keyNode;
      doc.envAt = kv.keyNode;
      // Only a check file may name an environment or declare one inline. In the other kinds the
      // value is the declaration itself, so a bare name isn't taken as a reference there.
      if (fileKind == docKind::docCheckFile) {
        auto [ref, env] = parseEnvironmentPick(kv.val, "the file");
        doc.envRef = ref;
        doc.env = std::move(env);
      } else {
        doc.env = parseEnvironment(kv.val);
      }
    } else if (k == "resources") {
      // The gate test lets an environment file with the stem `default` through; in any other
      // environment file the key is reported and its value is not read.
      if (isEnvFile && !doc.gate()) {
        errf(kv.keyNode,
             "`resources:` in an environment file: only {} carries a default (the whole workflow's); a check file's "
             "`resources:` is its checks' default, and a check's `resources:` its own",
             kGateEnvFile);
        continue;
      }
      auto [res, autoRes] = parseFileResources(kv.val);
      doc.resources = res;
      doc.autoResources = std::move(autoRes);
    } else if (k == "plans") {
      // When parsePlans returns nothing, `doc.plans` stays as it was, and a check that refers to a
      // plan is then reported as naming an unknown one.
      if (auto plans = parsePlans(kv.val)) doc.plans = std::move(*plans);
    } else if (k == "checks") {
      checksKey = kv.keyNode;
      // The test is on the kind, not on the gate role, so `default` in the environment directory
      // may not hold checks either. The value is skipped, so its contents draw no further
      // messages.
      if (isEnvFile) {
        errf(kv.keyNode, "`checks:` in an environment file: checks live in {}/<name>.yaml, and {}/<name>.yaml declares "
             "only its environment", kCIDir, kEnvDir);
        continue;
      }
      doc.checks = parseChecks(kv.val);
    } else if (k == "requested_checks_agent") {
      if (doc.gate()) doc.agentMode = parseAgentMode(kv.val);
      else errf(kv.keyNode, "`requested_checks_agent:` is not legal here: {}", gateWordsRefusal());
    } else if (k == "judge" || k == "outcomes") {
      // These words are refused everywhere. The gate role only changes the reason: reserved there,
      // without authority elsewhere.
      if (doc.gate())
        errf(kv.keyNode, "`{}:` is reserved: the gate is not built yet (M1); until it exists, required-ness lives in "
             "branch protection", k);
      else
        errf(kv.keyNode, "`{}:` is not legal here: {}", k, gateWordsRefusal());
    } else if (k == "uses") {
      usesKey = kv.keyNode;
    } else if (k == "with") {
      withKeys.push_back(kv.keyNode);
    } else if (k == "jobs") {
      errf(kv.keyNode, "unknown key `jobs:`: the authored check map is `checks:` (it lowers to the proto's jobs)");
    } else if (k == "kind") {
      errf(kv.keyNode,
           "`kind:` is not a workflow.v1 key: authored files carry no type discriminator — the directory and the "
           "filename are the only typing (the gate role is {}, or ci.yaml in the v1 layout; block manifests, which do "
           "have a kind, live inside artifacts, never under .zolvane/)",
           kGateEnvFile);
    } else if (k == "name") {
      // The advice depends on the kind: a check file has no environment name to show, while the
      // others can be told the name they already have from envName.
      if (fileKind == docKind::docCheckFile)
        errf(kv.keyNode,
             "`name:` is not a workflow.v1 key: a check file's inline environment is anonymous, and a named "
             "environment is named by its file's stem ({}/<name>.yaml), never by a key",
             kEnvDir);
      else
        errf(kv.keyNode,
             "`name:` is not a workflow.v1 key: an environment is named by its filename stem ({} here), never by a key",
             Quote(doc.envName()));
    } else {
      errf(kv.keyNode,
           "unknown key `{}:` at the top level of a workflow.v1 file (known: version, uses, environment, resources, "
           "plans, checks)",
           k);
    }
  }

  // `uses:` stands for the whole content of a file, so it gets one message, and the rules about
  // missing keys are left out: a file with `uses:` and no `checks:` isn't blamed for the latter as
  // well.
  if (usesKey != nullptr) {
    if (environmentKey != nullptr)
      errf(usesKey,
           "a file declares `uses:` or `environment:`, never both: `uses:` expands a pipeline block as this file's "
           "whole content — materialize the expansion with `zv ci explain` to customize it (P1)");
    else
      errf(usesKey,
           "`uses:` (pipeline block expansion) is not yet supported: blocks arrive with the registry; write "
           "`environment:` + `checks:` explicitly for now");
  } else {
    // Judged only here, after the loop, since `uses:` may follow `with:` in the file.
    for (const Node* w : withKeys) errf(w, "`with:` is only legal alongside `uses:` (a block's declared params)");
    if (fileKind == docKind::docCheckFile && checksKey == nullptr)
      errf(body,
           "check file declares no `checks:`: a file under {}/ exists for its checks; an environment on its own is "
           "{}/<name>.yaml",
           kCIDir, kEnvDir);
    if (isEnvFile && environmentKey == nullptr)
      errf(body,
           "environment file declares no `environment:`: {}/<name>.yaml is one environment — its packages or image, "
           "vars, arch, fips (`environment: {{}}` is a bare rootfs)",
           kEnvDir);
    // In these two kinds one file holds both the environment and its checks. The environment is
    // demanded only when there are checks to run in it, so a file with neither key passes this
    // rule.
    if ((fileKind == docKind::docGate || fileKind == docKind::docV1Env) && checksKey != nullptr &&
        environmentKey == nullptr)
      errf(checksKey,
           "file declares `checks:` but no `environment:`: one environment per file, and every check runs in its "
           "file's environment — declare it (`environment: {{}}` is a bare rootfs; silence is not)");
  }
  // Plan names are looked up last, because `plans:` may stand below `checks:`. Checks with literal
  // entries are skipped. With only `shards` declared, a check that refers to `shard` is reported
  // at the place of its reference.
  for (const checkDecl& c : doc.checks) {
    if (!c.foreach || !c.foreach->has_plan() || !c.planAt.known) continue;
    if (doc.plans.count(c.foreach->plan()) == 0)
      errf(c.planAt,
           "check {}: unknown plan {} in this workflow file; cross-file plan references are unsupported", c.name,
           Quote(c.foreach->plan()));
  }
}

// Returns either a name or a declaration, never both. After a fault both halves are empty, and the
// fault has been reported at `node`; `label` says whether the file or a check made the pick.
std::pair<std::string, std::optional<envDecl>> fileParser::parseEnvironmentPick(const Node* node,
                                                                                std::string_view label) {
  const Node* v = follow(node);
  if (v != nullptr && v->IsMapping()) return {"", parseEnvironment(node)};
  if (v != nullptr && v->IsScalar()) {
    // The tag is tested besides the text because YAML also writes null as `~` or `null`, which are
    // not empty. A quoted `"null"` is a string and counts as a name.
    if (!v->Value.empty() && v->Tag != "!!null") return {v->Value, std::nullopt};
    errf(node,
         "{} picks an empty environment: name one (`environment: go` for {}/go.yaml) or declare one inline "
         "(`environment: {{packages: [...]}}`)",
         label, kEnvDir);
    return {"", std::nullopt};
  }
  errf(node, "{}'s `environment:` is a name (the stem of an {}/<name>.yaml) or an inline environment mapping", label,
       kEnvDir);
  return {"", std::nullopt};
}

// Keeps what could be read when some keys are at fault, and returns a blank declaration when the
// value is no mapping. Rules that join keys run after the loop, so the order of keys in the file
// doesn't matter.
envDecl fileParser::parseEnvironment(const Node* node) {
  envDecl env;
  auto [pairs, ok] = mapping(node, "environment:");
  if (!ok) return env;
  const Node *packagesKey = nullptr, *imageKey = nullptr, *servicesVal = nullptr;
  for (const pair& p : pairs) {
    if (p.key == "packages") {
      packagesKey = p.keyNode;
      env.packages = stringList(p.val, "environment.packages");
    } else if (p.key == "image") {
      imageKey = p.keyNode;
      env.image = scalar(p.val, "environment.image").first;
    } else if (p.key == "vars") {
      if (auto m = stringMap(p.val, "environment.vars")) env.variables = std::move(*m);
    } else if (p.key == "arch") {
      env.arch = stringList(p.val, "environment.arch");
    } else if (p.key == "fips") {
      env.fips = boolean(p.val, "environment.fips");
    } else if (p.key == "services") {
      servicesVal = p.val;
    } else if (p.key == "caches") {
      env.cachesKey = p.keyNode;
      env.caches = parseCaches(p.val);
    } else if (p.key == "variables") {
      // This word and `dockerfile` get messages of their own ahead of the general branch, which
      // could only say that the key is unknown.
      errf(p.keyNode,
           "`variables:` is not a workflow.v1 key: the authored word is `vars:`, one word at every level — "
           "environment, check, instance");
    } else if (p.key == "dockerfile") {
      errf(p.keyNode,
           "`dockerfile:` is reserved, not in v1: use `packages:` (full provenance) or `image:` (the digest-resolved "
           "escape hatch)");
    } else {
      errf(p.keyNode,
           "unknown key `{}:` under environment: (known: packages, image, vars, arch, fips, services, caches)", p.key);
    }
  }
  // The presence of the key counts, not its content: `packages: []` beside `image:` is refused
  // too.
  if ((packagesKey != nullptr || !env.packages.empty()) && imageKey != nullptr)
    errf(imageKey,
         "environment declares both `packages:` and `image:`; they are mutually exclusive (packages is the "
         "full-provenance tier, image the escape hatch)");
  // Runs after the loop so that checkCaches gets the environment with its packages, image and
  // variables read, even when `caches:` is the first key.
  if (env.cachesKey.known) checkCaches(env.cachesKey, env);
  // Services last, so exports meet the environment's own vars.
  if (servicesVal != nullptr) parseServices(servicesVal, env);
  return env;
}

// Returns a class name, or `auto` with its settings, or an empty name with no settings after a
// refusal. The name is taken as written; whether such a class exists is not looked up here.
std::pair<std::string, std::optional<workflowpb::AutoResources>> fileParser::parseFileResources(const Node* node) {
  const Node* v = follow(node);
  // The auto form is asked about first. Otherwise such a value would fall to the branches below
  // and be refused as a class definition or read as an ordinary class name.
  if (autoResourcesForm(v)) {
    if (auto res = parseAutoResources(node, "resources")) return {"auto", std::move(res)};
    return {"", std::nullopt};
  }
  if (v != nullptr && v->IsMapping()) {
    errf(node,
         "`resources:` is a class name or auto, never a class definition; define a class in "
         ".zolvane/ci/resources/<name>.yaml");
  } else if (v != nullptr && v->IsScalar()) {
    return {v->Value, std::nullopt};
  } else {
    errf(node, "`resources:` is a class name from the repository or platform menu (e.g. large), or auto");
  }
  return {"", std::nullopt};
}

// Writes its result into `c` in one of three forms: a class name, `auto` with its settings, or
// explicit resources. A refused value leaves these fields untouched, so the check then looks as if
// it had named no resources.
void fileParser::parseCheckResources(const Node* node, const std::string& name, checkDecl& c) {
  const Node* v = follow(node);
  std::string label = "check " + name + ": resources";
  if (autoResourcesForm(v)) {
    if (auto res = parseAutoResources(node, label)) {
      c.resourceName = "auto";
      c.autoResources = std::move(res);
    }
  } else if (v != nullptr && v->IsMapping()) {
    // A literal is accepted only when `sessionResources` is set; otherwise the author is told to
    // define a class.
    if (sessionResources)
      c.explicitResources = parseResourceLiteral(node, label);
    else
      errf(node,
           "check {}: inline `resources: {{cpu, memory}}` literals are reserved; define a class in "
           ".zolvane/ci/resources/<name>.yaml and select its name",
           name);
  } else if (v != nullptr && v->IsScalar()) {
    c.resourceName = v->Value;
  } else {
    errf(node, "check {}: `resources:` is a class name from the repository or platform menu", name);
  }
}

// Keeps the order of the file. A check with faults is still added, so the list can't be read as
// the list of valid checks; the diagnostics decide that.
std::vector<checkDecl> fileParser::parseChecks(const Node* node) {
  std::vector<checkDecl> out;
  auto [pairs, ok] = mapping(node, "checks:");
  out.reserve(pairs.size());  // a check is a kilobyte: no array twice the size
  for (const pair& p : pairs) out.push_back(parseCheck(p.key, p.keyNode, p.val));
  return out;
}

// Stores the values that stand alone as it meets their keys, and holds back the nodes whose rules
// depend on other keys until the loop is done. It returns the check with whatever could be read,
// so one pass reports many faults.
checkDecl fileParser::parseCheck(const std::string& name, const Node* keyNode, const Node* val) {
  checkDecl c;
  c.name = name;
  c.at = keyNode;
  // A bad name is reported but doesn't end the parse; the same holds for the slash below.
  if (name.find('.') != std::string::npos) errf(keyNode, "check name {} contains '.'; check names may not", Quote(name));
  if (name.find('/') != std::string::npos)
    errf(keyNode, "check {}: slash is reserved for workflow qualification and generated instances", Quote(name));
  std::string label = "check " + name;
  auto [pairs, ok] = mapping(val, label);
  if (!ok) return c;
  auto keyLabel = [&](std::string_view key) { return fmt::format("check {}: {}", name, key); };
  // Nodes held back for the rules after the loop. The command can't be read on sight: `script:`
  // needs `shell:`, which may come later, and more than one command form is a fault.
  const Node *cmd = nullptr, *script = nullptr, *shell = nullptr, *steps = nullptr, *attachShell = nullptr,
             *parallelismVal = nullptr;
  // Set for `run:` and `args:`, which have a message of their own, so that the check isn't also
  // told that it runs nothing.
  bool reservedCommand = false, hasForeach = false;
  for (const pair& p : pairs) {
    const std::string& k = p.key;
    if (k == "identity") {
      c.identityAt = p.keyNode;
      // The identity text is read as written: its reader does not follow aliases.
      std::string text;
      // The tag must be a string: `identity: 123` is an integer to YAML and is refused here, while
      // `"123"` in quotes gets past this test to the check of the name.
      if (p.val->IsScalar() && p.val->Tag == "!!str" && !p.val->Value.empty()) text = p.val->Value;
      else errf(p.val, "{} must be a nonempty string", "identity");
      if (!validIdentityName(text)) errf(p.val, "invalid identity name {}", Quote(text));
      else c.identity = text;
    } else if (k == "github-token") {
      c.githubTokenAt = p.keyNode;
      c.githubToken = parseGitHubToken(p.val, name);
    } else if (k == "user") {
      auto [text, good] = scalar(p.val, keyLabel(k));
      // On failure the loop moves to the next key and `c.user` keeps its default.
      if (!good) continue;
      if (!workflowlint::ValidUser(text)) {
        errf(p.val,
             "check {}: user {} is not a portable user name: the guest provisions the named account, so a numeric or "
             "group-qualified selector names nothing",
             name, Quote(text));
        continue;
      }
      c.user = text;
    } else if (k == "cmd") {
      cmd = p.val;
    } else if (k == "script") {
      script = p.val;
    } else if (k == "shell") {
      shell = p.val;
    } else if (k == "steps") {
      steps = p.val;
    } else if (k == "needs") {
      c.needs = stringList(p.val, keyLabel(k));
      c.needsAt = p.val;
    } else if (k == "when") {
      c.when = parseWhen(p.val, label);
    } else if (k == "advisory") {
      c.advisory = boolean(p.val, keyLabel(k));
    } else if (k == "nested-virt") {
      c.nestedVirt = boolean(p.val, keyLabel(k));
    } else if (k == "description") {
      // Set by the key alone, even if the text is refused, so that the rule for requested checks
      // below doesn't call the description missing on top of that.
      c.describes = true;
      c.description = parseDescription(p.val, name);
    } else if (k == "docs") {
      c.docs = parseDocs(p.val, name);
      c.docsAt = p.val;
    } else if (k == "foreach") {
      hasForeach = true;
      const Node* v = follow(p.val);
      // A scalar that starts with `plans.` refers to a plan; anything else is read as literal
      // entries. Only the place is kept here, since the plans of the file may not have been read
      // yet; parseBody looks the name up at the end.
      if (v != nullptr && v->IsScalar() && gotext::HasPrefix(v->Value, "plans.")) {
        c.foreach = parsePlanReference(p.val, name);
        c.planAt = p.val;
      } else {
        c.foreach = parseForeach(p.val, name);
      }
    } else if (k == "parallelism") {
      // Kept before the number is read, so the rule about a missing `foreach:` applies to a bad
      // number too.
      parallelismVal = p.val;
      auto [text, good] = scalar(p.val, "check " + name + ": parallelism");
      if (!good) continue;
      // The range is 1 to 2147483647. Either sign is allowed by the reader, so `+4` gives 4 while
      // `-4` and `0` fall outside the range and get the same message as text that is no number.
      std::optional<int32_t> n = decimal::Parse(text, int32_t{1}, INT32_MAX, decimal::Sign::kPlusOrMinus);
      if (!n) {
        errf(p.val, "check {}: parallelism {} is not a positive integer", name, Quote(text));
        continue;
      }
      c.parallelism = *n;
    } else if (k == "vars") {
      auto [vars, bindings] = parseVars(p.val, keyLabel(k));
      c.variables = std::move(vars);
      c.bindings = std::move(bindings);
    } else if (k == "workdir") {
      c.workdir = parseWorkdir(p.val, label);
    } else if (k == "inputs") {
      if (auto in = parseInputs(p.val, name)) c.inputs = std::move(*in);
    } else if (k == "outputs") {
      if (auto out = parseOutputs(p.val, name)) c.outputs = std::move(*out);
    } else if (k == "resources") {
      parseCheckResources(p.val, name, c);
    } else if (k == "network") {
      // Presence is recorded apart from the list, so a `network:` with no hosts still differs from
      // having no such key. The instance check below relies on that.
      c.hasNetwork = true;
      auto [egress, policy] = parseNetwork(p.val, label);
      c.egress = std::move(egress);
      c.egressPolicy = policy;
    } else if (k == "timeout") {
      c.timeout = parseTimeout(p.val, name);
    } else if (k == "trigger") {
      auto [one, many] = parseTriggers(p.val, name);
      c.trigger = one;
      c.triggers = std::move(many);
    } else if (k == "attach-shell") {
      attachShell = p.keyNode;
      c.attachShell = parseAttachShell(p.val, keyLabel(k));
    } else if (k == "environment") {
      // The gate and the older layout tie each check to the environment of its file, so the key is
      // accepted in check files only.
      if (fileKind == docKind::docCheckFile) {
        c.envAt = p.keyNode;
        auto [ref, env] = parseEnvironmentPick(p.val, label);
        c.envRef = ref;
        c.env = std::move(env);
      } else {
        errf(p.keyNode, "check {}: `environment:` on a check is the {}/ layout's; in {} a check runs in its file's "
             "environment", name, kCIDir, filePath);
      }
    } else if (k == "if") {
      errf(p.keyNode,
           "check {}: `if:` is refused by name — selection lives in one gate key; write the condition as `when: "
           "{{expr: <CEL>}}` (evaluated at plan time against the run's event context), or path-gate with `when: "
           "{{changed: [globs]}}`",
           name);
    } else if (k == "on") {
      errf(p.keyNode, "check {}: `on:` was renamed to `trigger:`; use `trigger:`", name);
    } else if (k == "run" || k == "args") {
      errf(p.keyNode,
           "check {}: `{}:` is reserved (#54013): a step's command is exec-form `cmd:` (an argv list, or a string "
           "safe-split with no shell), or `script:` (static text handed to `shell:`, POSIX `sh -e` by default)",
           name, k);
      reservedCommand = true;
    } else if (k == "uses") {
      errf(p.keyNode, "check {}: `uses:` is reserved at step grain (registered step blocks); not in v1", name);
    } else if (k == "grants") {
      errf(p.keyNode, "check {}: `grants:` is reserved (names only, org-policy-bound); it is not accepted yet", name);
    } else if (k == "strategy") {
      errf(p.keyNode,
           "check {}: `strategy:` left the language with the expression contract — gating is `when:` plus the "
           "implicit all-needs-succeeded rule, and fan-out is a literal `foreach:` entry list",
           name);
    } else if (k == "variables") {
      errf(p.keyNode,
           "check {}: `variables:` is not a workflow.v1 key: the authored word is `vars:`, one word at every level — "
           "environment, check, instance",
           name);
    } else {
      errf(p.keyNode,
           "check {}: unknown key `{}:` (known: identity, github-token, user, cmd, script, shell, steps, needs, when, "
           "advisory, nested-virt, description, docs, foreach, parallelism, vars, workdir, inputs, outputs, "
           "resources, network, timeout, trigger, attach-shell)",
           name, k);
    }
  }

  // `describes` tells whether the key was there, and `when` is tested first because it may be
  // absent or refused.
  if (c.when && c.when->requested() && !c.describes)
    errf(keyNode,
         "check {} is `when: {{requested: true}}` and has no `description:`: a requested check runs only when someone "
         "asks for it, so it says what it covers and when it is worth running",
         name);
  // `hasForeach` follows the key and not the parsed value, so a `foreach:` that was refused
  // doesn't draw this message as well.
  if (parallelismVal != nullptr && !hasForeach)
    errf(parallelismVal,
         "check {}: `parallelism:` without `foreach:` bounds nothing — it caps how many of a check's instances run at "
         "once",
         name);
  if (c.foreach) {
    // The network rules are written for a Job, so a short-lived one is filled with just the
    // network mode, the hosts and the token access. Each entry's own network, or null when it has
    // none, is judged against it, and a fault names the instance.
    workflowpb::Job view;
    if (c.hasNetwork) view.set_network(workflowpb::NETWORK_MODE_EXTERNAL);
    for (const auto& e : c.egress) view.add_egress(e);
    view.set_github_token(c.githubToken);
    for (const auto& entry : c.foreach->entries()) {
      Error err = workflowlint::ValidateInstanceNetwork(view, entry.has_network() ? &entry.network() : nullptr);
      if (err) errf(val, "check {}: instance {}: {}", name, Quote(entry.name()), err.Message());
    }
  }
  // Each comparison counts as 0 or 1: a check with `cmd:` and `steps:` gives 2, which the second
  // rule below prints. Zero is accepted when `commandless` is set.
  int count = (cmd != nullptr) + (script != nullptr) + (steps != nullptr);
  if (count == 0 && !reservedCommand && !commandless)
    errf(val,
         "check {} runs nothing: every check has exactly one of `cmd:` (exec-form argv), `script:` (static text for "
         "`shell:`), or `steps:` (a list of those)",
         name);
  if (count > 1)
    errf(val,
         "check {} declares {} of `cmd:`, `script:`, `steps:`; exactly one — `cmd:` and `script:` are sugar for a "
         "one-step `steps:` list",
         name, count);
  // Both parts are needed: the parser must be in the commandless mode and the check must run
  // nothing. With a command present the key is refused even in that mode.
  if (attachShell != nullptr && !(commandless && count == 0))
    errf(attachShell,
         "check {}: `attach-shell:` names a develop session's interactive shell, so only a check that runs nothing, "
         "opened as a session, takes it; a script's interpreter is `shell:`",
         name);
  if (shell != nullptr && script == nullptr)
    errf(shell,
         "check {}: `shell:` only accompanies `script:` (it names the interpreter the script text is handed to); "
         "`cmd:` is exec-form and takes no shell",
         name);
  // With two or more forms none is read and `c.steps` stays empty, since nothing says which one
  // should win; the fault is already reported.
  if (count == 1) {
    std::optional<std::vector<std::string>> argv;
    // `cmd:` and `script:` both end as an argument list that becomes a single step: `cmd: [go,
    // test]` gives one step with two arguments. `shell` is passed along as null when the key is
    // absent.
    if (cmd != nullptr) argv = parseCmd(cmd, label);
    if (script != nullptr) argv = parseScript(script, shell, label, c);
    // A command that was refused or came out empty adds no step, so later code never gets a step
    // without arguments from here.
    if (argv && !argv->empty()) {
      workflowpb::Step step;
      for (auto& a : *argv) step.add_cmd(std::move(a));
      c.steps.push_back(std::move(step));
    }
    if (steps != nullptr) {
      // The parsed list replaces `c.steps` as a whole; a refused list leaves it empty.
      if (auto list = parseSteps(steps, name, c)) c.steps = std::move(*list);
    }
  }
  return c;
}

}  // namespace zolva::authored
