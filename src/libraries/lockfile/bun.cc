/*
 * Turns a bun.lock into editable package entries and writes edits back by replacing only the bytes
 * of the changed tuple elements. Parse decodes a copy without comments and trailing commas, and
 * keeps the original text beside the entries. The setters change an entry in memory and append a
 * record of its old and new value. Marshal replays these records against the original text, finds
 * each element through bunLocator, and fails where the bytes differ from the old value. Until
 * Parse has run, Marshal returns an empty string.
 */
#include "libraries/lockfile/bun.h"

#include <memory>

#include "base/gotext.h"
#include "base/semver.h"
#include "base/strict_json.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jslockfile {

namespace sj = strictjson;
namespace je = jsonedit;

namespace {

bool isSpaceOrBreak(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// parseBunResolved: split at the last "@" unless it is the first character.
std::pair<std::string, std::string> parseBunResolved(std::string_view resolved) {
  size_t at = resolved.rfind('@');
  if (at == std::string_view::npos || at == 0) return {std::string(resolved), std::string()};
  return {std::string(resolved.substr(0, at)), std::string(resolved.substr(at + 1))};
}

Error kindError(const sj::Value& v, std::string_view want) {
  return Errorf("cannot read {} as {}", sj::KindName(v.kind), want);
}

// Locates tuples for all edits of one Marshal: the comments are masked and
// the root and `packages` object found once, and `packages` is scanned once.
class bunLocator {
 public:
  explicit bunLocator(std::string_view data) : data_(data) {}

  Result<je::Span> element(const std::string& key, size_t index) {
    if (!packages_) ZOLVA_RETURN_IF_ERROR(open());
    auto tuple = packages_->FindComposite(key, '[');
    if (!tuple.ok()) return Wrapf(tuple.error(), "locate Bun package {} during rewrite", gotext::Quote(key));
    auto el = je::findJSONArrayElement(masked_, tuple->start, tuple->end, index);
    if (!el.ok())
      return Wrapf(el.error(), "locate Bun package {} tuple element {}", gotext::Quote(key), index);
    return *el;
  }

 private:
  Status open() {
    // Only comments are blanked here. Dropping trailing commas as Parse does would shift the bytes
    // after them, and the spans would no longer fit the original text.
    auto masked = stripJSONComments(data_);
    if (!masked.ok()) return Wrap(masked.error(), "mask Bun lockfile comments during rewrite");
    masked_ = std::move(*masked);
    size_t pos = je::skipJSONWhitespace(masked_, 0);
    if (pos >= masked_.size() || masked_[pos] != '{')
      return NewError("cannot locate Bun lockfile root during rewrite");
    ZOLVA_ASSIGN_OR_RETURN(size_t end, je::jsonCompositeEnd(masked_, pos));
    auto pkgs = je::findJSONObjectCompositeMember(masked_, pos, end, "packages", '{');
    if (!pkgs.ok()) return Wrap(pkgs.error(), "locate Bun packages during rewrite");
    packages_ = std::make_unique<je::ObjectIndex>(masked_, *pkgs);
    return OkStatus();
  }

  // A view, so the caller's text must stay alive until open() has copied it into masked_.
  std::string_view data_;
  std::string masked_;
  std::unique_ptr<je::ObjectIndex> packages_;
};

}  // namespace

// One pass with a flag for being inside a string, so a quoted "a//b" is left alone. The output is
// as long as the input, which bunLocator relies on. An unterminated block comment is an error; an
// unterminated string is not noticed here.
Result<std::string> stripJSONComments(std::string_view data) {
  std::string out(data);
  bool inString = false;
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      size_t j = i;
      while (j < out.size() && out[j] != '\n' && out[j] != '\r') out[j++] = ' ';
      i = j - 1;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      size_t close = out.find("*/", i + 2);
      if (close == std::string::npos) return Errorf("unterminated block comment at byte {}", i);
      for (size_t j = i; j < close + 2; ++j)
        if (out[j] != '\n' && out[j] != '\r') out[j] = ' ';
      i = close + 1;
    }
  }
  return out;
}

