/*
 * Parse decodes an npm lockfile into flat entry lists with name and path indexes, the query and
 * update methods work on those lists, and Marshal writes the recorded edits back into the bytes
 * that were read. An update changes the stored entry and appends an old/new pair to an edit list,
 * so later queries see the new value while originalData stays as parsed. NpmHandler keeps two
 * views of the same installs, the `packages` slots and the legacy `dependencies` tree, and pairs
 * them so that an edit of one copy can reach both. NpmV1Handler has the tree alone and shares the
 * flattening, matching and rewriting helpers. Parse must come first: it clears earlier edits and
 * builds the indexes that the other methods rely on.
 */
#include "libraries/lockfile/npm.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/gotext.h"
#include "base/json_edit.h"
#include "base/strict_json.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jslockfile {

namespace sj = strictjson;
namespace je = jsonedit;

namespace {


std::string quotedPath(const std::vector<std::string>& path) {
  return gotext::Quote(gotext::Join(path, ">"));
}

Status expectObject(const sj::Value& v, std::string_view what) {
  if (!v.IsObject()) return Errorf("{}: cannot read {} as object", what, sj::KindName(v.kind));
  return OkStatus();
}

// The parts of a lockfile the codecs read: everything else (an entry's
// dependencies, engines, funding and so on) is checked but not stored.
const sj::Shape& npmShape() {
  static const sj::Shape shape = [] {
    // These shapes are static because they point at each other and must outlive the lambda, which
    // returns just the root by value. legacyNode and legacyDeps refer to one another, so a single
    // pair describes a tree of any depth. A field that this code starts to read has to be listed
    // here too, or Find will not see it.
    static sj::Shape entry, packages, legacyNode, legacyDeps;
    entry.members = {{"name", nullptr},      {"version", nullptr}, {"resolved", nullptr},
                     {"integrity", nullptr}, {"inBundle", nullptr}};
    // The keys of this object are install paths, which cannot be listed in advance, so the
    // unlisted members are kept and each is read with the one entry shape. legacyDeps does the
    // same for dependency names.
    packages.keepOthers = true;
    packages.others = &entry;
    legacyNode.members = {{"version", nullptr},   {"resolved", nullptr},          {"integrity", nullptr},
                          {"bundled", nullptr},   {"dependencies", &legacyDeps}};
    legacyDeps.keepOthers = true;
    legacyDeps.others = &legacyNode;
    sj::Shape root;
    root.members = {{"lockfileVersion", nullptr}, {"packages", &packages}, {"dependencies", &legacyDeps}};
    return root;
  }();
  return shape;
}

// Checks the kinds of one legacy node and its subtree; null nodes pass (the
// flattening refuses them with a clearer message).
Status checkLegacyNode(const sj::Value& node, const std::string& name) {
  // Null passes here so that flattenV1Deps can refuse it by name; a node of another wrong kind
  // fails at the next check.
  if (node.IsNull()) return OkStatus();
  std::string what = "dependency " + gotext::Quote(name);
  ZOLVA_RETURN_IF_ERROR(expectObject(node, what));
  std::string ignored;
  for (std::string_view field : {"version", "resolved", "integrity"}) {
    auto st = sj::ReadString(node, field, &ignored);
    if (!st.ok()) return Wrap(st.error(), what);
  }
  const sj::Value* deps = node.Find("dependencies");
  if (!deps || deps->IsNull()) return OkStatus();
  ZOLVA_RETURN_IF_ERROR(expectObject(*deps, what + ": member \"dependencies\""));
  // The recursion hands errors up unchanged, so a message names the innermost dependency at fault
  // and not the chain of parents above it.
  for (const auto& m : deps->members) ZOLVA_RETURN_IF_ERROR(checkLegacyNode(m.value, m.name));
  return OkStatus();
}

Status checkLegacyTree(const sj::Value& root) {
  const sj::Value* deps = root.Find("dependencies");
  if (!deps || deps->IsNull()) return OkStatus();
  ZOLVA_RETURN_IF_ERROR(expectObject(*deps, "member \"dependencies\""));
  for (const auto& m : deps->members) ZOLVA_RETURN_IF_ERROR(checkLegacyNode(m.value, m.name));
  return OkStatus();
}

// The kinds of one `packages` entry; null entries pass (they are refused
// later with a clearer message). The entry's name is quoted only for an error.
Status checkPackageEntry(const sj::Value& entry, const std::string& path) {
  if (entry.IsNull()) return OkStatus();
  // Deferred in a lambda because a lockfile can hold very many entries, and quoting each path
  // would be wasted work when nothing is wrong.
  auto what = [&] { return "package " + gotext::Quote(path); };
  if (!entry.IsObject()) return expectObject(entry, what());
  for (std::string_view field : {"name", "version", "resolved", "integrity"}) {
    const sj::Value* v = entry.Find(field);
    // Absent, null and string values are all acceptable. What gets past this line has a wrong
    // kind, so ReadString is called below just for its error, which is taken without testing for
    // success.
    if (!v || v->IsNull() || v->IsString()) continue;
    std::string ignored;
    return Wrap(sj::ReadString(entry, field, &ignored).error(), what());
  }
  return OkStatus();
}

// Where the string member `name` lies, when the reader recorded it.
npmRange stringRange(const sj::Value& obj, std::string_view name) {
  const sj::Value* v = obj.Find(name);
  // A missing or non-string member gives the empty range {0, 0}. spliceRecorded reads end == 0 as
  // "position unknown" and then leaves the work to the general path.
  if (!v || !v->IsString()) return {};
  return {v->start, v->end};
}

std::string readField(const sj::Value& obj, std::string_view name) {
  std::string out;
  (void)sj::ReadString(obj, name, &out);  // kinds were checked before
  return out;
}

// A flag npm writes as `true`; anything else reads as unset.
bool readFlag(const sj::Value& obj, std::string_view name) {
  const sj::Value* v = obj.Find(name);
  return v != nullptr && v->kind == sj::Kind::kBool && v->boolean;
}

// flattenV1Deps: every node once, each parent before its children.
Status flattenV1Deps(const sj::Value& dependencies, const std::vector<std::string>& parentPath,
                     std::vector<npmV1Entry>& entries) {
  // Appends to `entries` and does not clear it, so the caller starts with an empty list. An error
  // leaves the entries added so far in place.
  for (const auto& [name, node] : dependencies.members) {
    if (node.IsNull()) return Errorf("dependency {} is null", gotext::Quote(name));
    npmV1Entry e;
    e.path = parentPath;
    e.path.push_back(name);
    e.Name = name;
    auto [registryName, version] = npmV1PackageIdentity(name, readField(node, "version"));
    e.RegistryName = std::move(registryName);
    e.Version = std::move(version);
    e.Resolved = readField(node, "resolved");
    e.Integrity = readField(node, "integrity");
    e.Bundled = readFlag(node, "bundled");
    entries.push_back(std::move(e));
    const sj::Value* nested = node.Find("dependencies");
    if (nested && nested->IsObject()) {
      // The path is copied, not referenced: the recursive call pushes into the same vector, which
      // may reallocate and would leave a reference into entries.back() dangling. It is taken from
      // the vector because `e` has been moved from.
      std::vector<std::string> path = entries.back().path;
      ZOLVA_RETURN_IF_ERROR(flattenV1Deps(*nested, path, entries));
    }
  }
  return OkStatus();
}

Status flattenLegacy(const sj::Value& root, npmLegacyTree& tree) {
  const sj::Value* deps = root.Find("dependencies");
  // A file without a legacy tree is valid. The tree then stays as the caller cleared it, with
  // empty entries and indexes.
  if (!deps || !deps->IsObject()) return OkStatus();
  ZOLVA_RETURN_IF_ERROR(flattenV1Deps(*deps, {}, tree.entries));
  // Indexing comes after the whole walk, since the indexes store positions in the finished entries
  // vector.
  tree.index();
  return OkStatus();
}

// An entry that ships inside its parent's tarball, or whose version names
// a source, not a registry release ("file:deps/a", "git+https://…"), comes
// from no registry whatever its tarball.
void markLocalSource(Package& p, bool shipsInParent) {
  // Bundling is tested first, so an entry that is bundled and also has a source version gets the
  // bundled reason.
  if (shipsInParent) p.setLocalSource(kBundledReason);
  else if (IsNpmSourceVersion(p.Version)) p.setLocalSource(LocalReferenceReason(p.Version));
}

// The entry's source is one of `sources`: it is fetched (not taken out of
// its parent's tarball), its version names no other source, and its
// tarball URL (none: the default registry) is theirs.
bool fromRegistry(const RegistrySources& sources, bool shipsInParent, std::string_view version,
                  std::string_view resolved) {
  // An update has to pass all three tests. An empty `resolved` is passed on to Allows, which
  // decides it like any other URL.
  return !shipsInParent && !IsNpmSourceVersion(version) && sources.Allows(resolved);
}
bool fromRegistry(const RegistrySources& sources, const npmV1Entry& e) {
  return fromRegistry(sources, e.Bundled, e.Version, e.Resolved);
}

// Sets a legacy entry's integrity or tarball URL and records the edit for
// Marshal, in either codec's list.
void setLegacyIntegrity(std::vector<npmV1IntUpdate>& edits, npmV1Entry& e, std::string_view integrity) {
  // The edit is recorded before the assignment because it needs the old value. Editing one entry
  // twice gives a chain: "h0" to "h1" to "h2" records {h0, h1} and then {h1, h2}, so the list has
  // to be replayed in the order it was filled.
  edits.push_back({e.path, e.Integrity, std::string(integrity)});
  e.Integrity.assign(integrity);
}

void setLegacyResolved(std::vector<npmV1ResolvedUpdate>& edits, npmV1Entry& e, std::string_view url) {
  edits.push_back({e.path, e.Resolved, std::string(url)});
  e.Resolved.assign(url);
}

Package legacyPackage(const npmV1Entry& e) {
  Package p;
  p.Name = e.Name;
  // RegistryName is filled in just for aliases, where the member name differs from the name the
  // registry knows.
  if (e.RegistryName != e.Name) p.RegistryName = e.RegistryName;
  p.Version = e.Version;
  p.Integrity = e.Integrity;
  p.Resolved = e.Resolved;
  markLocalSource(p, e.Bundled);
  // The key is what copyEntry later looks up in byKey, so both sides must build it with
  // npmLegacyKey.
  p.setCopyKey(npmLegacyKey(e.path));
  return p;
}

// Finds the objects that edits rewrite. Every lookup works on the document as
// read: replacing string values and appending members to entry objects never
// moves a member of the objects looked up here, so locating once on the
// original bytes finds what locating on the edited bytes would, and a large
// `packages` object is scanned once for all edits.
class npmLocator {
 public:
  explicit npmLocator(std::string_view data) : data_(data) {}

