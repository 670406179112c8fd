#include "libraries/pylockfile/poetry.h"

#include <set>

#include "libraries/pylockfile/splice.h"
#include "libraries/pylockfile/text.h"
#include "libraries/pylockfile/toml_decode.h"
#include "libraries/pylockfile/wheel_match.h"

namespace zolva::pylockfile {

namespace {

// A closing bracket after an entry without a trailing comma needs one before
// a further entry can follow.
size_t missingCommaAt(std::string_view text, size_t open, size_t close) {
  size_t last = LastSignificant(text, open, close);
  return (last != kNoPos && text[last] == '}') ? last + 1 : kNoPos;
}

}  // namespace

Status PoetryHandler::Parse(std::string_view data) { return parseAs(data, "poetry.lock"); }

Status PoetryHandler::parseAs(std::string_view data, std::string_view kind) {
  data_.assign(data);
  packages_.clear();
  byName_.Clear();
  updates_.clear();
  report_ = {};
  auto doc = tomldoc::DecodePoetry(data_);
  if (!doc.ok()) return WrapText(doc.error(), fmt::format("failed to parse {}: {}", kind, doc.error().Message()));
  for (tomldoc::PoetryPackage& p : *doc) {
    Package pkg{p.Name.value, p.Version.value, p.HasFiles, p.FilesAt, false, {}, p.Source};
    for (tomldoc::PoetryFile& f : p.Files) {
      bool by_url = !f.File.present && f.URL.present;
      pkg.URLKeys = pkg.URLKeys || by_url;
      std::string name = by_url ? UrlBasename(f.URL.value) : f.File.value;
      pkg.Files.push_back(File{std::move(name), f.Hash.value, f.URL.value, f.Hash.at,
                               f.URL.present ? f.URL.at : kNoPos, false, 0});
    }
    packages_.push_back(std::move(pkg));
  }
  resetSources();
  return OkStatus();
}

std::vector<PyPackage> PoetryHandler::Packages() const {
  std::vector<PyPackage> out;
  out.reserve(packages_.size());
  for (const Package& p : packages_) {
    PyPackage pkg{p.Name, p.Version, {}, p.Source, p.HasFiles};
    for (const File& f : p.Files) pkg.Files.push_back(PyFile{f.Name, f.Hash, f.URL, 0, ""});
    out.push_back(std::move(pkg));
  }
  return out;
}

bool PoetryHandler::UpdateHashes(std::string_view name, std::string_view version,
                                 const std::vector<PyFile>& files, bool replace) {
  const std::string want = NormalizePyPIName(name);
  bool recorded = false;
  // Every block of the package: PDM writes one more for each set of its
  // extras, listing the same files.
  auto nameOf = [&](size_t p) -> std::string_view { return packages_[p].Name; };
  for (size_t index : byName_.Find(want, packages_.size(), nameOf)) {
    const Package& pkg = packages_[index];
    if (pkg.Version != version || !Sources().Allows(pkg.Source)) continue;
    recorded = updatePackage(index, want, version, files, replace) || recorded;
  }
  return recorded;
}

std::vector<int> PoetryHandler::pairFiles(const Package& pkg, std::string_view want, std::string_view version,
                                          const std::vector<PyFile>& files) {
  std::vector<int> entryOf(files.size(), -1);
  std::vector<bool> taken(pkg.Files.size(), false);
  // An entry of a name the index serves is that file's alone: another
  // spelling of it is another file, whose hash its line must not carry.
  std::set<std::string_view> served;
  for (const PyFile& f : files) served.insert(f.Filename);
  auto pair = [&](bool exact) {
    for (size_t g = 0; g < files.size(); ++g) {
      if (entryOf[g] >= 0) continue;
      int first = -1, sameBytes = -1;
      for (size_t e = 0; e < pkg.Files.size(); ++e) {
        const File& entry = pkg.Files[e];
        const bool named = exact ? entry.Name == files[g].Filename
                                 : !served.count(entry.Name) &&
                                       SameDistributionFile(entry.Name, files[g].Filename, want, version);
        if (taken[e] || !named) continue;
        if (first < 0) first = static_cast<int>(e);
        if (sameBytes < 0 && HasDigest(files[g]) && entry.Hash == files[g].Hash) sameBytes = static_cast<int>(e);
      }
      const int e = sameBytes >= 0 ? sameBytes : first;
      if (e < 0) continue;
      entryOf[g] = e;
      taken[static_cast<size_t>(e)] = true;
    }
  };
  pair(true);
  pair(false);
  return entryOf;
}

bool PoetryHandler::updatePackage(size_t index, std::string_view want, std::string_view version,
                                  const std::vector<PyFile>& files, bool replace) {
  Package& pkg = packages_[index];
  const std::vector<int> entryOf = pairFiles(pkg, want, version, files);
  // Each given file with a digest and the listed entry it takes, if any.
  std::vector<std::pair<File*, const PyFile*>> listed;
  std::vector<const PyFile*> added;
  for (size_t g = 0; g < files.size(); ++g) {
    const PyFile& given = files[g];
    // Nothing to record for a file without a digest: its entry keeps what
    // it has.
    if (!HasDigest(given)) continue;
    File* entry = entryOf[g] >= 0 ? &pkg.Files[static_cast<size_t>(entryOf[g])] : nullptr;
    if (entry && entry->Hash == given.Hash) {
      listed.emplace_back(entry, &given);
    } else if (entry && replace) {
      // An entry named by its URL keeps it unless the index names the file:
      // a new hash beside the old URL would fail every install.
      if (entry->URL.empty() || !given.URL.empty()) listed.emplace_back(entry, &given);
    } else if (entry || !IsLocalBuildWheel(given.Filename, want, version)) {
      // A local build's wheel ("1.0+zvr.1") takes an entry only by its
      // name: Poetry and PDM install the files of the version they lock.
      added.push_back(&given);
    }
  }
  // Appending keeps every entry as it is; replacing moves the package's
  // entries named by URL to the index with their hashes.
  const std::vector<bool> takes = EntriesTakingIndexFiles(listed, !added.empty());
  bool recorded = !added.empty();
  for (size_t m = 0; m < listed.size(); ++m) {
    if (!takes[m] || (!replace && listed[m].first->Hash == listed[m].second->Hash)) continue;
    recordReplacement(index, *listed[m].first, *listed[m].second);
    recorded = true;
  }
  for (const PyFile* given : added) {
    updates_.push_back(Update{index, true, "", given->Hash, kNoPos, given->Filename, given->URL});
    pkg.Files.push_back(File{given->Filename, given->Hash, pkg.URLKeys ? given->URL : "", kNoPos, kNoPos, true,
                             updates_.size() - 1});
  }
  return recorded;
}

void PoetryHandler::recordReplacement(size_t package, File& entry, const PyFile& given) {
  const bool moves_url = !entry.URL.empty() && !given.URL.empty() && entry.URL != given.URL;
  if (entry.Added) {
    // A file added earlier in this session: its pending line takes the hash.
    Update& pending = updates_[entry.Addition];
    pending.NewHash = given.Hash;
    if (moves_url) pending.FileURL = given.URL;
  } else {
    Update u{package, false, entry.Hash, given.Hash, entry.HashAt, "", ""};
    if (moves_url) {
      u.OldURL = entry.URL;
      u.FileURL = given.URL;
      u.URLAt = entry.URLAt;
    }
    updates_.push_back(std::move(u));
  }
  entry.Hash = given.Hash;
  if (moves_url) entry.URL = given.URL;
}

Result<std::string> PoetryHandler::Marshal() {
  report_ = {};
  report_.Recorded = updates_.size();
  if (updates_.empty()) return data_;
  SpliceSet splices;
  std::vector<std::string> reasons(updates_.size());
  std::vector<bool> comma_added(packages_.size(), false);
  for (size_t i = 0; i < updates_.size(); ++i) {
    const Update& u = updates_[i];
    const Package& pkg = packages_[u.Package];
    if (!u.Add) {
      size_t len = TokenHolding(data_, u.HashAt, u.OldHash);
      if (len == kNoPos) {
        reasons[i] = "hash value not found in the package's block";
        continue;
      }
      // Written whole or not at all: a new hash beside the old URL would
      // fail every install.
      size_t url_len = u.OldURL.empty() ? 0 : TokenHolding(data_, u.URLAt, u.OldURL);
      if (url_len == kNoPos) {
        reasons[i] = "url value not found in the package's block";
        continue;
      }
      if (u.OldHash != u.NewHash) splices.Add(i, u.HashAt, len, RequoteLike(data_.substr(u.HashAt, 1), u.NewHash));
      if (!u.OldURL.empty()) splices.Add(i, u.URLAt, url_len, RequoteLike(data_.substr(u.URLAt, 1), u.FileURL));
      continue;
    }
    if (pkg.HasFiles && pkg.FilesAt == kNoPos) {
      // [[package.files]] tables have no array to add a line to.
      reasons[i] = "files listed as [[package.files]] tables";
      continue;
    }
    size_t close = pkg.HasFiles ? FindClosing(data_, pkg.FilesAt) : kNoPos;
    if (close == kNoPos) {
      // The older Poetry layout keeps file lists in [metadata.files]; a
      // package without its own array has no place for the line.
      reasons[i] = "no \"files\" array in the package's block";
      continue;
    }
    if (size_t comma = missingCommaAt(data_, pkg.FilesAt, close); comma != kNoPos && !comma_added[u.Package]) {
      splices.Add(i, comma, 0, ",");
      comma_added[u.Package] = true;
    }
    bool by_url = pkg.URLKeys && !u.FileURL.empty();
    std::string line = fmt::format("    {{{} = {}, hash = {}}},\n", by_url ? "url" : "file",
                                   TomlQuote(by_url ? u.FileURL : u.FileName), TomlQuote(u.NewHash));
    splices.Add(i, close, 0, std::move(line));
  }
  std::vector<bool> dropped;
  std::string out = splices.Apply(data_, &dropped);
  for (size_t i = 0; i < updates_.size(); ++i) {
    if (i < dropped.size() && dropped[i]) reasons[i] = "edit overlaps another edit";
    const Package& pkg = packages_[updates_[i].Package];
    if (reasons[i].empty()) {
      ++report_.Applied;
      report_.AppliedTo.insert({pkg.Name, pkg.Version});
    } else {
      report_.Skipped.push_back({pkg.Name, pkg.Version, reasons[i]});
    }
  }
  return out;
}

}  // namespace zolva::pylockfile