// Needs input whose comments are already blanked: the lookahead skips whitespace only, so a
// comment between the comma and the bracket would keep the comma in place.
std::string stripTrailingCommas(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  bool inString = false;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < data.size()) {
        out += data[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    if (c == ',') {
      size_t j = i + 1;
      while (j < data.size() && isSpaceOrBreak(data[j])) ++j;
      // Drops the comma but keeps the whitespace after it: "[1, ]" becomes "[1 ]". In "[1,,]" the
      // first comma is followed by another comma and stays, giving "[1,]".
      if (j < data.size() && (data[j] == ']' || data[j] == '}')) continue;
    }
    out += c;
  }
  return out;
}

// Tries the whole key, then the part from the last "/@", then the part after the last slash, and
// takes the first valid npm name. "a/@s/b" gives "@s/b"; trying the last slash first would give
// "b". For "a/@s/b/c" the scoped tail "@s/b/c" is not a valid name, so the result is "c".
std::string bunDependencyName(std::string_view key, std::string_view resolvedName) {
  if (ValidNpmPackageName(key)) return std::string(key);
  size_t scoped = key.rfind("/@");
  if (scoped != std::string_view::npos) {
    std::string_view tail = key.substr(scoped + 1);
    if (ValidNpmPackageName(tail)) return std::string(tail);
  }
  size_t slash = key.rfind('/');
  if (slash != std::string_view::npos) {
    std::string_view tail = key.substr(slash + 1);
    if (ValidNpmPackageName(tail)) return std::string(tail);
  }
  return std::string(resolvedName);
}

std::string encodeBunString(std::string_view value) {
  std::string enc = je::encodeJSONString(value);
  if (enc.find("\\b") == std::string::npos && enc.find("\\f") == std::string::npos) return enc;
  std::string out;
  out.reserve(enc.size() + 8);
  for (size_t i = 0; i < enc.size(); ++i) {
    // Escapes are consumed in pairs. A value of backslash plus "b" is encoded as \\b: the loop
    // copies the two backslashes together and then a plain b, where a simple text replacement of
    // \b would corrupt it.
    if (enc[i] == '\\' && i + 1 < enc.size()) {
      char e = enc[++i];
      if (e == 'b') {
        out += "\\u0008";
      } else if (e == 'f') {
        out += "\\u000c";
      } else {
        out += '\\';
        out += e;
      }
      continue;
    }
    out += enc[i];
  }
  return out;
}

Result<je::Span> findBunTupleElement(std::string_view data, std::string_view key, size_t index) {
  bunLocator loc(data);
  return loc.element(std::string(key), index);
}

