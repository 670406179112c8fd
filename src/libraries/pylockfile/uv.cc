/*
 * Parses a uv.lock text, gives matched sdist and wheel entries the values of the given files and
 * writes the text back with only the affected places altered. Parse fills packages_ with values
 * and with the offsets where their tokens start in data_. UpdateHashes changes packages_ at once
 * and logs each change in updates_ or removals_. Marshal turns those logs into splices over data_,
 * then lets references from other packages follow in a line pass. The offsets hold for data_ only,
 * so it stays as read until the next Parse.
 */
#include "libraries/pylockfile/uv.h"

#include <map>
#include <re2/re2.h>

#include "base/gotext.h"
#include "libraries/pylockfile/splice.h"
#include "libraries/pylockfile/text.h"
#include "libraries/pylockfile/toml_decode.h"
#include "libraries/pylockfile/wheel_match.h"

namespace zolva::pylockfile {

namespace {

// The lockfile's own spelling wins over the new value's: old "a/" with new "b" gives "b/", old "a"
// with new "b/" gives "b".
std::string copyTrailingSlashFrom(std::string_view old_value, std::string value) {
  bool old_slash = gotext::HasSuffix(old_value, "/");
  bool new_slash = gotext::HasSuffix(value, "/");
  if (old_slash && !new_slash) value += '/';
  if (!old_slash && new_slash) value.pop_back();
  return value;
}

const RE2& referencePattern() {
  static const RE2 re(R"re(^\s*\{\s*name\s*=\s*"([^"]+)"[^}]*?,\s*version\s*=\s*"([^"]+)")re");
  return re;
}

const RE2& sourceRegistryPattern() {
  static const RE2 re(R"re((source\s*=\s*\{[^}]*registry\s*=\s*)"([^"]*)")re");
  return re;
}

// Dependency references of the form { name = "x", version = "1", source = {
// registry = "..." } } to a package that moved follow it to its new index.
std::string rewriteReferences(const std::string& text,
                              const std::map<std::pair<std::string, std::string>, std::string>& moved) {
  if (moved.empty()) return text;
  std::string out;
  out.reserve(text.size() + 64);
  size_t pos = 0;
  // The condition includes pos == text.size() so that text ending in a newline yields a last,
  // empty line. The break comes before the newline is added, so the output ends just as the input
  // did.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    std::string name, version, prefix, old_registry;
    re2::StringPiece input(line.data(), line.size());
    auto it = moved.end();
    if (line.find("registry") != std::string_view::npos &&
        RE2::PartialMatch(input, referencePattern(), &name, &version)) {
      it = moved.find({name, version});
    }
    re2::StringPiece m[3];
    if (it != moved.end() && sourceRegistryPattern().Match(input, 0, line.size(), RE2::UNANCHORED, m, 3)) {
      // m[2] is the text between the quotes; one step back puts value_at on the opening quote.
      // With m[2] at column 12 and 3 characters long, value_at is 11 and the line resumes at 11 +
      // 3 + 2 = 16, past the closing quote.
      size_t value_at = static_cast<size_t>(m[2].data() - line.data()) - 1;
      out.append(line.substr(0, value_at));
      out += '"';
      out += copyTrailingSlashFrom(std::string_view(m[2].data(), m[2].size()), it->second);
      out += '"';
      out.append(line.substr(value_at + m[2].size() + 2));
    } else {
      out.append(line);
    }
    if (end == text.size()) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

}  // namespace

// Pending edits are dropped first, since their offsets and package positions mean nothing in a new
// text. If decoding fails, packages_ stays empty and nothing is pending, so Marshal would return
// data_ as given.
Status UvHandler::Parse(std::string_view data) {
  data_.assign(data);
  packages_.clear();
  byName_.Clear();
  updates_.clear();
  removals_.clear();
  report_ = {};
  auto doc = tomldoc::DecodeUv(data_);
  if (!doc.ok()) return WrapText(doc.error(), "parsing uv.lock: " + doc.error().Message());
  auto convert = [](const tomldoc::UvArtifact& a) {
    Artifact out;
    out.URL = a.URL.value;
    out.Hash = a.Hash.value;
    out.UploadTime = a.UploadTime.value;
    out.Size = a.Size.value;
    out.HasSize = a.Size.present;
    out.URLAt = a.URL.at;
    out.HashAt = a.Hash.at;
    out.SizeAt = a.Size.at;
    out.At = a.At;
    out.Inline = a.Inline;
    return out;
  };
  packages_.reserve(doc->Packages.size());
  for (const tomldoc::UvPackage& p : doc->Packages) {
    Package& pkg = packages_.emplace_back();
    pkg.Name = p.Name.value;
    pkg.Version = p.Version.value;
    pkg.Registry = p.Registry.value;
    pkg.RegistryAt = p.Registry.at;
    pkg.Source = p.Source;
    pkg.HasSdist = p.HasSdist && !p.Sdist.Hash.value.empty();
    if (pkg.HasSdist) pkg.Sdist = convert(p.Sdist);
    pkg.Wheels.reserve(p.Wheels.size());
    for (const tomldoc::UvArtifact& w : p.Wheels) pkg.Wheels.push_back(convert(w));
  }
  resetSources();
  return OkStatus();
}

// Reads the altered entries, so the result reflects UpdateHashes even before Marshal runs. Size
// and registry are left at 0 and "" whatever the lockfile holds.
std::vector<PyPackage> UvHandler::Packages() const {
  std::vector<PyPackage> out;
  out.reserve(packages_.size());
  auto file = [](const Artifact& a) { return PyFile{UrlBasename(a.URL), a.Hash, a.URL, 0, ""}; };
  for (const Package& p : packages_) {
    PyPackage pkg{p.Name, p.Version, {}, p.Source};
    if (p.HasSdist) pkg.Files.push_back(file(p.Sdist));
    for (const Artifact& w : p.Wheels) {
      if (!w.Cleared) pkg.Files.push_back(file(w));
    }
    out.push_back(std::move(pkg));
  }
  return out;
}

// The old values are copied before the entry is overwritten: Marshal needs the old hash and URL to
// recognise the tokens in data_, while Packages shows the new ones.
void UvHandler::recordUpdate(size_t package, Artifact& entry, const PyFile& file) {
  updates_.push_back(
      Update{package, entry.Hash, file.Hash, entry.URL, file.URL, entry.Size, file.Size, file.RegistryURL, spotOf(entry)});
  entry.Hash = file.Hash;
  entry.URL = file.URL;
  entry.Size = file.Size;
}

bool UvHandler::UpdateHashes(std::string_view name, std::string_view version, const std::vector<PyFile>& files,
                             bool /*replace*/) {
  std::string want = NormalizePyPIName(name);
  GivenFileIndex index(files);
  size_t before = updates_.size() + removals_.size();
  auto nameOf = [&](size_t p) -> std::string_view { return packages_[p].Name; };
  for (size_t p : byName_.Find(want, packages_.size(), nameOf)) {
    Package& pkg = packages_[p];
    if (pkg.Version != version || !Sources().Allows(pkg.Source)) continue;
    std::vector<std::pair<Artifact*, const PyFile*>> matched;
    if (pkg.HasSdist) {
      int f = index.MatchSdist(UrlBasename(pkg.Sdist.URL), want, version);
      if (f >= 0 && HasDigest(files[f])) matched.emplace_back(&pkg.Sdist, &files[f]);
    }
    std::vector<WheelCandidate> candidates;
    for (size_t w = 0; w < pkg.Wheels.size(); ++w) {
      if (pkg.Wheels[w].Cleared) continue;
      int f = index.MatchWheel(UrlBasename(pkg.Wheels[w].URL));
      if (f >= 0) candidates.push_back(WheelCandidate{w, f, pkg.Wheels[w].UploadTime});
    }
    for (const WheelGroup& g : ChooseKeptWheels(candidates, files)) {
      if (!HasDigest(files[g.File])) continue;
      matched.emplace_back(&pkg.Wheels[g.Kept], &files[g.File]);
      for (size_t s : g.Superseded) {
        Artifact& gone = pkg.Wheels[s];
        // The removal is logged while the entry still has its URL and hash. The entry is then
        // marked, not erased: erasing would shift the positions held by later groups and the
        // pointers in matched.
        removals_.push_back(Removal{p, gone.URL, gone.Hash, spotOf(gone)});
        gone.URL.clear();
        gone.Hash.clear();
        gone.UploadTime.clear();
        gone.Size = 0;
        gone.Cleared = true;
      }
    }
    // The choice compares old hashes across all matches, so it must come before the first
    // recordUpdate. If one wheel's hash differs and the sdist's does not, the sdist is still
    // updated when its URL differs, which keeps the package on one index.
    const std::vector<bool> takes = EntriesTakingIndexFiles(matched);
    for (size_t m = 0; m < matched.size(); ++m) {
      if (takes[m]) recordUpdate(p, *matched[m].first, *matched[m].second);
    }
  }
  return updates_.size() + removals_.size() > before;
}

Result<std::string> UvHandler::Marshal() {
  report_ = {};
  size_t edits = removals_.size() + updates_.size();
  report_.Recorded = edits;
  if (edits == 0) return data_;
  SpliceSet splices;
  splices.Reserve(updates_.size() * 3 + removals_.size() + packages_.size());
  std::vector<std::string> reasons(edits);
  // Edits 0..removals-1 are removals, then the updates.
  for (size_t i = 0; i < removals_.size(); ++i) {
    const Removal& r = removals_[i];
    size_t from, to;
    if (!r.Where.Inline || TokenHolding(data_, r.Where.URLAt, r.OldURL) == kNoPos ||
        !InlineEntryRange(data_, r.Where.At, &from, &to)) {
      reasons[i] = "superseded wheel entry is not an inline table";
      continue;
    }
    splices.Add(i, from, to - from, "");
  }
  std::map<size_t, std::pair<size_t, std::string>> new_registry;  // package -> (first hash position, registry)
  for (size_t u = 0; u < updates_.size(); ++u) {
    // Edit numbers index reasons, and removals take the low ones: with 2 removals, update 0 is
    // edit 2. The hash, URL and size splices of one update share its number and so are reported as
    // one edit.
    size_t edit = removals_.size() + u;
    const Update& up = updates_[u];
    const Spot& at = up.Where;
    size_t hash_len = TokenHolding(data_, at.HashAt, up.OldHash);
    if (hash_len == kNoPos) {
      reasons[edit] = "hash value not found";
      continue;
    }
    splices.Add(edit, at.HashAt, hash_len, TomlQuote(up.NewHash));
    if (!up.OldURL.empty() && !up.NewURL.empty() && up.OldURL != up.NewURL) {
      size_t url_len = TokenHolding(data_, at.URLAt, up.OldURL);
      if (url_len != kNoPos) splices.Add(edit, at.URLAt, url_len, TomlQuote(up.NewURL));
    }
    if (at.HasSize && at.SizeAt != kNoPos) {
      size_t from, to;
      // A new size of 0 is taken as unknown: the size member is cut, as the old number would
      // describe the old file.
      if (up.NewSize == 0) {
        if (SizeMemberRange(data_, at.SizeAt, &from, &to)) splices.Add(edit, from, to - from, "");
      } else {
        size_t end = ScanTomlInteger(data_, at.SizeAt);
        splices.Add(edit, at.SizeAt, end - at.SizeAt, std::to_string(up.NewSize));
      }
    }
    if (!up.RegistryURL.empty()) {
      // A package has one registry, but its files may name several; the one whose hash stands
      // first in the text wins. Updates at offsets 400 and then 120 leave the registry of the one
      // at 120.
      auto [it, fresh] = new_registry.try_emplace(up.Package, at.HashAt, up.RegistryURL);
      if (!fresh && at.HashAt < it->second.first) it->second = {at.HashAt, up.RegistryURL};
    }
  }
  // The package's own "source" registry follows its files; references to the
  // package elsewhere follow in a line pass below.
  std::map<std::pair<std::string, std::string>, std::string> moved;
  // Numbers from edits upward lie outside reasons and the report loop, so registry rewrites are
  // not counted as applied or skipped.
  size_t registry_edit = edits;
  for (const auto& [p, where] : new_registry) {
    const Package& pkg = packages_[p];
    moved[{pkg.Name, pkg.Version}] = where.second;
    size_t len = TokenHolding(data_, pkg.RegistryAt, pkg.Registry);
    if (len == kNoPos) continue;
    splices.Add(registry_edit++, pkg.RegistryAt, len, TomlQuote(copyTrailingSlashFrom(pkg.Registry, where.second)));
  }
  std::vector<bool> dropped;
  std::string out = splices.Apply(data_, &dropped);
  for (size_t i = 0; i < edits; ++i) {
    if (i < dropped.size() && dropped[i]) reasons[i] = "edit overlaps another edit";
    size_t p = i < removals_.size() ? removals_[i].Package : updates_[i - removals_.size()].Package;
    if (reasons[i].empty()) {
      ++report_.Applied;
      report_.AppliedTo.insert({packages_[p].Name, packages_[p].Version});
      continue;
    }
    report_.Skipped.push_back({packages_[p].Name, packages_[p].Version, reasons[i]});
  }
  // This pass searches lines instead of using stored offsets, because the splices have already
  // shifted the text.
  return rewriteReferences(out, moved);
}

}  // namespace zolva::pylockfile