  // findNpmPackageObject
  Result<je::Span> packageObject(const std::string& path) {
    // The index over `packages` is built on the first request and reused, so a Marshal that has
    // only legacy edits never searches for that object.
    if (!packages_) {
      auto found = rootMember("packages");
      if (!found.ok()) return Wrap(found.error(), "locate npm packages during rewrite");
      packages_ = std::make_unique<je::ObjectIndex>(data_, *found);
    }
    auto obj = packages_->FindComposite(path, '{');
    if (!obj.ok()) return Wrapf(obj.error(), "locate npm package {} during rewrite", gotext::Quote(path));
    return *obj;
  }

  // findNpmDependencyObject
  Result<je::Span> dependencyObject(const std::vector<std::string>& path) {
    // Refusing an empty path here means the loop below runs at least once and returns from its
    // last step, either with the object or with an error.
    if (path.empty()) return NewError("npm dependency path is empty");
    je::ObjectIndex* deps = dependencies("");
    if (!deps) {
      auto found = rootMember("dependencies");
      if (!found.ok()) return Wrap(found.error(), "locate npm dependencies during rewrite");
      // Holding a pointer into the map is sound while more indexes are added: an unordered_map may
      // rehash on insertion, but its elements do not move. The empty key stands for the top-level
      // tree.
      deps = &dependencies_.emplace("", je::ObjectIndex(data_, *found)).first->second;
    }
    std::string key;
    // Each step finds one package object and then the `dependencies` object nested in it. For
    // {"a", "b"} it finds "a" in the top-level tree, indexes the dependencies of "a", finds "b"
    // there and returns its span.
    for (size_t i = 0; i < path.size(); ++i) {
      auto obj = deps->FindComposite(path[i], '{');
      std::vector<std::string> sofar(path.begin(), path.begin() + static_cast<long>(i) + 1);
      if (!obj.ok()) return Wrapf(obj.error(), "locate npm dependency {} during rewrite", quotedPath(sofar));
      if (i + 1 == path.size()) return *obj;
      key += path[i];
      // The zero byte closes each path part, so different paths cannot share a cache key: {"ab"}
      // gives "ab\0" while {"a", "b"} gives "a\0b\0". The cached index is then shared by every
      // edit below the same parent.
      key += '\0';
      deps = dependencies(key);
      if (!deps) {
        auto nested = je::findJSONObjectCompositeMember(data_, obj->start, obj->end, "dependencies", '{');
        if (!nested.ok()) return Wrapf(nested.error(), "locate nested dependencies for {}", quotedPath(sofar));
        deps = &dependencies_.emplace(key, je::ObjectIndex(data_, *nested)).first->second;
      }
    }
    return NewError("npm dependency path is empty");  // not reached
  }

