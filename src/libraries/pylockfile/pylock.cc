#include "libraries/pylockfile/pylock.h"

#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "base/gotext.h"
#include "libraries/pylockfile/splice.h"
#include "libraries/pylockfile/text.h"
#include "libraries/pylockfile/toml_decode.h"
#include "libraries/pylockfile/wheel_match.h"

namespace zolva::pylockfile {

namespace {

bool startsLine(std::string_view text, size_t at, std::string_view header) {
  return text.substr(at, header.size()) == header;
}

// The [[packages.wheels]] / [[packages.sdists]] block holding `inside`: from
// its header line to the next table header that is not one of its own
// sub-tables, keeping the blank line before that header.
bool headerBlockRange(std::string_view text, size_t inside, size_t* from, size_t* to) {
  size_t line = LineStart(text, inside);
  for (;;) {
    if (startsLine(text, line, "[[packages.wheels]]") || startsLine(text, line, "[[packages.sdists]]")) break;
    if (startsLine(text, line, "[") || line == 0) return false;
    line = LineStart(text, line - 1);
  }
  size_t end = NextLineStart(text, line);
  while (end < text.size() && !(text[end] == '[' && !startsLine(text, end, "[packages.wheels.") &&
                                !startsLine(text, end, "[packages.sdists."))) {
    end = NextLineStart(text, end);
  }
  while (end - line >= 2 && text[end - 1] == '\n' && text[end - 2] == '\n') --end;
  *from = line;
  *to = end;
  return true;
}

// Start of the line that ends the package section holding `inside`: the next
// [[packages]] header, or a header of a table that is not part of a package
// (such as a [tool.x] table after the last package); kNoPos at the end.
size_t sectionEnd(std::string_view text, size_t inside) {
  for (size_t line = NextLineStart(text, inside); line < text.size(); line = NextLineStart(text, line)) {
    if (text[line] != '[') continue;
    if (startsLine(text, line, "[[packages]]")) return line;
    if (!startsLine(text, line, "[packages.") && !startsLine(text, line, "[[packages.")) return line;
  }
  return kNoPos;
}

std::string hashKey(std::string_view digest) { return "sha256:" + std::string(digest); }

// Which live entries of each list share their file name with another live
// entry of the package: some writers list one entry per accepted hash of the
// same file. The names are counted over both lists, as the given files are one
// list: a wheel and a source distribution of one name are shared too.
template <class Artifacts>
std::pair<std::vector<bool>, std::vector<bool>> sharedNames(const Artifacts& wheels, const Artifacts& sdists) {
  std::map<std::string_view, int> count;
  for (const Artifacts* list : {&wheels, &sdists})
    for (const auto& a : *list)
      if (!a.Cleared && !a.Filename.empty()) ++count[a.Filename];
  auto shared = [&](const Artifacts& list) {
    std::vector<bool> out;
    for (const auto& a : list) out.push_back(!a.Cleared && !a.Filename.empty() && count[a.Filename] > 1);
    return out;
  };
  return {shared(wheels), shared(sdists)};
}

// The given file each shared-name entry of the two lists takes, one to one:
// first the file of its name and its own hash, then the first file of its
// name left over; -1 when none is left, and the entry keeps what it has.
template <class Artifacts>
std::pair<std::vector<int>, std::vector<int>> pairSharedNames(const Artifacts& wheels, const Artifacts& sdists,
                                                              const std::vector<bool>& sharedWheels,
                                                              const std::vector<bool>& sharedSdists,
                                                              const std::vector<PyFile>& files,
                                                              std::vector<bool>& taken) {
  std::vector<int> pairedWheels(wheels.size(), -1), pairedSdists(sdists.size(), -1);
  auto pairList = [&](const Artifacts& list, const std::vector<bool>& shared, std::vector<int>& out, bool sameHash) {
    for (size_t e = 0; e < list.size(); ++e) {
      if (!shared[e] || out[e] >= 0) continue;
      for (size_t f = 0; f < files.size(); ++f) {
        if (taken[f] || files[f].Filename != list[e].Filename || (sameHash && files[f].Hash != list[e].Hash)) continue;
        out[e] = static_cast<int>(f);
        taken[f] = true;
        break;
      }
    }
  };
  for (bool sameHash : {true, false}) {
    pairList(wheels, sharedWheels, pairedWheels, sameHash);
    pairList(sdists, sharedSdists, pairedSdists, sameHash);
  }
  return {pairedWheels, pairedSdists};
}

}  // namespace

Status PylockHandler::Parse(std::string_view data) {
  data_.assign(data);
  packages_.clear();
  byName_.Clear();
  updates_.clear();
  additions_.clear();
  removals_.clear();
  report_ = {};
  auto doc = tomldoc::DecodePylock(data_);
  if (!doc.ok()) return WrapText(doc.error(), "parsing pylock.toml: " + doc.error().Message());
  filename_layout_ = doc->FilenameLayout;
  auto convert = [](const tomldoc::PylockArtifact& a) {
    Artifact out;
    // PEP 751 lets the name be left out when the URL ends in it.
    out.Filename = a.Filename.present || !a.URL.present ? a.Filename.value : UrlBasename(a.URL.value);
    out.URL = a.URL.value;
    out.Hash = a.Sha256.present ? hashKey(a.Sha256.value) : "";
    out.UploadTime = a.UploadTime;
    out.Size = a.Size.value;
    out.HasSize = a.Size.present;
    out.FilenameAt = a.Filename.at;
    out.URLAt = a.URL.at;
    out.DigestAt = a.Sha256.at;
    out.SizeAt = a.Size.at;
    out.At = a.At;
    out.Inline = a.Inline;
    return out;
  };
  for (const tomldoc::PylockPackage& p : doc->Packages) {
    Package& pkg = packages_.emplace_back();
    pkg.Name = p.Name.value;
    pkg.Version = p.Version.value;
    pkg.NameAt = p.Name.at;
    pkg.VersionAt = p.Version.at;
    pkg.SingleSdist = p.SingleSdist;
    pkg.WheelsInline = p.WheelsInline;
    pkg.WheelsAt = p.WheelsAt;
    pkg.SdistsInline = p.SdistsInline;
    pkg.SdistsAt = p.SdistsAt;
    pkg.Source = p.Source;
    for (const auto& w : p.Wheels) pkg.Wheels.push_back(convert(w));
    for (const auto& s : p.Sdists) pkg.Sdists.push_back(convert(s));
  }
  resetSources();
  return OkStatus();
}

std::vector<PyPackage> PylockHandler::Packages() const {
  std::vector<PyPackage> out;
  out.reserve(packages_.size());
  for (const Package& p : packages_) {
    PyPackage pkg{p.Name, p.Version, {}, p.Source};
    for (const auto* list : {&p.Wheels, &p.Sdists}) {
      for (const Artifact& a : *list) {
        if (!a.Cleared) pkg.Files.push_back(PyFile{a.Filename, a.Hash, a.URL, 0, ""});
      }
    }
    out.push_back(std::move(pkg));
  }
  return out;
}

void PylockHandler::recordUpdate(size_t package, Artifact& entry, const PyFile& file, bool rename) {
  std::string old_name = rename && entry.Filename != file.Filename ? entry.Filename : "";
  updates_.push_back(Update{package, entry.Hash, file.Hash, entry.URL, file.URL, std::move(old_name),
                            file.Filename, file.Size, entry});
  if (rename) entry.Filename = file.Filename;
  entry.Hash = file.Hash;
  entry.URL = file.URL;
  if (entry.HasSize) entry.Size = file.Size;
}

bool PylockHandler::UpdateHashes(std::string_view name, std::string_view version,
                                 const std::vector<PyFile>& files, bool /*replace*/) {
  std::string want = NormalizePyPIName(name);
  GivenFileIndex index(files);
  size_t before = updates_.size() + additions_.size() + removals_.size();
  auto nameOf = [&](size_t p) -> std::string_view { return packages_[p].Name; };
  for (size_t p : byName_.Find(want, packages_.size(), nameOf)) {
    Package& pkg = packages_[p];
    if (pkg.Version != version || !Sources().Allows(pkg.Source)) continue;
    // Files taken by shared-name entries; names consumed by the others.
    std::vector<bool> taken(files.size(), false);
    std::set<std::string> consumed;
    // The entries and the files they take; renamed ones take the file's name.
    std::vector<std::pair<Artifact*, const PyFile*>> matched;
    std::vector<bool> renames;
    auto match = [&](Artifact& entry, const PyFile& file, bool rename) {
      matched.emplace_back(&entry, &file);
      renames.push_back(rename);
    };
    const auto [sharedWheels, sharedSdists] = sharedNames(pkg.Wheels, pkg.Sdists);
    const auto [pairedWheels, pairedSdists] =
        pairSharedNames(pkg.Wheels, pkg.Sdists, sharedWheels, sharedSdists, files, taken);
    std::vector<WheelCandidate> candidates;
    for (size_t w = 0; w < pkg.Wheels.size(); ++w) {
      if (pkg.Wheels[w].Cleared) continue;
      if (sharedWheels[w]) {
        int f = pairedWheels[w];
        if (f >= 0 && HasDigest(files[f])) match(pkg.Wheels[w], files[f], false);
        continue;
      }
      int f = index.MatchWheel(pkg.Wheels[w].Filename);
      if (f >= 0 && !taken[f]) candidates.push_back(WheelCandidate{w, f, pkg.Wheels[w].UploadTime});
    }
    for (const WheelGroup& g : ChooseKeptWheels(candidates, files)) {
      const PyFile& file = files[g.File];
      consumed.insert(file.Filename);
      if (!HasDigest(file)) continue;
      Artifact& kept = pkg.Wheels[g.Kept];
      match(kept, file, kept.Filename != file.Filename);
      for (size_t s : g.Superseded) {
        Artifact& gone = pkg.Wheels[s];
        removals_.push_back(Removal{p, gone.URL, gone.Hash, gone});
        gone = Artifact{};
        gone.Cleared = true;
      }
    }
    for (size_t s = 0; s < pkg.Sdists.size(); ++s) {
      Artifact& sdist = pkg.Sdists[s];
      int f = sharedSdists[s] ? pairedSdists[s] : index.MatchSdist(sdist.Filename, want, version);
      if (f < 0 || (!sharedSdists[s] && taken[f])) continue;
      if (!sharedSdists[s]) consumed.insert(files[f].Filename);
      // An archive the index serves under the name's other spelling takes
      // that name with its URL.
      const bool renamed = !sharedSdists[s] && files[f].Filename != sdist.Filename;
      if (HasDigest(files[f])) match(sdist, files[f], renamed);
    }
    // The files no entry takes are added.
    std::vector<size_t> adding;
    bool sdistListed = !pkg.Sdists.empty();
    for (size_t f = 0; f < files.size(); ++f) {
      const PyFile& file = files[f];
      if (taken[f] || consumed.count(file.Filename) || !HasDigest(file)) continue;
      bool is_sdist = !gotext::HasSuffix(file.Filename, ".whl");
      // PEP 751 allows one source distribution per package.
      if (is_sdist && !filename_layout_ && sdistListed) continue;
      sdistListed = sdistListed || is_sdist;
      adding.push_back(f);
      consumed.insert(file.Filename);
    }
    // An added file comes from the index as well: the package moves. The
    // entries are updated before the additions grow their lists.
    const std::vector<bool> takes = EntriesTakingIndexFiles(matched, !adding.empty());
    for (size_t m = 0; m < matched.size(); ++m) {
      if (takes[m] || renames[m]) recordUpdate(p, *matched[m].first, *matched[m].second, renames[m]);
    }
    for (size_t f : adding) {
      const PyFile& file = files[f];
      bool is_sdist = !gotext::HasSuffix(file.Filename, ".whl");
      additions_.push_back(Addition{p, file.Filename, file.Hash, file.URL, is_sdist});
      Artifact added;
      added.Filename = file.Filename;
      added.Hash = file.Hash;
      added.URL = file.URL;
      added.FilenameAt = added.URLAt = added.DigestAt = added.SizeAt = added.At = kNoPos;
      (is_sdist ? pkg.Sdists : pkg.Wheels).push_back(std::move(added));
    }
  }
  return updates_.size() + additions_.size() + removals_.size() > before;
}

bool PylockHandler::insertInline(size_t open, const Addition& add, size_t edit, SpliceSet& splices) const {
  size_t close = FindClosing(data_, open);
  if (close == kNoPos) return false;
  size_t significant = LastSignificant(data_, open, close);
  bool empty = significant == kNoPos;
  size_t last = empty ? open + 1 : significant + 1;
  bool needs_comma = !empty && data_[significant] != ',';
  size_t close_line = LineStart(data_, close);
  bool bracket_alone = data_.find_first_not_of(" \t", close_line) == close;
  if (bracket_alone && close_line > open) {
    if (needs_comma) splices.Add(edit, last, 0, ",");
    std::string indent = "    ";
    if (!empty) {
      size_t prev = LineStart(data_, last - 1);
      size_t stop = data_.find_first_not_of(" \t", prev);
      indent = data_.substr(prev, stop - prev);
    }
    splices.Add(edit, close_line, 0, indent + additionText(add, true) + ",\n");
  } else {
    splices.Add(edit, close, 0, (needs_comma ? ", " : "") + additionText(add, true));
  }
  return true;
}

// An update is written whole or not at all: a URL or file name whose bytes
// no longer hold the value read skips the edit instead of leaving the new
// hash beside the old URL.
std::string PylockHandler::updateSplices(const Update& u, size_t edit, SpliceSet& splices) const {
  const Artifact& a = u.Where;
  std::string_view old_digest = StripHashAlgorithm(u.OldHash);
  size_t len = old_digest.empty() ? kNoPos : TokenHolding(data_, a.DigestAt, old_digest);
  if (len == kNoPos) return old_digest.empty() ? "entry has no sha256 digest to replace" : "digest value not found";
  std::vector<std::tuple<size_t, size_t, std::string>> parts;
  parts.emplace_back(a.DigestAt, len, RequoteLike(data_.substr(a.DigestAt, 1), StripHashAlgorithm(u.NewHash)));
  auto replaceToken = [&](size_t at, const std::string& old_value, const std::string& new_value) {
    if (at == kNoPos || old_value.empty() || new_value.empty() || old_value == new_value) return true;
    size_t n = TokenHolding(data_, at, old_value);
    if (n == kNoPos) return false;
    parts.emplace_back(at, n, RequoteLike(data_.substr(at, 1), new_value));
    return true;
  };
  if (!replaceToken(a.URLAt, u.OldURL, u.NewURL)) return "url value not found";
  if (!replaceToken(a.FilenameAt, u.OldFilename, u.NewFilename)) return "file name value not found";
  // A size left from the old file would contradict the new hash.
  if (a.HasSize && a.SizeAt != kNoPos && a.Size != u.NewSize) {
    size_t from, to;
    if (u.NewSize > 0) {
      parts.emplace_back(a.SizeAt, ScanTomlInteger(data_, a.SizeAt) - a.SizeAt, std::to_string(u.NewSize));
    } else if (SizeMemberRange(data_, a.SizeAt, &from, &to)) {
      parts.emplace_back(from, to - from, "");
    }
  }
  for (auto& [at, n, text] : parts) splices.Add(edit, at, n, std::move(text));
  return "";
}

std::string PylockHandler::additionText(const Addition& a, bool inline_entry) const {
  std::string_view digest = StripHashAlgorithm(a.Hash);
  std::string name_key = filename_layout_ ? "filename" : "name";
  if (inline_entry) {
    std::string out = "{" + name_key + " = " + TomlQuote(a.Filename);
    if (!a.URL.empty()) out += ", url = " + TomlQuote(a.URL);
    out += ", hashes = {sha256 = " + TomlQuote(digest) + "}}";
    return out;
  }
  std::string kind = a.IsSdist ? "sdists" : "wheels";
  std::string out = "\n[[packages." + kind + "]]\n" + name_key + " = " + TomlQuote(a.Filename) + "\n";
  if (!a.URL.empty()) out += "url = " + TomlQuote(a.URL) + "\n";
  out += filename_layout_ ? "hashes.sha256 = " + TomlQuote(digest) + "\n"
                          : "hashes = {sha256 = " + TomlQuote(digest) + "}\n";
  return out;
}

Result<std::string> PylockHandler::Marshal() {
  report_ = {};
  size_t edits = removals_.size() + updates_.size() + additions_.size();
  report_.Recorded = edits;
  if (edits == 0) return data_;
  SpliceSet splices;
  std::vector<std::string> reasons(edits);
  size_t edit = 0;
  for (const Removal& r : removals_) {
    const Artifact& a = r.Where;
    size_t from = 0, to = 0;
    bool found = a.Inline ? InlineEntryRange(data_, a.At, &from, &to)
                          : headerBlockRange(data_, a.URLAt != kNoPos ? a.URLAt : a.DigestAt, &from, &to);
    if (!found || (a.URLAt == kNoPos && a.DigestAt == kNoPos)) {
      reasons[edit++] = "superseded wheel entry not found";
      continue;
    }
    splices.Add(edit++, from, to - from, "");
  }
  for (const Update& u : updates_) {
    reasons[edit] = updateSplices(u, edit, splices);
    ++edit;
  }
  for (const Addition& add : additions_) {
    const Package& pkg = packages_[add.Package];
    // A header block after an inline array would redefine it: the entry goes
    // inside the array.
    if (add.IsSdist ? pkg.SdistsInline : pkg.WheelsInline) {
      if (!insertInline(add.IsSdist ? pkg.SdistsAt : pkg.WheelsAt, add, edit, splices)) {
        reasons[edit] = add.IsSdist ? "\"sdists\" array not found" : "\"wheels\" array not found";
      }
      ++edit;
      continue;
    }
    if (add.IsSdist && !filename_layout_) {
      // PEP 751: a single "sdist" table, placed among the package's own keys.
      size_t anchor = pkg.VersionAt != kNoPos ? pkg.VersionAt : pkg.NameAt;
      if (anchor == kNoPos) {
        reasons[edit++] = "package's name line not found";
        continue;
      }
      std::string_view digest = StripHashAlgorithm(add.Hash);
      std::string line = "sdist = {name = " + TomlQuote(add.Filename);
      if (!add.URL.empty()) line += ", url = " + TomlQuote(add.URL);
      line += ", hashes = {sha256 = " + TomlQuote(digest) + "}}\n";
      size_t at = NextLineStart(data_, anchor);
      splices.Add(edit++, at, 0, (at == data_.size() && !data_.empty() && data_.back() != '\n' ? "\n" : "") + line);
      continue;
    }
    if (pkg.NameAt == kNoPos) {
      reasons[edit++] = "package's section not found";
      continue;
    }
    std::string block = additionText(add, false);
    size_t next = sectionEnd(data_, pkg.NameAt);
    if (next != kNoPos) {
      while (!block.empty() && block.back() == '\n') block.pop_back();
      splices.Add(edit++, next, 0, block + "\n\n");
    } else if (!data_.empty() && data_.back() == '\n') {
      splices.Add(edit++, data_.size(), 0, block);
    } else {
      splices.Add(edit++, data_.size(), 0, "\n" + block);
    }
  }
  std::vector<bool> dropped;
  std::string out = splices.Apply(data_, &dropped);
  for (size_t i = 0; i < edits; ++i) {
    if (i < dropped.size() && dropped[i]) reasons[i] = "edit overlaps another edit";
    size_t p = i < removals_.size()                   ? removals_[i].Package
               : i < removals_.size() + updates_.size() ? updates_[i - removals_.size()].Package
                                                         : additions_[i - removals_.size() - updates_.size()].Package;
    if (reasons[i].empty()) {
      ++report_.Applied;
      report_.AppliedTo.insert({packages_[p].Name, packages_[p].Version});
      continue;
    }
    report_.Skipped.push_back({packages_[p].Name, packages_[p].Version, reasons[i]});
  }
  return out;
}

}  // namespace zolva::pylockfile