Status BunHandler::Parse(std::string_view data) {
  originalData.assign(data);
  // Set before any check, so after a failed Parse with no edits queued Marshal returns the given
  // text, not an empty string.
  parsed_ = true;
  packages.clear();
  byName.clear();
  byKey.clear();
  updates.clear();
  tarballUpdates.clear();

  auto masked = stripJSONComments(data);
  if (!masked.ok()) return Wrap(masked.error(), "failed to parse bun.lock");
  static const sj::Shape shape{{{"lockfileVersion", nullptr}, {"packages", nullptr}}, false, nullptr};
  auto doc = sj::Parse(stripTrailingCommas(*masked), &shape);
  if (!doc.ok()) return Wrap(doc.error(), "failed to parse bun.lock");
  const sj::Value& root = *doc;
  if (!root.IsObject()) return Wrap(kindError(root, "object"), "failed to parse bun.lock");
  int64_t version = 0;
  bool hasVersion = false;
  if (auto st = sj::ReadInt(root, "lockfileVersion", &version, &hasVersion); !st.ok())
    return Wrap(st.error(), "failed to parse bun.lock");
  const sj::Value* pkgs = root.Find("packages");
  if (pkgs && !pkgs->IsNull() && !pkgs->IsObject())
    return Wrap(Errorf("member \"packages\": {}", kindError(*pkgs, "object").Message()), "failed to parse bun.lock");
  if (!hasVersion) return NewError("unsupported bun.lock lockfileVersion: field is required");
  if (version < 0 || version > 2)
    return Errorf("unsupported bun.lock lockfileVersion {}: only versions 0, 1, and 2 are supported", version);
  if (!pkgs || pkgs->IsNull()) return NewError("bun.lock missing 'packages' field");

  packages.reserve(pkgs->members.size());
  for (const auto& [key, tuple] : pkgs->members) {
    if (!tuple.IsArray()) return Errorf("failed to parse package tuple for {}: {}", key, kindError(tuple, "array"));
    if (tuple.elements.empty()) return Errorf("failed to parse package tuple for {}: tuple is empty", key);
    const sj::Value& first = tuple.elements[0];
    if (!first.IsString()) return Errorf("failed to parse resolved for {}: {}", key, kindError(first, "string"));
    bunPackageEntry e;
    e.key = key;
    e.name = key;
    e.resolved = first.text;
    std::tie(e.resolvedName, e.resolvedVersion) = parseBunResolved(e.resolved);
    // Anything else, such as "a@workspace:packages/a", stays in the list and the indexes, but
    // Packages() omits it and editable() refuses it.
    e.registry = ValidNpmPackageName(e.resolvedName) && semver::IsStrict(e.resolvedVersion);
    if (e.registry) {
      if (tuple.elements.size() < 4)
        return Errorf("failed to parse package tuple for {}: registry tuple has {} elements, expected at least 4",
                      key, tuple.elements.size());
      const sj::Value& tarball = tuple.elements[1];
      // Null and "" both leave tarball empty. The flag keeps them apart, because Marshal has to
      // compare the exact bytes.
      if (tarball.IsNull()) {
        e.tarballNull = true;
      } else if (tarball.IsString()) {
        e.tarball = tarball.text;
      } else {
        return Errorf("failed to parse tarball for {}: {}", key, kindError(tarball, "string"));
      }
      const sj::Value& integrity = tuple.elements[3];
      if (!integrity.IsString())
        return Errorf("failed to parse integrity for {}: {}", key, kindError(integrity, "string"));
      if (integrity.text.empty())
        return Errorf("failed to parse package tuple for {}: registry tuple has no integrity", key);
      e.integrity = integrity.text;
    }
    e.dependencyName = bunDependencyName(key, e.resolvedName);
    size_t index = packages.size();
    byName[e.dependencyName].push_back(index);
    if (e.resolvedName != e.dependencyName) byName[e.resolvedName].push_back(index);
    byKey.emplace(e.key, index);
    packages.push_back(std::move(e));
  }
  resetSources();
  return OkStatus();
}

// Reads the entries as they are now, edits included. A name and version installed at several paths
// appears once per path, and the copy key leads copyEntry back to the right one.
std::vector<Package> BunHandler::Packages() const {
  std::vector<Package> out;
  for (const auto& e : packages) {
    if (!e.registry) continue;
    Package p;
    p.Name = e.dependencyName;
    if (e.resolvedName != e.dependencyName) p.RegistryName = e.resolvedName;
    p.Version = e.resolvedVersion;
    p.Integrity = e.integrity;
    p.Resolved = e.tarball;
    p.setCopyKey(e.key);
    out.push_back(std::move(p));
  }
  return out;
}

// Asks about the entry's present tarball, which setTarball overwrites, so a tarball edit can
// change whether later edits are accepted.
bool BunHandler::editable(const bunPackageEntry& e) const { return e.registry && Sources().Allows(e.tarball); }

std::vector<size_t> BunHandler::matches(std::string_view name, std::string_view version) const {
  std::vector<size_t> out;
  auto it = byName.find(std::string(name));
  if (it == byName.end()) return out;
  for (size_t i : it->second) {
    const bunPackageEntry& e = packages[i];
    if (e.resolvedVersion == version && editable(e)) out.push_back(i);
  }
  return out;
}

// The key alone is not enough: name and version must agree too, or the copy is turned down. The
// name compared is the dependency name, as Packages() reports it, not the resolved one.
std::optional<size_t> BunHandler::copyEntry(const Package& copy) const {
  auto it = byKey.find(copy.CopyKey());
  if (it == byKey.end()) return std::nullopt;
  const bunPackageEntry& e = packages[it->second];
  if (!editable(e) || e.dependencyName != copy.Name || e.resolvedVersion != copy.Version) return std::nullopt;
  return it->second;
}

bool BunHandler::setIntegrity(bunPackageEntry& e, std::string_view integrity) {
  if (e.integrity == integrity) return false;
  // Recorded before the assignment, while e.integrity still holds the old value. After edits from
  // A to B and from B to C there are two records, and the second expects B.
  updates.push_back({e.key, e.resolved, e.integrity, std::string(integrity)});
  e.integrity.assign(integrity);
  return true;
}