 private:
  Result<je::Span> rootMember(std::string_view name) {
    if (!root_) {
      // The document was read strictly before, so its root object runs to
      // its end; no scan for the closing brace is needed.
      size_t start = je::skipJSONWhitespace(data_, 0);
      if (start >= data_.size() || data_[start] != '{') return NewError("JSON root is not an object");
      root_ = std::make_unique<je::ObjectIndex>(data_, je::Span{start, data_.size()});
    }
    return root_->FindComposite(name, '{');
  }
  je::ObjectIndex* dependencies(const std::string& key) {
    auto it = dependencies_.find(key);
    return it == dependencies_.end() ? nullptr : &it->second;
  }

  // A view, not a copy: the document must outlive the locator and stay unchanged, since the spans
  // are byte offsets into it. Both Marshal methods pass their own originalData.
  std::string_view data_;
  std::unique_ptr<je::ObjectIndex> root_;
  std::unique_ptr<je::ObjectIndex> packages_;
  std::unordered_map<std::string, je::ObjectIndex> dependencies_;  // by path prefix
};

Status applyLegacyEdits(npmLocator& loc, je::MemberEditor& editor, const std::vector<npmV1IntUpdate>& ints,
                        const std::vector<npmV1ResolvedUpdate>& resolved, std::string_view label) {
  // Spans are looked up in the original document, while the editor collects the replacements. The
  // first failure returns before the caller reaches Apply, so no partly rewritten text comes out.
  for (const auto& u : ints) {
    ZOLVA_ASSIGN_OR_RETURN(je::Span obj, loc.dependencyObject(u.path));
    auto st = editor.ReplaceStringMember(obj, "integrity", u.oldIntegrity, u.newIntegrity, true);
    if (!st.ok()) return Wrapf(st.error(), "rewrite {} {} integrity", label, quotedPath(u.path));
  }
  for (const auto& u : resolved) {
    ZOLVA_ASSIGN_OR_RETURN(je::Span obj, loc.dependencyObject(u.path));
    auto st = editor.ReplaceStringMember(obj, "resolved", u.oldResolved, u.newResolved, true);
    if (!st.ok()) return Wrapf(st.error(), "rewrite {} {} resolved URL", label, quotedPath(u.path));
  }
  return OkStatus();
}


// Calls fn on each entry of a lockfile v1 tree (or a v2 file's
// "dependencies") of that name and version whose source is the registry's.
template <class Tree, class Fn>
void forLegacyMatches(Tree& legacy, const RegistrySources& sources, std::string_view name, std::string_view version,
                      Fn&& fn) {
  // The lookup uses the member name, so an alias is found under its alias and not under its
  // registry name. Version is the one left after the "npm:" prefix has been resolved.
  auto it = legacy.byName.find(std::string(name));
  if (it == legacy.byName.end()) return;
  for (size_t i : it->second) {
    // fn receives the stored entry itself and may change its integrity or URL. It must not add
    // entries or rename them, because byName holds positions in this vector and is being walked.
    auto& e = legacy.entries[i];
    if (e.Version == version && fromRegistry(sources, e)) fn(e);
  }
}
}  // namespace

