/*
 * Pairs the wheel and sdist names of a lockfile with the files an index offers, and settles which
 * of several entries for one file survives. Wheel names are split into parts, from which
 * comparison keys are made; GivenFileIndex stores the given files under these keys and looks
 * entries up by them, from strictest to loosest. ChooseKeptWheels then picks one entry per matched
 * file. A position of -1 means no match and must be filtered out before that step, which uses it
 * as an index.
 */
#include "libraries/pylockfile/wheel_match.h"

#include <algorithm>
#include <set>

#include "base/decimal.h"
#include "base/gotext.h"
#include "libraries/pylockfile/file_names.h"
#include "libraries/pylockfile/text.h"

namespace zolva::pylockfile {

namespace {

// Go's strconv.Atoi for the small numbers of a manylinux tag.
std::optional<int> parseDecimal(std::string_view s) {
  // The limits keep major * 1000 + minor within int: at most 999999000 + 999999 = 1000998999.
  return decimal::Parse(s, -999999, 999999, decimal::Sign::kPlusOrMinus);
}

// A version that cannot be normalised is only lowercased, so the wheel still has a name to
// compare. The build tag is part of the result: builds 1 and 2 of a wheel differ here and can meet
// only through the looser keys.
std::string normalName(const Pep427Wheel& wheel) {
  const std::optional<std::string> version = NormalizePyPIVersion(wheel.Version);
  std::string out = NormalizePyPIName(wheel.Distribution) + "-" + (version ? *version : gotext::ToLower(wheel.Version));
  if (!wheel.BuildTag.empty()) out += "-" + wheel.BuildTag;
  return out + "-" + gotext::ToLower(wheel.PythonTag) + "-" + gotext::ToLower(wheel.ABITag) + "-" +
         gotext::ToLower(gotext::Join(wheel.PlatformTags, "."));
}

}  // namespace

std::optional<Pep427Wheel> ParseWheelFilename(std::string_view filename) {
  if (!gotext::HasSuffix(filename, ".whl")) return std::nullopt;
  std::vector<std::string> parts = gotext::Split(filename.substr(0, filename.size() - 4), "-");
  Pep427Wheel w;
  // Only the optional build tag makes a sixth part: "a-1.0-2-py3-none-any.whl" gives build "2",
  // Python "py3" and ABI "none". A joined tag such as "py2.py3" stays whole here; PureKeys splits
  // it.
  if (parts.size() == 5) {
    w = {parts[0], parts[1], "", parts[2], parts[3], {}};
  } else if (parts.size() == 6) {
    w = {parts[0], parts[1], parts[2], parts[3], parts[4], {}};
  } else {
    return std::nullopt;
  }
  w.PlatformTags = gotext::Split(parts.back(), ".");
  return w;
}

std::optional<std::string> NormalWheelName(std::string_view filename) {
  std::optional<Pep427Wheel> wheel = ParseWheelFilename(filename);
  if (!wheel) return std::nullopt;
  return normalName(*wheel);
}

bool SameDistributionFile(std::string_view a, std::string_view b, std::string_view normalizedName,
                          std::string_view version) {
  if (a == b || SameSourceArchive(a, b, normalizedName, version)) return true;
  std::optional<std::string> wheel = NormalWheelName(a);
  return wheel && *wheel == NormalWheelName(b);
}

bool IsLocalBuildWheel(std::string_view filename, std::string_view normalizedName, std::string_view version) {
  std::optional<Pep427Wheel> wheel = ParseWheelFilename(filename);
  if (!wheel || version.find('+') != std::string_view::npos) return false;
  const size_t plus = wheel->Version.find('+');
  if (plus == std::string::npos || plus + 1 == wheel->Version.size()) return false;
  return NormalizePyPIName(wheel->Distribution) == normalizedName &&
         SameVersion(std::string_view(wheel->Version).substr(0, plus), version) &&
         NormalizePyPIVersion(wheel->Version).has_value();
}

std::optional<ManylinuxTag> ManylinuxArch(std::string_view tag) {
  static constexpr std::pair<std::string_view, int> kLegacy[] = {
      {"manylinux1_", 2005}, {"manylinux2010_", 2012}, {"manylinux2014_", 2017}};
  for (const auto& [prefix, level] : kLegacy) {
    if (gotext::HasPrefix(tag, prefix)) return ManylinuxTag{std::string(tag.substr(prefix.size())), level};
  }
  if (!gotext::HasPrefix(tag, "manylinux_")) return std::nullopt;
  std::string_view rest = tag.substr(10);
  size_t first = rest.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  // Only the first two underscores separate, as the arch may hold its own: "manylinux_2_28_x86_64"
  // leaves "2_28_x86_64", first is 1 and second 4, which gives arch "x86_64" and level 2 * 1000 +
  // 28 = 2028. The legacy levels use the same scale, so manylinux2014 equals manylinux_2_17.
  size_t second = rest.find('_', first + 1);
  if (second == std::string_view::npos || second + 1 >= rest.size()) return std::nullopt;
  auto major = parseDecimal(rest.substr(0, first));
  auto minor = parseDecimal(rest.substr(first + 1, second - first - 1));
  if (!major || !minor) return std::nullopt;
  return ManylinuxTag{std::string(rest.substr(second + 1)), *major * 1000 + *minor};
}

std::optional<std::pair<WheelManylinuxKey, int>> ManylinuxKey(const Pep427Wheel& wheel) {
  std::optional<ManylinuxTag> best;
  for (const std::string& tag : wheel.PlatformTags) {
    auto m = ManylinuxArch(tag);
    if (m && (!best || m->Level < best->Level)) best = std::move(m);
  }
  if (!best) return std::nullopt;
  return std::make_pair(WheelManylinuxKey{wheel.PythonTag, wheel.ABITag, best->Arch}, best->Level);
}

std::vector<PurePythonKey> PureKeys(const Pep427Wheel& wheel) {
  std::vector<PurePythonKey> keys;
  // "py2.py3-none-any" yields the keys ("py2", "none") and ("py3", "none"); a wheel for a specific
  // platform yields none and cannot match as pure Python.
  if (wheel.PlatformTags.size() != 1 || wheel.PlatformTags[0] != "any") return keys;
  for (std::string& component : gotext::Split(wheel.PythonTag, ".")) {
    keys.push_back(PurePythonKey{std::move(component), wheel.ABITag});
  }
  return keys;
}

bool HasDigest(const PyFile& file) { return !StripHashAlgorithm(file.Hash).empty(); }

// The vector is held by reference, so it must outlive the index and keep its order. For a repeated
// file name the last position wins in by_name_, while emplace keeps the first in by_wheel_name_.
GivenFileIndex::GivenFileIndex(const std::vector<PyFile>& files) : files_(files) {
  for (size_t i = 0; i < files.size(); ++i) {
    int file = static_cast<int>(i);
    by_name_[files[i].Filename] = file;
    auto wheel = ParseWheelFilename(files[i].Filename);
    if (!wheel) continue;
    by_wheel_name_.emplace(normalName(*wheel), file);
    if (auto key = ManylinuxKey(*wheel)) {
      auto it = by_manylinux_.find(key->first);
      if (it == by_manylinux_.end()) {
        by_manylinux_.emplace(key->first, std::make_pair(file, key->second));
      } else if (key->second < it->second.second) {
        it->second = {file, key->second};
      }
    }
    std::vector<PurePythonKey> pure = PureKeys(*wheel);
    for (const PurePythonKey& key : pure) {
      auto it = by_pure_.find(key);
      if (it == by_pure_.end()) {
        by_pure_.emplace(key, std::make_pair(file, pure.size()));
      } else if (pure.size() > it->second.second) {
        // The wheel covering more Python tags wins: for ("py3", "none"), "py2.py3" with 2 keys
        // displaces "py3" with 1.
        it->second = {file, pure.size()};
      }
    }
  }
}

int GivenFileIndex::ByName(std::string_view filename) const {
  auto it = by_name_.find(filename);
  return it == by_name_.end() ? -1 : it->second;
}

// Strict keys are tried first so that a loose one cannot divert an entry from its exact file. The
// manylinux and pure-Python keys hold no version, so the given files must already be those of the
// entry's version.
int GivenFileIndex::MatchWheel(std::string_view entry_filename) const {
  if (int f = ByName(entry_filename); f >= 0) return f;
  auto wheel = ParseWheelFilename(entry_filename);
  if (!wheel) return -1;
  if (auto it = by_wheel_name_.find(normalName(*wheel)); it != by_wheel_name_.end()) return it->second;
  if (auto key = ManylinuxKey(*wheel)) {
    auto it = by_manylinux_.find(key->first);
    if (it != by_manylinux_.end()) return it->second.first;
  }
  for (const PurePythonKey& key : PureKeys(*wheel)) {
    auto it = by_pure_.find(key);
    if (it != by_pure_.end()) return it->second.first;
  }
  return -1;
}

int GivenFileIndex::MatchSdist(std::string_view entry_filename, std::string_view normalizedName,
                               std::string_view version) const {
  if (int f = ByName(entry_filename); f >= 0) return f;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (SameSourceArchive(entry_filename, files_[i].Filename, normalizedName, version)) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> FilesLeftElsewhere(const PyPackage& rewritten, const std::vector<PyFile>& given) {
  std::set<std::string_view> served;
  for (const PyFile& g : given)
    if (HasDigest(g)) served.insert(g.Hash);
  const std::string name = NormalizePyPIName(rewritten.Name);
  auto atIndex = [&served](const PyFile& f) { return served.count(f.Hash) > 0; };
  std::vector<std::string> out;
  for (const PyFile& f : rewritten.Files) {
    if (f.Filename.empty() || atIndex(f)) continue;
    const bool beside = std::any_of(rewritten.Files.begin(), rewritten.Files.end(), [&](const PyFile& other) {
      return atIndex(other) && SameDistributionFile(other.Filename, f.Filename, name, rewritten.Version);
    });
    if (!beside) out.push_back(f.Filename);
  }
  return out;
}

std::vector<WheelGroup> ChooseKeptWheels(const std::vector<WheelCandidate>& candidates,
                                         const std::vector<PyFile>& files) {
  std::vector<WheelGroup> groups;
  std::vector<std::string> kept_upload;  // upload time of each group's kept entry
  // One file is one name, URL and hash: two names of the same bytes are
  // two wheels (a lockfile may list both).
  std::map<std::tuple<std::string, std::string, std::string>, size_t> group_of;
  for (const WheelCandidate& c : candidates) {
    const PyFile& f = files[static_cast<size_t>(c.File)];
    // groups.size() is the position a new group is about to get, which keeps the map, groups and
    // kept_upload in step. The key is the file's values, not c.File, so a file given twice forms
    // one group.
    auto [it, fresh] = group_of.try_emplace({f.Filename, f.URL, f.Hash}, groups.size());
    if (fresh) {
      groups.push_back(WheelGroup{c.File, c.Entry, {}});
      kept_upload.push_back(c.UploadTime);
      continue;
    }
    WheelGroup& g = groups[it->second];
    std::string& kept = kept_upload[it->second];
    // Times are compared as strings, which follows time order only while they share one format.
    // For entries 0, 1 and 2 with an empty, a later and an earlier time, Kept goes from 0 to 1 to
    // 2 and Superseded ends as 0, 1.
    bool earlier = c.UploadTime != kept &&
                   ((kept.empty() && !c.UploadTime.empty()) ||
                    (!kept.empty() && !c.UploadTime.empty() && c.UploadTime < kept));
    if (earlier) {
      g.Superseded.push_back(g.Kept);
      g.Kept = c.Entry;
      kept = c.UploadTime;
    } else {
      g.Superseded.push_back(c.Entry);
    }
  }
  return groups;
}

}  // namespace zolva::pylockfile
