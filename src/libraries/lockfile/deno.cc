/*
 * Decodes a version 5 deno.lock and lists the npm packages its workspace reaches.
 * parseDenoPackages first turns the JSON into plain structs, indexes npm ids by name, and resolves
 * the workspace's dependency lists through `specifiers` into starting nodes. It then walks
 * breadth-first: jsr nodes only lead on to their dependencies, while npm nodes are reported as
 * well. Entries that no workspace list leads to are left out. A bad id or a missing target fails
 * the whole parse, except that a starting specifier without a resolution is skipped.
 */
#include "libraries/lockfile/deno.h"

#include <algorithm>
#include <deque>
#include <set>

#include "base/gotext.h"
#include "base/strict_json.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jslockfile {

namespace sj = strictjson;

namespace {

Status expectObject(const sj::Value& v, std::string_view what) {
  if (!v.IsObject()) return Errorf("{}: cannot read {} as object", what, sj::KindName(v.kind));
  return OkStatus();
}

// The object member `name`, or null when absent or null; an error when it is
// not an object.
Result<const sj::Value*> objectMember(const sj::Value& obj, std::string_view name) {
  const sj::Value* v = obj.Find(name);
  // The typed null makes a successful result that holds no object. A non-null pointer points into
  // `obj` and lasts no longer than the parsed document.
  if (!v || v->IsNull()) return static_cast<const sj::Value*>(nullptr);
  ZOLVA_RETURN_IF_ERROR(expectObject(*v, fmt::format("member {}", gotext::Quote(name))));
  return v;
}

Status decodePackageJSON(const sj::Value& obj, denoPackageJSONConfiguration& out) {
  ZOLVA_RETURN_IF_ERROR(sj::ReadStringList(obj, "dependencies", &out.Dependencies));
  return sj::ReadStringList(obj, "devDependencies", &out.DevDependencies);
}

Status decodeMember(const sj::Value& obj, denoWorkspaceMember& out) {
  ZOLVA_RETURN_IF_ERROR(sj::ReadStringList(obj, "dependencies", &out.Dependencies));
  ZOLVA_RETURN_IF_ERROR(sj::ReadStringList(obj, "devDependencies", &out.DevDependencies));
  ZOLVA_ASSIGN_OR_RETURN(const sj::Value* pkg, objectMember(obj, "packageJson"));
  if (pkg) ZOLVA_RETURN_IF_ERROR(decodePackageJSON(*pkg, out.PackageJSON));
  return OkStatus();
}

// Serves both "members" and "links". A null member still gets an entry, with empty lists.
Status decodeMembers(const sj::Value& obj, std::string_view name, std::map<std::string, denoWorkspaceMember>& out) {
  ZOLVA_ASSIGN_OR_RETURN(const sj::Value* map, objectMember(obj, name));
  if (!map) return OkStatus();
  for (const auto& m : map->members) {
    denoWorkspaceMember member;
    if (!m.value.IsNull()) {
      std::string what = fmt::format("{} {}", name, gotext::Quote(m.name));
      ZOLVA_RETURN_IF_ERROR(expectObject(m.value, what));
      if (auto st = decodeMember(m.value, member); !st.ok()) return Wrap(st.error(), what);
    }
    out[m.name] = std::move(member);
  }
  return OkStatus();
}

Result<denoLockfile> decodeDenoLockfile(const sj::Value& root) {
  denoLockfile lock;
  ZOLVA_RETURN_IF_ERROR(expectObject(root, "document"));
  ZOLVA_RETURN_IF_ERROR(sj::ReadString(root, "version", &lock.Version));
  ZOLVA_ASSIGN_OR_RETURN(const sj::Value* specifiers, objectMember(root, "specifiers"));
  if (specifiers) {
    for (const auto& m : specifiers->members) {
      // A null resolution is stored as "" and so counts as a match; resolveDenoSpecifier then
      // fails on the empty text instead of treating the specifier as unresolved.
      std::string value;
      if (!m.value.IsNull()) {
        if (!m.value.IsString())
          return Errorf("specifier {}: cannot read {} as string", gotext::Quote(m.name), sj::KindName(m.value.kind));
        value = m.value.text;
      }
      lock.Specifiers[m.name] = std::move(value);
    }
  }
  ZOLVA_ASSIGN_OR_RETURN(const sj::Value* npm, objectMember(root, "npm"));
  if (npm) {
    for (const auto& m : npm->members) {
      denoNPMEntry e;
      if (!m.value.IsNull()) {
        std::string what = "npm package " + gotext::Quote(m.name);
        ZOLVA_RETURN_IF_ERROR(expectObject(m.value, what));
        // The first failing read stops the ones after it, and the package name is added once at
        // the end.
        Status st = sj::ReadString(m.value, "integrity", &e.Integrity);
        if (st.ok()) st = sj::ReadString(m.value, "tarball", &e.Tarball);
        if (st.ok()) st = sj::ReadStringList(m.value, "dependencies", &e.Dependencies);
        if (st.ok()) st = sj::ReadStringList(m.value, "optionalDependencies", &e.OptionalDependencies);
        if (st.ok()) st = sj::ReadStringList(m.value, "optionalPeers", &e.OptionalPeers);
        if (!st.ok()) return Wrap(st.error(), what);
      }
      lock.NPM[m.name] = std::move(e);
    }
  }
  ZOLVA_ASSIGN_OR_RETURN(const sj::Value* jsr, objectMember(root, "jsr"));
  if (jsr) {
    for (const auto& m : jsr->members) {
      denoJSREntry e;
      if (!m.value.IsNull()) {
        std::string what = "jsr package " + gotext::Quote(m.name);
        ZOLVA_RETURN_IF_ERROR(expectObject(m.value, what));
        if (auto st = sj::ReadStringList(m.value, "dependencies", &e.Dependencies); !st.ok())
          return Wrap(st.error(), what);
      }
      lock.JSR[m.name] = std::move(e);
    }
  }
  ZOLVA_ASSIGN_OR_RETURN(const sj::Value* ws, objectMember(root, "workspace"));
  if (ws) {
    if (auto st = decodeMember(*ws, lock.Workspace.Root); !st.ok()) return Wrap(st.error(), "workspace");
    if (auto st = decodeMembers(*ws, "members", lock.Workspace.Members); !st.ok()) return Wrap(st.error(), "workspace");
    if (auto st = decodeMembers(*ws, "links", lock.Workspace.Links); !st.ok()) return Wrap(st.error(), "workspace");
  }
  return lock;
}

// No key of `specifiers` resolves the specifier.
const Error& errDenoSpecifierUnresolved() {
  // One shared error object for the case of zero matches, which parseDenoPackages looks for with
  // Is to skip a root; other failures to resolve a root stop the parse.
  static const Error e = NewError("specifier has 0 matching resolutions");
  return e;
}

// Repeats across the three lists stay in, since the walk discards nodes it has already taken.
// Sorting makes the walk order, and so the first error reported, independent of the order in the
// file.
std::vector<std::string> sortedDependencies(const denoNPMEntry& e) {
  std::vector<std::string> all = e.Dependencies;
  all.insert(all.end(), e.OptionalDependencies.begin(), e.OptionalDependencies.end());
  all.insert(all.end(), e.OptionalPeers.begin(), e.OptionalPeers.end());
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace

Result<std::pair<std::string, std::string>> splitDenoPackageID(std::string_view id) {
  if (id.empty()) return NewError("empty package id");
  size_t at = id.find('@', 1);
  if (at == std::string_view::npos) return NewError("missing version separator");
  if (at == id.size() - 1) return NewError("empty package name or version");
  return std::make_pair(std::string(id.substr(0, at)), std::string(id.substr(at + 1)));
}

Result<std::pair<std::string, std::string>> splitDenoSpecifier(std::string_view specifier) {
  std::string kind;
  if (gotext::HasPrefix(specifier, "npm:")) {
    kind = "npm";
  } else if (gotext::HasPrefix(specifier, "jsr:")) {
    kind = "jsr";
  } else {
    return Errorf("unsupported package specifier {}", gotext::Quote(specifier));
  }
  std::string_view rest = specifier.substr(4);
  // The range is dropped: "npm:a@^1" and "npm:a" both give "npm" and "a", which lets
  // resolveDenoSpecifier match them by name.
  if (auto split = splitDenoPackageID(rest); split.ok()) return std::make_pair(kind, split->first);
  if (ValidNpmPackageName(rest)) return std::make_pair(kind, std::string(rest));
  return Errorf("invalid package specifier {}", gotext::Quote(specifier));
}

Result<denoPackageNode> resolveDenoSpecifier(std::string_view specifier,
                                             const std::map<std::string, std::string>& specifiers) {
  ZOLVA_ASSIGN_OR_RETURN(auto split, splitDenoSpecifier(specifier));
  const std::string* resolution = nullptr;
  if (auto it = specifiers.find(std::string(specifier)); it != specifiers.end()) {
    resolution = &it->second;
  } else {
    int count = 0;
    for (const auto& [key, value] : specifiers) {
      auto other = splitDenoSpecifier(key);
      if (other.ok() && *other == split) {
        ++count;
        resolution = &value;
      }
    }
    if (count == 0) return errDenoSpecifierUnresolved();
    if (count != 1) return Errorf("specifier has {} matching resolutions", count);
  }
  if (resolution->empty()) return NewError("specifier has an empty resolution");
  return denoPackageNode{split.first, split.second + "@" + *resolution, split.second};
}

Result<denoPackageNode> resolveDenoNPMDependency(
    std::string_view dependency, const std::map<std::string, std::vector<std::string>>& idsByName) {
  auto split = splitDenoPackageID(dependency);
  if (!split.ok()) {
    auto it = idsByName.find(std::string(dependency));
    size_t n = it == idsByName.end() ? 0 : it->second.size();
    if (n == 1) return denoPackageNode{"npm", it->second.front(), std::string(dependency)};
    if (n > 1) return Errorf("ambiguous package {} has {} resolved IDs", gotext::Quote(dependency), n);
    return Errorf("missing package {}", gotext::Quote(dependency));
  }
  if (gotext::HasPrefix(split->second, "npm:")) {
    auto aliased = splitDenoPackageID(std::string_view(split->second).substr(4));
    if (!aliased.ok()) return Errorf("invalid npm alias {}", gotext::Quote(dependency));
    return denoPackageNode{"npm", aliased->first + "@" + aliased->second, split->first};
  }
  return denoPackageNode{"npm", std::string(dependency), split->first};
}

void appendDenoWorkspaceMemberRoots(std::vector<std::string>& roots, const denoWorkspaceMember& member) {
  for (const auto* list : {&member.Dependencies, &member.DevDependencies, &member.PackageJSON.Dependencies,
                           &member.PackageJSON.DevDependencies})
    roots.insert(roots.end(), list->begin(), list->end());
}

void appendDenoWorkspaceConfigurationRoots(std::vector<std::string>& roots,
                                           const std::map<std::string, denoWorkspaceMember>& members) {
  for (const auto& [name, member] : members) appendDenoWorkspaceMemberRoots(roots, member);
}

std::vector<std::string> denoWorkspaceRoots(const denoWorkspaceConfiguration& workspace) {
  std::vector<std::string> roots;
  appendDenoWorkspaceMemberRoots(roots, workspace.Root);
  appendDenoWorkspaceConfigurationRoots(roots, workspace.Members);
  appendDenoWorkspaceConfigurationRoots(roots, workspace.Links);
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

// `unresolvedRoots` may be null; otherwise skipped roots are appended to it and its earlier
// contents stay.
Result<std::vector<Package>> parseDenoPackages(std::string_view data, std::vector<std::string>* unresolvedRoots) {
  auto doc = sj::Parse(data);
  if (!doc.ok()) return Wrap(doc.error(), "parse deno.lock");
  auto decoded = decodeDenoLockfile(*doc);
  if (!decoded.ok()) return Wrap(decoded.error(), "parse deno.lock");
  const denoLockfile& lock = *decoded;
  if (lock.Version != "5")
    return Errorf("unsupported deno.lock version {}: only version 5 is supported", gotext::Quote(lock.Version));
  std::vector<Package> out;
  // Returns before the roots are resolved, so without npm entries nothing is added to
  // `unresolvedRoots` either.
  if (lock.NPM.empty()) return out;

  std::map<std::string, std::vector<std::string>> idsByName;
  for (const auto& [id, entry] : lock.NPM) {  // sorted keys
    auto split = splitDenoPackageID(id);
    if (!split.ok()) return Wrapf(split.error(), "invalid npm package id {}", gotext::Quote(id));
    if (!ValidNpmPackageName(split->first))
      return Errorf("invalid npm package name {} in deno.lock", gotext::Quote(split->first));
    idsByName[split->first].push_back(id);
  }

  std::vector<std::string> roots = denoWorkspaceRoots(lock.Workspace);
  if (roots.empty()) return out;
  std::deque<denoPackageNode> queue;
  for (const auto& root : roots) {
    auto node = resolveDenoSpecifier(root, lock.Specifiers);
    // Deno records no resolution for a workspace member (a jsr: package the
    // workspace defines) nor for an import it never resolved: nothing of it
    // is in the lockfile to report.
    if (!node.ok() && Is(node.error(), errDenoSpecifierUnresolved())) {
      if (unresolvedRoots != nullptr) unresolvedRoots->push_back(root);
      continue;
    }
    if (!node.ok()) return Wrapf(node.error(), "resolve workspace dependency {}", gotext::Quote(root));
    queue.push_back(std::move(*node));
  }

  std::set<std::string> taken;
  std::map<std::string, Package> reported;
  while (!queue.empty()) {
    denoPackageNode node = std::move(queue.front());
    queue.pop_front();
    // The name is part of the key so that one id reached as "b" and through an alias "x" is
    // handled for both names. The zero bytes keep the fields from running together.
    std::string seen = node.kind + '\0' + node.id + '\0' + node.name;
    // This also ends the walk on dependency cycles.
    if (!taken.insert(std::move(seen)).second) continue;
    if (node.kind == "jsr") {
      auto it = lock.JSR.find(node.id);
      if (it == lock.JSR.end()) return Errorf("deno.lock references missing jsr package {}", gotext::Quote(node.id));
      std::vector<std::string> deps = it->second.Dependencies;
      std::sort(deps.begin(), deps.end());
      for (const auto& dep : deps) {
        // Dependencies of jsr packages are specifiers, as roots are, but here an unresolved one is
        // an error.
        auto next = resolveDenoSpecifier(dep, lock.Specifiers);
        if (!next.ok())
          return Wrapf(next.error(), "resolve dependency {} of jsr package {}", gotext::Quote(dep),
                       gotext::Quote(node.id));
        queue.push_back(std::move(*next));
      }
      continue;
    }
    if (node.kind != "npm") return Errorf("unsupported deno package kind {}", gotext::Quote(node.kind));
    auto it = lock.NPM.find(node.id);
    if (it == lock.NPM.end()) return Errorf("deno.lock references missing npm package {}", gotext::Quote(node.id));
    auto split = splitDenoPackageID(node.id);
    if (!split.ok()) return Wrapf(split.error(), "invalid npm package id {}", gotext::Quote(node.id));
    std::string version = split->second.substr(0, split->second.find('_'));
    if (version.empty()) return Errorf("npm package {} has an empty version", gotext::Quote(node.id));
    Package p;
    p.Name = node.name.empty() ? split->first : node.name;
    if (split->first != p.Name) p.RegistryName = split->first;
    p.Version = version;
    p.Integrity = it->second.Integrity;
    p.Resolved = it->second.Tarball;
    // Variants of one version with different peer suffixes share this key, so they are reported as
    // one package, with the integrity and tarball of the variant visited last.
    reported[p.Name + '\0' + split->first + '\0' + version] = p;
    for (const auto& dep : sortedDependencies(it->second)) {
      auto next = resolveDenoNPMDependency(dep, idsByName);
      if (!next.ok())
        return Wrapf(next.error(), "resolve dependency {} of npm package {}", gotext::Quote(dep),
                     gotext::Quote(node.id));
      // The lookup after popping would fail as well, but here the error can name the package that
      // holds the reference.
      if (!lock.NPM.count(next->id))
        return Errorf("npm package {} references missing dependency {}", gotext::Quote(node.id),
                      gotext::Quote(next->id));
      queue.push_back(std::move(*next));
    }
  }
  out.reserve(reported.size());
  // Map order sorts the result by name, registry name and version, compared as text, so "10.0.0"
  // comes before "9.0.0".
  for (auto& [key, p] : reported) out.push_back(std::move(p));
  return out;
}

}  // namespace zolva::jslockfile
