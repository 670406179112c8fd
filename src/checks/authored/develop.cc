// The develop document `.zolvane/develop.yaml` resolved, with the file it
// borrows its environment from, into the single-file configuration a
// development session sends, proven by the checks parser before it is
// handed out.
#include <algorithm>
#include <array>
#include <set>
#include <variant>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/yaml_write.h"
#include "checks/authored/parser.h"
#include "checks/cachescope/cachescope.h"
#include "checks/workflowlint/resources.h"

namespace zolva::authored {
namespace {

using gotext::Quote;

constexpr std::string_view kDevelopFile = ".zolvane/develop.yaml";
// The one cache a session mounts. A develop file that asks for another is refused, while one in a
// borrowed environment is dropped and named in the head comment.
constexpr std::string_view kMountable = "gobuild";
constexpr size_t kWriteBudget = 64 * kMaxSessionDocumentBytes;
// Environment keys whose value nodes are copied from the source, not rebuilt from the parsed
// declaration. They are written in this order, whatever order the source had.
constexpr std::array<std::string_view, 3> kCopiedKeys = {"image", "arch", "fips"};

struct developDecl {
  std::string from;
  // True as soon as the key is seen, even if its value is refused, so a bad `from:` does not also
  // draw the message that neither key is declared.
  bool hasFrom = false;
  // Without `from:` this is the whole environment; beside it, only the packages and vars to add.
  std::optional<envDecl> env;
  std::vector<pair> envPairs;  // without `from`: the environment's keys kept, in file order
  std::optional<Node> resources;
  std::string shell;
};

struct sourceEnv {
  std::string from;
  envDecl env;
  std::vector<pair> pairs;  // `services` left out
  std::vector<std::string> services;
};

struct developEnv {
  std::vector<std::string> packages;
  // Tells a `packages:` key with an empty list, which is still written out, from no key at all.
  bool hasPackages = false;
  std::map<std::string, std::string> variables;
  // Points into the decoded documents that developParser keeps, so the parser has to outlive the
  // encoding.
  std::map<std::string, const Node*> copied;
  std::vector<std::string> caches, droppedCaches;
};

// One decoded file; its nodes live as long as the record.
struct decodedFile {
  std::shared_ptr<std::vector<Node>> docs;
  const Node* root = nullptr;
};

// The outcome of one resolution stage that may name a file still to read.
struct needed {
  std::string path;
};

decodedFile decodeOne(fileParser& p, std::string_view bytes) {
  decodedFile f;
  yaml::StreamRead read = yaml::ReadDocuments(bytes, yaml::Conformance::kStrict);
  // The documents move to their shared home before the root is taken, because the root points into
  // them. Copies of the record share that vector, so the pointer holds in each copy.
  f.docs = std::make_shared<std::vector<Node>>(std::move(read.Documents));
  const Node* root = firstDocument(p, *f.docs, read.Err, "empty file: it starts with `version: 1`",
                                   "file holds more than one YAML document (`---`)");
  if (root != nullptr) f.root = p.follow(root);
  return f;
}

// A mapping of the kept pairs only, positioned as the original.
Node keptMapping(const Node* original, const std::vector<pair>& kept) {
  Node m;
  m.Kind = yaml::NodeKind::kMapping;
  m.Tag = "!!map";
  if (original != nullptr) {
    m.Start = original->Start;
    m.End = original->End;
  }
  for (const pair& kv : kept) {
    // An alias among the copied nodes still points at its target in the original documents, so
    // those have to stay alive.
    m.Content.push_back(*kv.keyNode);
    m.Content.push_back(*kv.val);
  }
  return m;
}

// A class with an empty name is left out: kept, it would match an empty scalar in
// parseDevelopResources. Sorting gives the messages a fixed order.
std::vector<std::string> builtinClassNames() {
  std::vector<std::string> names;
  for (const auto& [name, rc] : workflowlint::BuiltinResourceClasses())
    if (!name.empty()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// A scalar that reads back as the string it holds, under YAML 1.2 and 1.1.
Node stringNode(std::string_view text) {
  Node n;
  n.Kind = yaml::NodeKind::kScalar;
  n.Tag = "!!str";
  n.Value = std::string(text);
  n.Style = yaml::AnotherTypeToSomeReader(text) ? yaml::Style::kDoubleQuoted : yaml::Style::kAny;
  return n;
}

// The text is written unquoted, so a reader works out its type again: it has to be text that
// resolves to the given tag, such as `1` for `!!int`.
Node plainNode(std::string_view text, std::string tag) {
  Node n;
  n.Kind = yaml::NodeKind::kScalar;
  n.Tag = std::move(tag);
  n.Value = std::string(text);
  n.Style = yaml::Style::kPlain;
  return n;
}

Node mappingNode(yaml::Style style = yaml::Style::kBlock) {
  Node n;
  n.Kind = yaml::NodeKind::kMapping;
  n.Tag = "!!map";
  n.Style = style;
  return n;
}

// Content alternates keys and values, so the two pushes belong together. The key goes through
// stringNode as well, since a variable may have a name such as `yes`, which has to stay a string.
void put(Node& mapping, std::string_view key, Node value) {
  mapping.Content.push_back(stringNode(key));
  mapping.Content.push_back(std::move(value));
}

// Reads the develop file first, then what its `from:` names. A method may return a partial record
// after reporting a problem, so the caller tests the diagnostics before using a result.
class developParser {
 public:
  developParser(const std::map<std::string, std::string>& files, Diagnostics& diags)
      : files_(files), diags_(diags), settings_() {}

  std::optional<developDecl> parseDevelop(const std::string& bytes);
  std::variant<std::monostate, needed, sourceEnv> readSource(const std::string& from);

 private:
  // Each parser sits behind its own pointer, because readSource holds a reference to the first one
  // while adding a second, which may reallocate the vector.
  fileParser& parserFor(const std::string& path, docKind kind) {
    parsers_.push_back(std::make_unique<fileParser>(path, kind, &diags_, settings_));
    return *parsers_.back();
  }
  std::string parseFrom(fileParser& p, const Node* node);
  std::optional<Node> parseDevelopResources(fileParser& p, const Node* node);
  void parseDevelopEnvironment(fileParser& p, const Node* node, developDecl& d);
  void parseDevelopAdditions(fileParser& p, const Node* node, developDecl& d);
  const Node* topLevelEnvironment(fileParser& p, const decodedFile& f, bool* found);
  std::string serviceName(const Node* entry, fileParser& p);
  void decodeSource(fileParser& p, const Node* env, sourceEnv& src);

  const std::map<std::string, std::string>& files_;
  Diagnostics& diags_;
  settings settings_;
  std::vector<std::unique_ptr<fileParser>> parsers_;
  std::vector<decodedFile> kept_;  // the decoded files the records point into
  // Mappings built by keptMapping, one allocation each, so their addresses hold as the vector
  // grows.
  std::vector<std::unique_ptr<Node>> synthetic_;
};

std::optional<developDecl> developParser::parseDevelop(const std::string& bytes) {
  fileParser& p = parserFor(std::string(kDevelopFile), docKind::docCheckFile);
  decodedFile f = decodeOne(p, bytes);
  kept_.push_back(f);
  if (f.root == nullptr) return std::nullopt;
  std::vector<std::string> walkPath;
  walkExpressions(p, f.root, walkPath, true);
  auto [pairs, ok] = p.mapping(f.root, "the file body");
  if (!ok) return std::nullopt;
  developDecl d;
  bool hasVersion = false;
  // Only noted in the loop and parsed after it: whether it declares an environment or adds to one
  // depends on `from:`, which may come later in the file.
  const Node* environment = nullptr;
  for (const pair& kv : pairs) {
    const std::string& k = kv.key;
    if (k == "from") {
      d.hasFrom = true;
      d.from = parseFrom(p, kv.val);
    } else if (k == "shell") {
      d.shell = p.parseAttachShell(kv.val, "`shell:`");
    } else if (k == "checks") {
      p.errf(kv.keyNode,
             "`checks:` in {}: it configures develop sessions only, and CI never reads it — move checks to a file "
             "under {}/",
             kDevelopFile, kCIDir);
    } else if (k == "version") {
      hasVersion = true;
      const Node* v = p.follow(kv.val);
      // Compares the text alone: `1` passes, `1.0` and `01` do not.
      if (v == nullptr || !v->IsScalar() || v->Value != "1")
        p.errf(kv.val, "unknown version {}: {} understands `version: 1` only", rawValue(v), kDevelopFile);
    } else if (k == "resources") {
      d.resources = parseDevelopResources(p, kv.val);
    } else if (k == "environment") {
      environment = kv.val;
    } else {
      p.errf(kv.keyNode, "unknown key {} in {} (known: version, from, environment, resources, shell)", Quote(k),
             kDevelopFile);
    }
  }
  if (!hasVersion) p.errf(f.root, "missing `version:`: {} declares `version: 1` at the top", kDevelopFile);
  if (environment != nullptr && d.hasFrom) {
    parseDevelopAdditions(p, environment, d);
  } else if (environment != nullptr) {
    parseDevelopEnvironment(p, environment, d);
  } else if (!d.hasFrom) {
    p.errf(f.root,
           "{} declares neither `from:` nor `environment:`: name the file whose environment a session opens "
           "(`from: {}/<name>.yaml`), or declare one (`environment: {{}}` is a bare rootfs)",
           kDevelopFile, kCIDir);
  }
  return d;
}

std::string developParser::parseFrom(fileParser& p, const Node* node) {
  const Node* v = p.follow(node);
  if (v == nullptr || !v->IsScalar() || v->Tag == "!!null" || v->Value.empty()) {
    p.errf(node, "`from:` names one file: a check file ({}/<name>.yaml) or an environment file ({}/<name>.yaml)",
           kCIDir, kEnvDir);
    return "";
  }
  const std::string& path = v->Value;
  if (path.find('\\') != std::string::npos) {
    p.errf(node, "`from:` {} contains a backslash: name the file with forward slashes ({}/<name>.yaml)", Quote(path),
           kCIDir);
    return "";
  }
  // Refused by name ahead of the shape test, so that the message can say that the file holds no
  // environment.
  if (path == ".zolvane/ci/resources.yaml" || path == kIdentitiesFile) {
    p.errf(node,
           "`from:` names {}, which declares no environment: name a check file ({}/<name>.yaml) or an environment "
           "file ({}/<name>.yaml)",
           path, kCIDir, kEnvDir);
    return "";
  }
  // True for a file directly in `dir`. With `dir` as `d`, `d/a.yaml` passes, while `d/.yaml` has
  // an empty stem and `d/b/a.yaml` a further slash.
  auto stemIn = [&](std::string_view dir) {
    std::string prefix = std::string(dir) + "/";
    if (!gotext::HasPrefix(path, prefix) || !gotext::HasSuffix(path, ".yaml")) return false;
    std::string_view name = std::string_view(path).substr(prefix.size());
    // The five characters are there to remove: the prefix ends in a slash and `.yaml` has none, so
    // the two cannot overlap.
    name.remove_suffix(5);
    return !name.empty() && name.find('/') == std::string_view::npos;
  };
  // The text is later the key looked up in the files map, so it must already be in its cleaned
  // spelling; it is not rewritten here.
  bool clean = gopath::Clean(path) == path;
  if (clean && (stemIn(kCIDir) || stemIn(kEnvDir))) return path;
  p.errf(node,
         "`from:` {} is not a check file ({}/<name>.yaml) or an environment file ({}/<name>.yaml): it names one "
         "repo-relative file, whose environment the session takes",
         Quote(path), kCIDir, kEnvDir);
  return "";
}

std::optional<Node> developParser::parseDevelopResources(fileParser& p, const Node* node) {
  const Node* v = p.follow(node);
  std::string known = gotext::Join(builtinClassNames(), ", ");
  if (v != nullptr && v->IsMapping()) {
    auto rc = p.parseResourceLiteral(node, "resources");
    if (!rc) return std::nullopt;
    // Rebuilt from the parsed amounts instead of copied, so no alias to an anchor left behind in
    // the develop file gets into the session document.
    Node m = mappingNode(yaml::Style::kFlow);
    put(m, "cpus", plainNode(std::to_string(rc->cpus()), "!!int"));
    put(m, "memory", stringNode(rc->memory()));
    put(m, "disk", stringNode(rc->disk()));
    return m;
  }
  if (v != nullptr && v->IsScalar()) {
    std::vector<std::string> names = builtinClassNames();
    if (std::find(names.begin(), names.end(), v->Value) != names.end()) return stringNode(v->Value);
    p.errf(node, "`resources:` {} is not a built-in class (known: {}), or an explicit {{cpus, memory, disk}}",
           Quote(v->Value), known);
    return std::nullopt;
  }
  p.errf(node, "`resources:` is a built-in class (known: {}) or an explicit {{cpus, memory, disk}}", known);
  return std::nullopt;
}

void developParser::parseDevelopEnvironment(fileParser& p, const Node* node, developDecl& d) {
  auto [pairs, ok] = p.mapping(node, "environment:");
  d.env = envDecl{};
  if (!ok) return;
  for (const pair& kv : pairs) {
    if (kv.key == "services") {
      p.errf(kv.keyNode, "`environment.services:` in {}: a develop session starts no services", kDevelopFile);
      continue;
    }
    d.envPairs.push_back(kv);
  }
  // parseEnvironment gets only the kept keys, in a mapping that carries the original's position.
  // The mapping is stored first, so nodes the declaration refers to, such as `cachesKey`, stay
  // alive.
  synthetic_.push_back(std::make_unique<Node>(keptMapping(p.follow(node), d.envPairs)));
  d.env = p.parseEnvironment(synthetic_.back().get());
  if (!d.env->caches) return;
  // Gathered so that one message names them together: with `gobuild`, `x` and a directory
  // declared, it reads `x, directory`.
  std::vector<std::string> refused;
  for (const auto& name : d.env->caches->Builtin)
    if (name != kMountable) refused.push_back(name);
  if (!d.env->caches->Directories.empty()) refused.push_back("directory");
  if (!refused.empty())
    p.errf(d.env->cachesKey, "`environment.caches:` in {} names {}: a develop session mounts only {}", kDevelopFile,
           gotext::Join(refused, ", "), kMountable);
}

// Reads the keys allowed beside `from:`. envPairs stays empty here, since mergeEnvironment then
// takes its keys from the source file.
void developParser::parseDevelopAdditions(fileParser& p, const Node* node, developDecl& d) {
  auto [pairs, ok] = p.mapping(node, "environment:");
  d.env = envDecl{};
  if (!ok) return;
  for (const pair& kv : pairs) {
    if (kv.key == "vars") {
      if (auto m = p.stringMap(kv.val, "environment.vars")) d.env->variables = std::move(*m);
    } else if (kv.key == "packages") {
      d.env->packages = p.stringList(kv.val, "environment.packages");
    } else {
      p.errf(kv.keyNode,
             "environment key {} beside `from:`: the environment comes from the file `from:` names, and {} adds "
             "only packages and vars to it",
             Quote(kv.key), kDevelopFile);
    }
  }
}

// `found` tells a file without the key from one whose value is still to be judged. The value comes
// back with aliases not followed, so messages point at its place in this file.
const Node* developParser::topLevelEnvironment(fileParser& p, const decodedFile& f, bool* found) {
  *found = false;
  if (f.root == nullptr) return nullptr;
  auto [pairs, ok] = p.mapping(f.root, "the file body");
  if (!ok) return nullptr;
  for (const pair& kv : pairs)
    if (kv.key == "environment") {
      *found = true;
      return kv.val;
    }
  return nullptr;
}

// The label is for the head comment, so no form of entry is refused. `{name: db, uses: pg}` gives
// `db`; without a scalar `name` the `uses` text is taken, and a bare scalar comes back quoted.
std::string developParser::serviceName(const Node* entry, fileParser& p) {
  const Node* e = p.follow(entry);
  if (e != nullptr && e->IsMapping()) {
    for (std::string_view key : {"name", "uses"}) {
      const Node* v = p.follow(yaml::FindMapValue(e, key));
      if (v != nullptr && v->IsScalar()) return v->Value;
    }
    return "(unnamed)";
  }
  if (e != nullptr && e->IsScalar()) return Quote(e->Value);
  return "(non-scalar)";
}

void developParser::decodeSource(fileParser& p, const Node* env, sourceEnv& src) {
  auto [pairs, ok] = p.mapping(env, "environment:");
  if (!ok) return;
  std::vector<std::string> walkPath;
  walkExpressions(p, p.follow(env), walkPath, false);
  // Unlike in the develop file, `services` is accepted here: its labels are set aside for the head
  // comment, and the key is left out of what is parsed and merged.
  for (const pair& kv : pairs) {
    if (kv.key != "services") {
      src.pairs.push_back(kv);
      continue;
    }
    const Node* list = p.follow(kv.val);
    if (list == nullptr || !list->IsSequence()) {
      p.errf(kv.val, "services must be a list");
      continue;
    }
    for (const Node& entry : list->Content) src.services.push_back(serviceName(&entry, p));
  }
  synthetic_.push_back(std::make_unique<Node>(keptMapping(p.follow(env), src.pairs)));
  src.env = p.parseEnvironment(synthetic_.back().get());
}

// Looks in up to two files. A `needed` result names the file to supply, and an empty one means
// that a diagnostic was reported. Otherwise the environment has been read by the parser of the
// file it stands in, so that messages name that file.
std::variant<std::monostate, needed, sourceEnv> developParser::readSource(const std::string& from) {
  auto file = files_.find(from);
  if (file == files_.end()) return needed{from};
  // A path under kEnvDir is an environment file even if that directory lies inside kCIDir.
  bool checkFile = gotext::HasPrefix(from, std::string(kCIDir) + "/") &&
                   !gotext::HasPrefix(from, std::string(kEnvDir) + "/");
  // Shows later whether this file has already drawn a message; if so, no second one about a
  // missing `environment:` is added.
  size_t before = diags_.size();
  fileParser& p = parserFor(from, checkFile ? docKind::docCheckFile : docKind::docEnvFile);
  decodedFile f = decodeOne(p, file->second);
  kept_.push_back(f);
  bool found = false;
  const Node* env = topLevelEnvironment(p, f, &found);
  sourceEnv src;
  src.from = from;
  fileParser* envParser = &p;
  // A check file has three forms: without `environment:` it runs in the environment file named
  // `default`, a scalar names another file in kEnvDir, and an inline mapping leaves `name` empty
  // and is used in place.
  if (checkFile && f.root != nullptr && f.root->IsMapping()) {
    std::string name;
    const Node* at = env;
    if (!found) {
      name = "default";
    } else if (const Node* v = p.follow(env); v != nullptr && v->IsScalar()) {
      if (v->Value.empty() || v->Tag == "!!null") {
        p.errf(env,
               "the file picks an empty environment: name one (`environment: go` for {}/go.yaml) or declare one "
               "inline",
               kEnvDir);
        return std::monostate{};
      }
      name = v->Value;
    }
    if (!name.empty()) {
      std::string path = std::string(kEnvDir) + "/" + name + ".yaml";
      // The name becomes part of a path, so it must stay a file directly in kEnvDir. `go` passes;
      // `../go` changes when cleaned, and `a/go` has another parent directory.
      if (name.find('\\') != std::string::npos || gopath::Clean(path) != path || gopath::Dir(path) != kEnvDir) {
        p.errf(at, "environment {} is not defined — expected {}/<name>.yaml", Quote(name), kEnvDir);
        return std::monostate{};
      }
      auto envFile = files_.find(path);
      if (envFile == files_.end()) return needed{path};
      envParser = &parserFor(path, docKind::docEnvFile);
      decodedFile ef = decodeOne(*envParser, envFile->second);
      kept_.push_back(ef);
      env = topLevelEnvironment(*envParser, ef, &found);
      if (!found) {
        if (diags_.size() == before)
          envParser->errf(nullptr, "environment file declares no `environment:` ({}'s `from:` {} runs in it)",
                          kDevelopFile, from);
        return std::monostate{};
      }
    }
  } else if (!found) {
    if (diags_.size() == before)
      p.errf(nullptr, "{}'s `from:` names {}, which declares no `environment:`", kDevelopFile, from);
    return std::monostate{};
  }
  decodeSource(*envParser, env, src);
  return src;
}

// With a source, its environment is the base and the develop file's is laid on top; without one,
// the develop file's is the base and there are no additions. An environment key reaches the
// document only if it is handled here, so a new one needs a case here or a place in kCopiedKeys.
developEnv mergeEnvironment(const developDecl& d, const sourceEnv* src) {
  developEnv m;
  const envDecl empty;
  const envDecl& base = src != nullptr ? src->env : (d.env ? *d.env : empty);
  const std::vector<pair>& keys = src != nullptr ? src->pairs : d.envPairs;
  const envDecl* additions = src != nullptr && d.env ? &*d.env : nullptr;
  for (const pair& kv : keys) {
    if (kv.key == "packages") m.hasPackages = true;
    if (std::find(kCopiedKeys.begin(), kCopiedKeys.end(), kv.key) != kCopiedKeys.end()) m.copied[kv.key] = kv.val;
  }
  m.variables = base.variables;
  // Additions are laid on last, so a variable set in both files takes the develop file's value.
  if (additions != nullptr)
    for (const auto& [k, v] : additions->variables) m.variables[k] = v;
  std::set<std::string> seen;
  // Keeps the first of each name in order of appearance: base `[a, b]` with additions `[b, c]`
  // gives `[a, b, c]`.
  auto addPackages = [&](const std::vector<std::string>& pkgs) {
    for (const auto& pkg : pkgs)
      if (seen.insert(pkg).second) m.packages.push_back(pkg);
  };
  addPackages(base.packages);
  if (additions != nullptr) {
    addPackages(additions->packages);
    // Additions can bring in the key when the source has none; an empty list of them does not.
    if (!additions->packages.empty()) m.hasPackages = true;
  }
  if (base.caches) {
    for (const auto& name : base.caches->Builtin) (name == kMountable ? m.caches : m.droppedCaches).push_back(name);
    if (!base.caches->Directories.empty()) m.droppedCaches.push_back("directory");
  }
  return m;
}

// Copies what a value node says, aliases followed, within a byte budget that
// bounds what the text written from the copy can take: nested aliases
// would otherwise multiply into gigabytes before any size test.
class nodeCopier {
 public:
  explicit nodeCopier(int64_t budget) : budget_(budget) {}
  bool over() const { return over_; }

  // Each node costs one byte and a scalar its length on top, so a list of `ab` and `cde` costs 1 +
  // 3 + 4 = 8. An alias is charged for its whole target each time it is met, which is what bounds
  // nested ones. Once over() is true the copy is incomplete and must be dropped.
  Node copyNode(const Node& n, int depth = 0) {
    const Node* cur = &n;
    while (cur != nullptr && cur->Kind == yaml::NodeKind::kAlias) cur = cur->Target;
    Node out;
    if (cur == nullptr || depth > yaml::kMaxDepth || !spend(1)) return plainNode("", "!!null");
    out.Kind = cur->Kind;
    out.Tag = cur->Tag;
    out.ExplicitTag = cur->ExplicitTag;
    if (cur->IsScalar()) {
      if (!spend(static_cast<int64_t>(cur->Value.size()))) return out;
      out.Value = cur->Value;
      out.Style = cur->Style;
      return out;
    }
    out.Style = yaml::Style::kBlock;
    for (const Node& child : cur->Content) {
      if (over_) break;
      out.Content.push_back(copyNode(child, depth + 1));
    }
    return out;
  }

 private:
  // Spending exactly what is left is allowed. `over_` never goes back to false, so later calls
  // fail too.
  bool spend(int64_t n) {
    budget_ -= n;
    if (budget_ < 0) over_ = true;
    return !over_;
  }
  int64_t budget_;
  bool over_ = false;
};

// Outside text in the head comment stays on its one line.
std::string commentText(const std::string& text) {
  // Unsigned, because the bytes of non-ASCII text would be negative in a signed char and count as
  // control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return Quote(text);
  // The UTF-8 forms of U+0085, U+2028 and U+2029, which YAML 1.1 counts as line breaks: left raw,
  // one could end the comment and turn the rest into document text.
  if (text.find("\xc2\x85") != std::string::npos || text.find("\xe2\x80\xa8") != std::string::npos ||
      text.find("\xe2\x80\xa9") != std::string::npos)
    return Quote(text);
  return text;
}

struct encoded {
  std::string text;
  bool over = false;  // cut short at the size limit
};

// The head comment tells what the session leaves out: with one service and no dropped cache it
// reads `# Resolved from .zolvane/develop.yaml (from: d/a.yaml); services not started in a
// session: db`.
zolva::Result<encoded> encodeDevelop(const developDecl& d, const sourceEnv* src, const developEnv& m) {
  std::string head = "# Resolved from " + std::string(kDevelopFile);
  if (src != nullptr) head += " (from: " + commentText(src->from) + ")";
  std::vector<std::string> services;
  if (src != nullptr)
    for (const auto& s : src->services) services.push_back(commentText(s));
  head += "; services not started in a session: " + (services.empty() ? "<none>" : gotext::Join(services, ", "));
  if (!m.droppedCaches.empty()) head += "; caches not mounted: " + gotext::Join(m.droppedCaches, ", ");
  head += "\n";

  int64_t budget = static_cast<int64_t>(kMaxSessionDocumentBytes) - static_cast<int64_t>(head.size());
  // One copier serves all the copied keys, so they share the room that the head leaves under the
  // limit.
  nodeCopier copier(budget);
  Node env = mappingNode();
  if (m.hasPackages) {
    Node list;
    list.Kind = yaml::NodeKind::kSequence;
    list.Tag = "!!seq";
    list.Style = yaml::Style::kBlock;
    for (const auto& pkg : m.packages) list.Content.push_back(stringNode(pkg));
    put(env, "packages", std::move(list));
  }
  if (!m.variables.empty()) {
    Node vars = mappingNode();
    for (const auto& [k, v] : m.variables) put(vars, k, stringNode(v));
    put(env, "vars", std::move(vars));
  }
  for (std::string_view key : kCopiedKeys) {
    auto it = m.copied.find(std::string(key));
    if (it == m.copied.end()) continue;
    put(env, key, copier.copyNode(*it->second));
    if (copier.over()) return encoded{"", true};
  }
  if (!m.caches.empty()) {
    Node caches = mappingNode();
    for (const auto& name : m.caches) put(caches, name, mappingNode(yaml::Style::kFlow));
    put(env, "caches", std::move(caches));
  }
  // The session is expressed as a check named `develop` that has no command; the develop file's
  // `shell` becomes its `attach-shell`.
  Node develop = mappingNode();
  if (d.resources) put(develop, "resources", *d.resources);
  if (!d.shell.empty()) put(develop, "attach-shell", stringNode(d.shell));
  if (develop.Content.empty()) develop.Style = yaml::Style::kFlow;
  Node checks = mappingNode();
  put(checks, "develop", std::move(develop));
  Node root = mappingNode();
  put(root, "version", plainNode("1", "!!int"));
  put(root, "environment", std::move(env));
  put(root, "checks", std::move(checks));

  // Text from plain inputs is bounded by their size and gets its exact
  // length in the refusal; only a runaway write is cut short.
  yaml::WriteOptions opts;
  opts.max_bytes = kWriteBudget;
  auto body = yaml::Write(root, opts);
  if (!body) {
    // Hitting the write limit is a verdict on the input, not a failure of the writer, so it is
    // reported as `over` while other errors are passed on.
    if (body.error().As<yaml::WriteTooLarge>() != nullptr) return encoded{"", true};
    return body.error();
  }
  return encoded{head + *body, false};
}

// Line and column are zero because the refusal concerns the resolved document as a whole, not a
// place in the develop file.
Error refusal(std::string msg) {
  return Error(std::make_shared<DiagnosticsError>(Diagnostics{{std::string(kDevelopFile), 0, 0, std::move(msg)}}));
}

Error diagnosticsError(Diagnostics diags) { return Error(std::make_shared<DiagnosticsError>(std::move(diags))); }

}  // namespace

// Each call starts over from `files` and keeps nothing, so a caller can add the named file and
// call again. From an empty map it names the develop file, then the file in `from:`, then the
// environment file a check file picks: three at most before there is a document or an error.
zolva::Result<DevelopResolution> ResolveDevelop(const std::map<std::string, std::string>& files) {
  auto develop = files.find(std::string(kDevelopFile));
  if (develop == files.end()) return DevelopResolution{"", {std::string(kDevelopFile)}};
  Diagnostics diags;
  developParser parser(files, diags);
  std::optional<developDecl> decl = parser.parseDevelop(develop->second);
  if (!diags.empty()) return diagnosticsError(std::move(diags));
  if (!decl) return diagnosticsError(std::move(diags));

  std::optional<sourceEnv> src;
  if (decl->hasFrom) {
    auto read = parser.readSource(decl->from);
    // Tested before the result, so a problem already found is reported instead of asking for a
    // further file.
    if (!diags.empty()) return diagnosticsError(std::move(diags));
    if (auto* n = std::get_if<needed>(&read)) return DevelopResolution{"", {n->path}};
    if (auto* s = std::get_if<sourceEnv>(&read)) src = std::move(*s);
  }

  developEnv merged = mergeEnvironment(*decl, src ? &*src : nullptr);
  auto doc = encodeDevelop(*decl, src ? &*src : nullptr, merged);
  if (!doc) return Wrapf(doc.error(), "encoding the resolved {}", kDevelopFile);
  if (doc->over)
    return refusal(fmt::format("the resolved session document is over the {}-byte limit", kMaxSessionDocumentBytes));
  // The text is whole here, so its exact size can be given. One of exactly the limit passes.
  if (doc->text.size() > kMaxSessionDocumentBytes)
    return refusal(fmt::format("the resolved session document is {} bytes, over the {}-byte limit", doc->text.size(),
                               kMaxSessionDocumentBytes));

  // The generated text has to get through the checks parser itself, with commandless checks
  // allowed because `develop` has no command.
  Result parsed = Parse({{".zolvane/ci.yaml", doc->text}}, {AllowCommandlessChecks(), SessionResources()});
  if (!parsed.Diagnostics.empty()) {
    // Positions in the generated text mean nothing in the develop file, so they are dropped and
    // the messages alone are carried over.
    Diagnostics refused;
    for (const auto& d : parsed.Diagnostics)
      refused.push_back({std::string(kDevelopFile), 0, 0, "the resolved session document is refused: " + d.Msg});
    return diagnosticsError(std::move(refused));
  }
  return DevelopResolution{std::move(doc->text), {}};
}

}  // namespace zolva::authored