std::string_view npmPathToName(std::string_view path) {
  constexpr std::string_view kMarker = "node_modules/";
  // Searching from the end picks the innermost install: "node_modules/a/node_modules/@s/b" gives
  // "@s/b". The root entry "" and a workspace folder such as "packages/app" have no marker and
  // give an empty name. The result is a view into `path` and lives no longer than it does.
  size_t at = path.rfind(kMarker);
  if (at == std::string_view::npos) return {};
  return path.substr(at + kMarker.size());
}

std::pair<std::string, std::string> npmV1PackageIdentity(std::string_view name, std::string_view version) {
  if (gotext::HasPrefix(version, "npm:")) {
    std::string_view rest = version.substr(4);
    size_t at = rest.rfind('@');
    if (at != std::string_view::npos && at != 0 && at != rest.size() - 1 &&
        ValidNpmPackageName(rest.substr(0, at)))
      return {std::string(rest.substr(0, at)), std::string(rest.substr(at + 1))};
  }
  return {std::string(name), std::string(version)};
}

std::string npmLegacyKey(const std::vector<std::string>& path) { return gotext::Join(path, ">"); }

void npmLegacyTree::clear() {
  entries.clear();
  byName.clear();
  byKey.clear();
}

void npmLegacyTree::index() {
  // Both maps hold positions in `entries`, so this has to run again whenever entries are added,
  // removed or reordered. byName lists every entry of a name, in tree order.
  byName.clear();
  byKey.clear();
  for (size_t i = 0; i < entries.size(); ++i) {
    byName[entries[i].Name].push_back(i);
    // emplace keeps the first position if two entries ever had the same key.
    byKey.emplace(npmLegacyKey(entries[i].path), i);
  }
}

// ---- NpmHandler ----

Status NpmHandler::Parse(std::string_view data) {
  // All state of an earlier document is dropped before decoding starts, pending edits included;
  // their slot numbers and old values would make no sense against the new bytes.
  originalData.assign(data);
  packages.clear();
  packagesByName.clear();
  packagesByPath.clear();
  legacy.clear();
  updates.clear();
  resolvedUpdates.clear();
  legacyUpdates.clear();
  legacyResolved.clear();

  auto decodeError = [](const Error& e) { return Wrap(e, "failed to parse package-lock.json"); };
  auto doc = sj::Parse(data, &npmShape());
  if (!doc.ok()) return decodeError(doc.error());
  const sj::Value& root = *doc;
  if (auto st = expectObject(root, "document"); !st.ok()) return decodeError(st.error());
  int64_t version = 0;
  bool hasVersion = false;
  if (auto st = sj::ReadInt(root, "lockfileVersion", &version, &hasVersion); !st.ok())
    return decodeError(st.error());
  // The kinds are checked before the version number is judged, so a malformed document is reported
  // as a parse failure and not as an unsupported version.
  const sj::Value* pkgs = root.Find("packages");
  if (pkgs && !pkgs->IsNull()) {
    if (auto st = expectObject(*pkgs, "member \"packages\""); !st.ok()) return decodeError(st.error());
    for (const auto& [path, entry] : pkgs->members)
      if (auto st = checkPackageEntry(entry, path); !st.ok()) return decodeError(st.error());
  }
  if (auto st = checkLegacyTree(root); !st.ok()) return decodeError(st.error());

  if (!hasVersion || (version != 2 && version != 3))
    return NewError("unsupported package-lock.json lockfileVersion: only versions 2 and 3 are supported");
  if (!pkgs || pkgs->IsNull())
    return NewError("package-lock.json missing 'packages' field; lockfileVersion 1 should be handled by NpmV1Handler");
  // Checking for null up front gives an error that names the entry, and it happens before any slot
  // is stored.
  for (const auto& [path, entry] : pkgs->members)
    if (entry.IsNull()) return Errorf("package-lock.json package {} is null", gotext::Quote(path));

  packages.reserve(pkgs->members.size());
  for (const auto& [path, entry] : pkgs->members) {
    Slot s;
    s.path = path;
    s.derivedName = std::string(npmPathToName(path));
    s.entry.Name = readField(entry, "name");
    s.entry.Version = readField(entry, "version");
    s.entry.Resolved = readField(entry, "resolved");
    s.entry.Integrity = readField(entry, "integrity");
    s.entry.InBundle = readFlag(entry, "inBundle");
    s.integrityAt = stringRange(entry, "integrity");
    s.resolvedAt = stringRange(entry, "resolved");
    // packages.size() is the position this slot is about to take, so both index lines must come
    // before the push_back. Entries without a derived name (the root, workspace folders) stay out
    // of packagesByName, which keeps forMatches away from them.
    if (!s.derivedName.empty()) packagesByName[s.derivedName].push_back(packages.size());
    packagesByPath.emplace(s.path, packages.size());
    packages.push_back(std::move(s));
  }
  if (auto st = flattenLegacy(root, legacy); !st.ok())
    return Wrap(st.error(), "failed to parse package-lock.json legacy dependencies");
  // Order matters from here on: the bundling walk needs packagesByPath to be complete, and the
  // pairing needs the flattened legacy entries as well as the slots.
  markShippedInParent();
  pairLegacy();
  resetSources();
  return OkStatus();
}