bool BunHandler::setTarball(bunPackageEntry& e, std::string_view url, bool fallbackOnly) {
  if (e.tarball == url) return false;
  if (fallbackOnly && !needsFallback(e)) return false;
  tarballUpdates.push_back({e.key, e.resolved, e.tarball, e.tarballNull, std::string(url)});
  e.tarball.assign(url);
  e.tarballNull = false;
  return true;
}

bool BunHandler::needsFallback(const bunPackageEntry& e) { return e.tarball.empty() || IsZvrTarballURL(e.tarball); }

bool BunHandler::UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) {
  auto found = matches(name, version);
  for (size_t i : found) setIntegrity(packages[i], integrity);
  // True when an entry matched, even if its integrity already had this value; UpdateCopyIntegrity
  // returns true only on a change.
  return !found.empty();
}

bool BunHandler::setTarball(std::string_view name, std::string_view version, std::string_view url,
                            bool fallbackOnly) {
  bool changed = false;
  // The call stands left of || so that it runs for each match; the other way round, the first
  // change would stop further edits.
  for (size_t i : matches(name, version)) changed = setTarball(packages[i], url, fallbackOnly) || changed;
  return changed;
}

bool BunHandler::UpdateCopyIntegrity(const Package& copy, std::string_view integrity) {
  std::optional<size_t> i = copyEntry(copy);
  return i && setIntegrity(packages[*i], integrity);
}

bool BunHandler::UpdateCopyResolved(const Package& copy, std::string_view resolved) {
  std::optional<size_t> i = copyEntry(copy);
  return i && setTarball(packages[*i], resolved, false);
}

bool BunHandler::CopyNeedsFallbackTarball(const Package& copy) const {
  std::optional<size_t> i = copyEntry(copy);
  return i && needsFallback(packages[*i]);
}

bool BunHandler::SetCopyFallbackTarball(const Package& copy, std::string_view tarballURL) {
  std::optional<size_t> i = copyEntry(copy);
  return i && setTarball(packages[*i], tarballURL, true);
}

bool BunHandler::UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) {
  return setTarball(name, version, resolved, false);
}

bool BunHandler::SetFallbackTarball(std::string_view name, std::string_view version,
                                    std::string_view tarballURL) {
  return setTarball(name, version, tarballURL, true);
}

bool BunHandler::NeedsFallbackTarball(std::string_view name, std::string_view version) const {
  for (size_t i : matches(name, version))
    if (needsFallback(packages[i])) return true;
  return false;
}

Result<std::string> BunHandler::Marshal() const {
  if (!parsed_) return std::string();
  if (updates.empty() && tarballUpdates.empty()) return originalData;
  bunLocator loc(originalData);
  je::Splicer splicer(originalData);
  for (const auto& u : updates) {
    // Parse refuses an empty integrity in registry tuples, so an empty old value means an earlier
    // edit stored one.
    if (u.oldIntegrity.empty()) return Errorf("cannot rewrite empty Bun integrity for {}", u.resolved);
    std::string oldText = encodeBunString(u.oldIntegrity);
    ZOLVA_ASSIGN_OR_RETURN(je::Span el, loc.element(u.key, 3));
    if (splicer.Current(el.start, el.end) != oldText)
      return Errorf("bun package {} integrity bytes no longer match parsed value", gotext::Quote(u.key));
    ZOLVA_RETURN_IF_ERROR(splicer.Replace(el.start, el.end, encodeBunString(u.newIntegrity)));
  }
  for (const auto& u : tarballUpdates) {
    // Null is a bare word in the file; encoding the empty oldTarball would give a pair of quotes
    // and never match it.
    std::string oldText = u.oldTarballNull ? std::string("null") : encodeBunString(u.oldTarball);
    ZOLVA_ASSIGN_OR_RETURN(je::Span el, loc.element(u.key, 1));
    if (splicer.Current(el.start, el.end) != oldText)
      return Errorf("bun package {} tarball bytes no longer match parsed value", gotext::Quote(u.key));
    ZOLVA_RETURN_IF_ERROR(splicer.Replace(el.start, el.end, encodeBunString(u.newTarball)));
  }
  return splicer.Apply();
}

}  // namespace zolva::jslockfile
