// An environment's `caches:`: built-in tool caches, keyed pools of a
// check's own and directory caches; their cross-checks against the
// environment, the repository-wide pool limits, and the variables a cache
// owns.
#include <algorithm>

#include "base/gopath.h"
#include "base/gotext.h"
#include "checks/authored/parser.h"
#include "checks/cachescope/cachescope.h"

namespace zolva::authored {

using gotext::Quote;

namespace {

constexpr std::string_view kHome = "/home/build";

std::string builtinNames() {
  std::vector<std::string> names;
  for (const auto& [name, c] : cachescope::BuiltinCaches()) names.push_back(name);
  return gotext::Join(names, ", ");
}

bool outsideTree(const std::string& key) {
  if (key.empty() || key[0] == '/') return true;
  std::string clean = gopath::Clean(key);
  return clean == "." || clean == ".." || gotext::HasPrefix(clean, "../");
}

}  // namespace

std::string expandHome(std::string_view path) {
  if (path == "~") return std::string(kHome);
  if (gotext::HasPrefix(path, "~/")) return gopath::Clean(std::string(kHome) + "/" + std::string(path.substr(2)));
  return std::string(path);
}

bool pathsOverlap(std::string_view a, std::string_view b) {
  std::string x = expandHome(a), y = expandHome(b);
  return x == y || gotext::HasPrefix(x, y + "/") || gotext::HasPrefix(y, x + "/");
}

bool providesToolchain(std::string_view pkg, std::string_view toolchain) {
  std::string_view name = pkg.substr(0, pkg.find('='));
  name = name.substr(0, name.find_first_of("<>~"));
  if (name == toolchain) return true;
  return name.size() > toolchain.size() + 1 && gotext::HasPrefix(name, toolchain) &&
         name[toolchain.size()] == '-' && name[toolchain.size() + 1] >= '0' && name[toolchain.size() + 1] <= '9';
}

Caches fileParser::parseCaches(const Node* node) {
  Caches out;
  auto [pairs, ok] = mapping(node, "environment.caches");
  if (!ok) return out;
  const auto& table = cachescope::BuiltinCaches();
  for (const pair& p : pairs) {
    if (p.key == "directory") {
      out.Directories = parseCacheDirectories(p.val);
      continue;
    }
    if (table.count(p.key) == 0) {
      errf(p.keyNode, "unknown cache type `{}:` under environment.caches (known: {}, {})", p.key, builtinNames(),
           "directory");
      continue;
    }
    const Node* v = follow(p.val);
    bool plain = v != nullptr && ((v->IsScalar() && v->Tag == "!!null") || (v->IsMapping() && v->Content.empty()));
    if (!plain) {
      if (v != nullptr && v->IsMapping()) {
        if (auto [keyed, good] = parseKeyedCache(p.key, p.val); good) out.Keyed[p.key] = keyed;
      } else {
        errf(p.val, "environment.caches.{} is `{{}}` or `{{key: <name>, size: <n>Gi}}`", p.key);
      }
    }
    out.Builtin.push_back(p.key);
  }
  std::sort(out.Builtin.begin(), out.Builtin.end());
  return out;
}

std::pair<KeyedCache, bool> fileParser::parseKeyedCache(const std::string& name, const Node* node) {
  std::string label = "environment.caches." + name;
  auto [pairs, isMap] = mapping(node, label);
  if (!isMap) return {{}, false};
  KeyedCache kc{"", cachescope::kDefaultSize};
  bool ok = true, keySeen = false;
  for (const pair& p : pairs) {
    if (p.key == "size") {
      auto [text, good] = scalar(p.val, label + ".size");
      if (!good) {
        ok = false;
        continue;
      }
      if (auto size = cachescope::ParseSize(text); size.ok()) {
        kc.Size = *size;
      } else {
        errf(p.val, "{}: {}", label, size.error().Message());
        ok = false;
      }
    } else if (p.key == "key") {
      keySeen = true;
      auto [text, good] = scalar(p.val, label + ".key");
      if (!good) {
        ok = false;
        continue;
      }
      if (Status st = cachescope::ValidKey(text); st.ok()) {
        kc.Key = text;
      } else {
        errf(p.val, "{}: {}", label, st.error().Message());
        ok = false;
      }
    } else {
      errf(p.keyNode, "unknown key `{}:` under {} (known: key, size)", p.key, label);
      ok = false;
    }
  }
  if (keySeen || !ok) return {kc, ok && keySeen};
  errf(node,
       "{}: size caps a pool of the check's own, so it needs a key: write `{}: {{key: <name>, size: <n>Gi}}`, or "
       "`{}: {{}}` for the run's default pool",
       label, name, name);
  return {kc, false};
}

std::vector<CacheDirectory> fileParser::parseCacheDirectories(const Node* node) {
  const Node* v = follow(node);
  if (v == nullptr || !v->IsSequence() || v->Content.empty()) {
    errf(node, "environment.caches.directory must be a nonempty list of {{path, key}}");
    return {};
  }
  std::vector<CacheDirectory> out;
  for (const Node& entry : v->Content) {
    auto [pairs, ok] = mapping(&entry, "environment.caches.directory entry");
    if (!ok) continue;
    CacheDirectory dir;
    bool hasPath = false;
    for (const pair& p : pairs) {
      if (p.key == "key") {
        for (std::string& key : stringList(p.val, "environment.caches.directory key")) {
          if (outsideTree(key)) {
            errf(p.val, "environment.caches.directory key {} is outside the tree: name a repository-relative file",
                 Quote(key));
            continue;
          }
          dir.Key.push_back(std::move(key));
        }
      } else if (p.key == "path") {
        hasPath = true;
        dir.Path = cachePath(p.val);
      } else {
        errf(p.keyNode, "unknown key `{}:` in an environment.caches.directory entry (known: path, key)", p.key);
      }
    }
    if (!hasPath) {
      errf(&entry, "environment.caches.directory entry requires path");
      continue;
    }
    if (!dir.Path.empty()) out.push_back(std::move(dir));
  }
  return out;
}

std::string fileParser::cachePath(const Node* node) {
  auto [text, ok] = scalar(node, "environment.caches.directory path");
  if (!ok) return "";
  bool home = gotext::HasPrefix(text, "~/");
  std::string rest;
  if (home) {
    rest = text.substr(2);
  } else if (gotext::HasPrefix(text, "/")) {
    rest = text;
  } else {
    errf(node, "environment.caches.directory path {} must be absolute or start with ~/", Quote(text));
    return "";
  }
  for (const std::string& part : gotext::Split(rest, "/")) {
    if (part == "..") {
      errf(node, "environment.caches.directory path {} must not contain ..", Quote(text));
      return "";
    }
  }
  std::string clean = gopath::Clean(rest);
  std::string out;
  if (home) {
    out = clean == "." ? "~" : gopath::Clean("~/" + clean);
  } else if (clean == kHome) {
    out = "~";
  } else if (gotext::HasPrefix(clean, std::string(kHome) + "/")) {
    out = "~/" + clean.substr(kHome.size() + 1);
  } else {
    out = clean;
  }
  if (out == "/" || out == "~") {
    errf(node,
         "environment.caches.directory path {} names a whole filesystem or home directory: name the directory the "
         "tool caches in",
         Quote(text));
    return "";
  }
  return out;
}

void fileParser::checkCaches(place at, const envDecl& env) {
  if (!env.caches) return;
  const Caches& caches = *env.caches;
  const auto& table = cachescope::BuiltinCaches();
  if (env.image.empty()) {
    for (const std::string& name : caches.Builtin) {
      const std::string& tool = table.at(name).Toolchain;
      bool provided = std::any_of(env.packages.begin(), env.packages.end(),
                                  [&](const std::string& pkg) { return providesToolchain(pkg, tool); });
      if (!provided)
        errf(at, "environment.caches.{} needs {} in the environment's packages (as {} or {}-<version>)", name, tool,
             tool, tool);
    }
  }
  for (const std::string& var : caches.Vars())
    if (env.variables.count(var))
      errf(at, "environment sets {}, which a cache it names owns: drop it from vars, the platform sets it", var);
  std::vector<std::string> builtinPaths;
  for (const auto& [name, c] : table)
    for (const auto& [var, path] : c.Vars) builtinPaths.push_back(path);
  std::sort(builtinPaths.begin(), builtinPaths.end());
  for (size_t i = 0; i < caches.Directories.size(); ++i) {
    const std::string& d = caches.Directories[i].Path;
    for (size_t j = 0; j < i; ++j)
      if (pathsOverlap(d, caches.Directories[j].Path))
        errf(at, "environment.caches.directory path {} overlaps {}: cache paths must not nest", d,
             caches.Directories[j].Path);
    for (const std::string& b : builtinPaths)
      if (pathsOverlap(d, b)) errf(at, "environment.caches.directory path {} overlaps the built-in cache path {}", d, b);
  }
}

Diagnostics checkCacheKeys(const std::map<std::string, CheckSource>& checks) {
  struct use {
    int64_t size;
    std::string check;
  };
  std::map<std::pair<std::string, std::string>, use> pools;
  int64_t sum = 0;
  Diagnostics out;
  constexpr size_t kMaxPools = 8;
  constexpr int64_t kMaxSum = 256 * cachescope::kGi;
  for (const auto& [check, src] : checks) {
    if (!src.Caches) continue;
    for (const auto& [name, keyed] : src.Caches->Keyed) {
      auto it = pools.find({name, keyed.Key});
      if (it != pools.end()) {
        if (it->second.size != keyed.Size)
          out.push_back(Diagnostic{
              src.File, 0, 0,
              fmt::format("check {} sizes {} key {} at {}, but check {} sizes it at {}: one pool has one size, so "
                          "name the same size everywhere",
                          check, name, keyed.Key, cachescope::FormatSize(keyed.Size), it->second.check,
                          cachescope::FormatSize(it->second.size))});
        continue;
      }
      pools.emplace(std::make_pair(name, keyed.Key), use{keyed.Size, check});
      sum += keyed.Size;
      if (pools.size() == kMaxPools + 1)
        out.push_back(Diagnostic{src.File, 0, 0,
                                 fmt::format("check {} names {} key {}, past the {} keyed cache pools a repository may "
                                             "name: share a key between checks with like working sets",
                                             check, name, keyed.Key, kMaxPools)});
    }
  }
  if (sum > kMaxSum)
    out.push_back(Diagnostic{"", 0, 0,
                             fmt::format("the repository's keyed cache pools sum to {}, past the {} a repository may "
                                         "name: shrink or share them",
                                         cachescope::FormatSize(sum), cachescope::FormatSize(kMaxSum))});
  return out;
}

std::vector<std::string> checkCacheVars(const Caches* caches, const std::map<std::string, std::string>& vars,
                                        const std::map<std::string, workflowpb::Binding>& bindings) {
  std::set<std::string> owned;
  if (caches != nullptr) owned = caches->Vars();
  std::vector<std::string> names;
  for (const auto& [k, v] : vars) names.push_back(k);
  for (const auto& [k, v] : bindings) names.push_back(k);
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const std::string& n : names)
    if (owned.count(n)) out.push_back(n);
  return out;
}

std::set<std::string> Caches::Vars() const {
  std::set<std::string> out;
  const auto& table = cachescope::BuiltinCaches();
  for (const std::string& name : Builtin) {
    auto it = table.find(name);
    if (it == table.end()) continue;
    for (const auto& [var, path] : it->second.Vars) out.insert(var);
  }
  return out;
}

workflowpb::Caches Caches::Proto() const {
  workflowpb::Caches out;
  for (const std::string& b : Builtin) out.add_builtins(b);
  for (const auto& [name, k] : Keyed) {
    workflowpb::KeyedCache& kc = (*out.mutable_keyed())[name];
    kc.set_key(k.Key);
    kc.set_size_bytes(k.Size);
  }
  for (const CacheDirectory& d : Directories) {
    workflowpb::CacheDirectory* pd = out.add_directories();
    pd->set_path(d.Path);
    for (const std::string& k : d.Key) pd->add_keys(k);
  }
  return out;
}

}  // namespace zolva::authored