std::vector<Package> NpmHandler::Packages() const {
  std::vector<Package> out;
  out.reserve(packages.size());
  for (const Slot& s : packages) {
    const std::string& entryName = s.entry.Name.empty() ? s.derivedName : s.entry.Name;
    // Leaves out the root, folders outside node_modules and entries without a version, since none
    // of them names a release that could be looked up.
    if (s.path.empty() || s.derivedName.empty() || entryName.empty() || s.entry.Version.empty()) continue;
    Package p;
    p.Name = s.derivedName;
    // For "node_modules/l" with "name": "lib" this gives Name "l" and RegistryName "lib". An entry
    // that has no "name" member sets an empty RegistryName.
    if (s.entry.Name != s.derivedName) p.RegistryName = s.entry.Name;
    p.Version = s.entry.Version;
    p.Integrity = s.entry.Integrity;
    p.Resolved = s.entry.Resolved;
    markLocalSource(p, s.shipsInParent);
    p.setCopyKey(s.path);
    out.push_back(std::move(p));
  }
  return out;
}

// npm marks every install inside a bundle; the bundler is the nearest
// install above it that is not marked. A dependency's bundle comes out of
// that dependency's tarball; the project's own bundle (or a workspace's)
// is fetched like any other install, with its own tarball URL and hash.
void NpmHandler::markShippedInParent() {
  constexpr std::string_view kMarker = "node_modules/";
  for (Slot& s : packages) {
    if (!s.entry.InBundle) continue;
    std::string_view above = s.path;
    // Climbs one install per round. For a bundled "node_modules/a/node_modules/b" the marker is
    // found at 15, which leaves "node_modules/a"; if "a" is not in a bundle itself, it is the
    // bundler and b ships in its tarball. A bundled "node_modules/b" is cut down to nothing, so
    // the project is the bundler and the flag stays false.
    for (;;) {
      const size_t at = above.rfind(kMarker);
      if (at == std::string_view::npos) break;  // the project bundles it
      above = above.substr(0, at);
      if (!above.empty() && above.back() == '/') above.remove_suffix(1);
      if (above.empty()) break;
      auto it = packagesByPath.find(std::string(above));
      if (it == packagesByPath.end()) {
        // No entry for the folder it sits in: as npm writes such an
        // install, only a fetched one records its tarball.
        s.shipsInParent = s.entry.Resolved.empty();
        break;
      }
      const Slot& parent = packages[it->second];
      // This parent is inside a bundle too, so the climb goes on. `above` already holds the
      // parent's path, and the next round cuts it shorter, so the loop ends.
      if (parent.entry.InBundle) continue;
      // A bundler without a derived name is a workspace folder: for "packages/w/node_modules/b"
      // the parent is "packages/w", and b counts as fetched.
      s.shipsInParent = !parent.derivedName.empty();
      break;
    }
  }
}

void NpmHandler::pairLegacy() {
  for (size_t i = 0; i < legacy.entries.size(); ++i) {
    const npmV1Entry& e = legacy.entries[i];
    if (e.Version.empty()) continue;
    // Rebuilds the install path from the tree path: {"a", "b"} becomes
    // "node_modules/a/node_modules/b". The name and version must agree as well, because the two
    // views may place different releases at one path.
    auto it = packagesByPath.find("node_modules/" + gotext::Join(e.path, "/node_modules/"));
    if (it != packagesByPath.end() && packages[it->second].derivedName == e.Name &&
        packages[it->second].entry.Version == e.Version) {
      packages[it->second].legacy.push_back(i);
      continue;
    }
    auto named = packagesByName.find(e.Name);
    if (named == packagesByName.end()) continue;
    // With no match at the path, the first install in document order with the same version and
    // integrity takes the entry. The break keeps a legacy entry from being paired with more than
    // one install, though an install may collect several.
    for (size_t k : named->second) {
      if (packages[k].entry.Version == e.Version && packages[k].entry.Integrity == e.Integrity) {
        packages[k].legacy.push_back(i);
        break;
      }
    }
  }
}

std::vector<Package> NpmHandler::completePackages() const {
  std::vector<Package> out = Packages();
  // The legacy entries follow the installs, so a package recorded in both views is listed twice.
  // Their copy keys are tree paths such as "a>b", not the install paths that copySlot looks up.
  for (const auto& e : legacy.entries)
    if (!e.Version.empty()) out.push_back(legacyPackage(e));
  return out;
}

template <class Self, class Fn>
void NpmHandler::forMatches(Self& self, std::string_view name, std::string_view version, Fn&& fn) {
  const RegistrySources& sources = self.Sources();
  if (auto it = self.packagesByName.find(std::string(name)); it != self.packagesByName.end())
    for (size_t i : it->second) {
      const Slot& s = self.packages[i];
      if (s.entry.Version == version && fromRegistry(sources, s.shipsInParent, s.entry.Version, s.entry.Resolved))
        fn(&self.packages[i], nullptr);
    }
  // The legacy tree is searched on its own, without the slot pairing, so a legacy entry is visited
  // even when no install was matched to it.
  forLegacyMatches(self.legacy, sources, name, version, [&](auto& e) { fn(nullptr, &e); });
}

bool NpmHandler::UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) {
  bool matched = false;
  forMatches(*this, name, version, [&](Slot* s, npmV1Entry* e) {
    matched = true;
    // An entry that already holds the hash counts as matched but records no edit. If nothing else
    // changed, Marshal can then return the original text untouched.
    if ((s ? s->entry.Integrity : e->Integrity) == integrity) return;
    if (s) setIntegrity(*s, integrity);
    else setLegacyIntegrity(legacyUpdates, *e, integrity);
  });
  return matched;
}

bool NpmHandler::setResolved(std::string_view name, std::string_view version, std::string_view url,
                             bool fallbackOnly) {
  bool changed = false;
  forMatches(*this, name, version, [&](Slot* s, npmV1Entry* e) {
    const std::string& stored = s ? s->entry.Resolved : e->Resolved;
    // In fallback mode an entry is changed only if its present URL passes IsZvrTarballURL; other
    // URLs are left as they are.
    if (stored == url || (fallbackOnly && !IsZvrTarballURL(stored))) return;
    if (s) setResolved(*s, url);
    else setLegacyResolved(legacyResolved, *e, url);
    changed = true;
  });
  return changed;
}

bool NpmHandler::UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) {
  return setResolved(name, version, resolved, false);
}

bool NpmHandler::SetFallbackTarball(std::string_view name, std::string_view version,
                                    std::string_view tarballURL) {
  return setResolved(name, version, tarballURL, true);
}

bool NpmHandler::NeedsFallbackTarball(std::string_view name, std::string_view version) const {
  bool needs = false;
  forMatches(*this, name, version, [&](const Slot* s, const npmV1Entry* e) {
    if (IsZvrTarballURL(s ? s->entry.Resolved : e->Resolved)) needs = true;
  });
  return needs;
}

const NpmHandler::Slot* NpmHandler::copySlot(const Package& copy) const {
  auto it = packagesByPath.find(copy.CopyKey());
  if (it == packagesByPath.end()) return nullptr;
  const Slot& s = packages[it->second];
  // A Package is a snapshot, so its name and version are compared again with the slot its key
  // leads to. The registry test uses the URL stored now, which may be one that an earlier update
  // set.
  if (s.path.empty() || s.derivedName != copy.Name || s.entry.Version != copy.Version ||
      !fromRegistry(Sources(), s.shipsInParent, s.entry.Version, s.entry.Resolved))
    return nullptr;
  return &s;
}

NpmHandler::Slot* NpmHandler::copySlot(const Package& copy) {
  // as_const selects the const overload; without it this method would call itself forever. Casting
  // the result back is sound because *this is not const here.
  return const_cast<Slot*>(std::as_const(*this).copySlot(copy));
}

void NpmHandler::setIntegrity(Slot& s, std::string_view integrity) {
  // The slot number is worked out from the address, so `s` must be a reference into `packages` and
  // never a copy. spliceRecorded uses the number to find the byte range.
  updates.push_back({s.path, s.entry.Integrity, std::string(integrity), static_cast<size_t>(&s - packages.data())});
  s.entry.Integrity.assign(integrity);
}

void NpmHandler::setResolved(Slot& s, std::string_view url) {
  resolvedUpdates.push_back({s.path, s.entry.Resolved, std::string(url), static_cast<size_t>(&s - packages.data())});
  s.entry.Resolved.assign(url);
}

// The legacy view of a copy follows it only where it held what the copy
// held: a legacy entry of its own value keeps that value.
bool NpmHandler::UpdateCopyIntegrity(const Package& copy, std::string_view integrity) {
  Slot* s = copySlot(copy);
  if (s == nullptr || s->entry.Integrity == integrity) return false;
  // The legacy entries go first: they are compared with the value the install holds now, and
  // setIntegrity below overwrites that value. In the reverse order the comparison would be made
  // against the new hash.
  for (size_t i : s->legacy) {
    npmV1Entry& e = legacy.entries[i];
    if (e.Integrity == s->entry.Integrity && fromRegistry(Sources(), e))
      setLegacyIntegrity(legacyUpdates, e, integrity);
  }
  setIntegrity(*s, integrity);
  return true;
}

bool NpmHandler::setCopyResolved(Slot& s, std::string_view url) {
  // Runs before the install's own URL is replaced, for the same reason as in UpdateCopyIntegrity.
  // Callers have already made sure that the new URL differs, so the result is true.
  for (size_t i : s.legacy) {
    npmV1Entry& e = legacy.entries[i];
    if (e.Resolved == s.entry.Resolved && fromRegistry(Sources(), e))
      setLegacyResolved(legacyResolved, e, url);
  }
  setResolved(s, url);
  return true;
}

bool NpmHandler::UpdateCopyResolved(const Package& copy, std::string_view resolved) {
  Slot* s = copySlot(copy);
  if (s == nullptr || s->entry.Resolved == resolved) return false;
  return setCopyResolved(*s, resolved);
}

bool NpmHandler::CopyNeedsFallbackTarball(const Package& copy) const {
  const Slot* s = copySlot(copy);
  return s != nullptr && IsZvrTarballURL(s->entry.Resolved);
}

bool NpmHandler::SetCopyFallbackTarball(const Package& copy, std::string_view tarballURL) {
  Slot* s = copySlot(copy);
  if (s == nullptr || !IsZvrTarballURL(s->entry.Resolved) || s->entry.Resolved == tarballURL) return false;
  return setCopyResolved(*s, tarballURL);
}

// Each edit replaces one string value that the reader saw where it lies,
// which is what the general path writes for it: the same encoding, every
// other byte kept. Left to the general path: legacy entries, a member
// inserted or not a string, one value edited twice, ranges not recorded.
std::optional<std::string> NpmHandler::spliceRecorded() const {
  if (!legacyUpdates.empty() || !legacyResolved.empty()) return std::nullopt;
  struct Edit {
    npmRange at;
    const std::string* text;
  };
  std::vector<Edit> edits;
  edits.reserve(updates.size() + resolvedUpdates.size());
  // The slot numbers still fit because `packages` keeps its size and order after Parse. The edits
  // point at the text in the update lists, so no strings are copied.
  for (const auto& u : updates) edits.push_back({packages[u.slot].integrityAt, &u.newIntegrity});
  for (const auto& u : resolvedUpdates) edits.push_back({packages[u.slot].resolvedAt, &u.newResolved});
  // Edits are recorded in call order and may jump around the document, while the copying below
  // runs once from front to back.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at.start < b.at.start; });
  std::string out;
  out.reserve(originalData.size() + originalData.size() / 4);
  size_t pos = 0;
  for (const Edit& e : edits) {
    // No string value inside an object can end at offset 0, so 0 marks an unknown range. A value
    // edited twice appears with the same range twice: with 100 to 120, pos is 120 after the first,
    // and the second start of 100 falls below it.
    if (e.at.end == 0 || e.at.start < pos) return std::nullopt;  // unknown, or the same value again
    // Copies the untouched bytes between two edits. With edits at 10 to 15 and 40 to 48, the
    // output is bytes 0 to 10, the first text, bytes 15 to 40, the second text, and the rest from
    // 48.
    out.append(originalData, pos, e.at.start - pos);
    out += je::encodeJSONString(*e.text);
    pos = e.at.end;
  }
  out.append(originalData, pos, std::string::npos);
  return out;
}

Result<std::string> NpmHandler::Marshal() const {
  if (updates.empty() && resolvedUpdates.empty() && legacyUpdates.empty() && legacyResolved.empty())
    return originalData;
  // The direct splice is tried first. When it returns nothing, no state has changed, and the
  // general path starts again from originalData and the full edit lists.
  if (std::optional<std::string> spliced = spliceRecorded()) return std::move(*spliced);
  npmLocator loc(originalData);
  je::MemberEditor editor(originalData);
  for (const auto& u : updates) {
    ZOLVA_ASSIGN_OR_RETURN(je::Span obj, loc.packageObject(u.path));
    auto st = editor.ReplaceStringMember(obj, "integrity", u.oldIntegrity, u.newIntegrity, true);
    if (!st.ok()) return Wrapf(st.error(), "rewrite npm package {} integrity", gotext::Quote(u.path));
  }
  for (const auto& u : resolvedUpdates) {
    ZOLVA_ASSIGN_OR_RETURN(je::Span obj, loc.packageObject(u.path));
    auto st = editor.ReplaceStringMember(obj, "resolved", u.oldResolved, u.newResolved, true);
    if (!st.ok()) return Wrapf(st.error(), "rewrite npm package {} resolved URL", gotext::Quote(u.path));
  }
  ZOLVA_RETURN_IF_ERROR(applyLegacyEdits(loc, editor, legacyUpdates, legacyResolved, "npm legacy dependency"));
  // Apply comes last, once every edit has been located and accepted. Marshal leaves the edit lists
  // alone, so calling it again yields the same edits over the original document.
  return editor.Apply();
}

// ---- NpmV1Handler ----

Status NpmV1Handler::Parse(std::string_view data) {
  originalData.assign(data);
  legacy.clear();
  updates.clear();
  resolvedUpdates.clear();

  auto decodeError = [](const Error& e) { return Wrap(e, "failed to parse package-lock.json (v1)"); };
  auto doc = sj::Parse(data, &npmShape());
  if (!doc.ok()) return decodeError(doc.error());
  const sj::Value& root = *doc;
  if (auto st = expectObject(root, "document"); !st.ok()) return decodeError(st.error());
  int64_t version = 0;
  bool hasVersion = false;
  if (auto st = sj::ReadInt(root, "lockfileVersion", &version, &hasVersion); !st.ok())
    return decodeError(st.error());
  if (auto st = checkLegacyTree(root); !st.ok()) return decodeError(st.error());
  // The version is compared after the kind checks, so a malformed tree is reported before a wrong
  // version. A missing lockfileVersion is refused as well.
  if (!hasVersion || version != 1)
    return NewError("unsupported package-lock.json lockfileVersion: npm v1 handler requires version 1");
  if (auto st = flattenLegacy(root, legacy); !st.ok()) return decodeError(st.error());
  resetSources();
  return OkStatus();
}

const npmV1Entry* NpmV1Handler::copyEntry(const Package& copy) const {
  // Looks up the tree path that legacyPackage stored as the copy key. The further comparisons
  // return null for a copy that no longer fits the entry or whose source is not the registry's.
  auto it = legacy.byKey.find(copy.CopyKey());
  if (it == legacy.byKey.end()) return nullptr;
  const npmV1Entry& e = legacy.entries[it->second];
  if (e.Name != copy.Name || e.Version != copy.Version || !fromRegistry(Sources(), e)) return nullptr;
  return &e;
}

npmV1Entry* NpmV1Handler::copyEntry(const Package& copy) {
  return const_cast<npmV1Entry*>(std::as_const(*this).copyEntry(copy));
}

bool NpmV1Handler::UpdateCopyIntegrity(const Package& copy, std::string_view integrity) {
  npmV1Entry* e = copyEntry(copy);
  if (e == nullptr || e->Integrity == integrity) return false;
  setLegacyIntegrity(updates, *e, integrity);
  return true;
}

bool NpmV1Handler::UpdateCopyResolved(const Package& copy, std::string_view resolved) {
  npmV1Entry* e = copyEntry(copy);
  if (e == nullptr || e->Resolved == resolved) return false;
  setLegacyResolved(resolvedUpdates, *e, resolved);
  return true;
}

bool NpmV1Handler::CopyNeedsFallbackTarball(const Package& copy) const {
  const npmV1Entry* e = copyEntry(copy);
  return e != nullptr && IsZvrTarballURL(e->Resolved);
}

bool NpmV1Handler::SetCopyFallbackTarball(const Package& copy, std::string_view tarballURL) {
  npmV1Entry* e = copyEntry(copy);
  // Both conditions are needed: the entry must still have a URL that calls for a fallback, and the
  // new URL must differ, so that no empty edit is recorded.
  if (e == nullptr || !IsZvrTarballURL(e->Resolved) || e->Resolved == tarballURL) return false;
  setLegacyResolved(resolvedUpdates, *e, tarballURL);
  return true;
}

std::vector<Package> NpmV1Handler::Packages() const {
  std::vector<Package> out;
  for (const auto& e : legacy.entries)
    if (!e.Version.empty()) out.push_back(legacyPackage(e));
  return out;
}

template <class Self, class Fn>
void NpmV1Handler::forMatches(Self& self, std::string_view name, std::string_view version, Fn&& fn) {
  forLegacyMatches(self.legacy, self.Sources(), name, version, fn);
}

bool NpmV1Handler::UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) {
  bool found = false;
  forMatches(*this, name, version, [&](npmV1Entry& e) {
    found = true;
    if (e.Integrity != integrity) setLegacyIntegrity(updates, e, integrity);
  });
  return found;
}

bool NpmV1Handler::UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) {
  bool matched = false;
  forMatches(*this, name, version, [&](npmV1Entry& e) {
    matched = true;
    if (e.Resolved != resolved) setLegacyResolved(resolvedUpdates, e, resolved);
  });
  return matched;
}

bool NpmV1Handler::NeedsFallbackTarball(std::string_view name, std::string_view version) const {
  bool needs = false;
  forMatches(*this, name, version, [&](const npmV1Entry& e) { needs = needs || IsZvrTarballURL(e.Resolved); });
  return needs;
}

bool NpmV1Handler::SetFallbackTarball(std::string_view name, std::string_view version,
                                      std::string_view tarballURL) {
  bool changed = false;
  forMatches(*this, name, version, [&](npmV1Entry& e) {
    // Entries of the same name and version can hold different URLs, so each one is judged by
    // itself; some may change while others stay.
    if (!IsZvrTarballURL(e.Resolved) || e.Resolved == tarballURL) return;
    setLegacyResolved(resolvedUpdates, e, tarballURL);
    changed = true;
  });
  return changed;
}

Result<std::string> NpmV1Handler::Marshal() const {
  // With no edits the text goes back byte for byte, without locating anything. Otherwise both
  // lists go through the locator, since this codec records no byte ranges to splice at.
  if (updates.empty() && resolvedUpdates.empty()) return originalData;
  npmLocator loc(originalData);
  je::MemberEditor editor(originalData);
  ZOLVA_RETURN_IF_ERROR(applyLegacyEdits(loc, editor, updates, resolvedUpdates, "npm v1 dependency"));
  return editor.Apply();
}

}  // namespace zolva::jslockfile
