// Which existing wheel entry of a lockfile each registry wheel takes the
// place of. Registry wheels come from another build, so names may differ in
// the spelling of the project's name, the glibc level, build tag or local
// version: wheels are matched by exact name, else by their normal form (any
// platform), else by (python, abi, manylinux arch), else by pure-Python tags.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "libraries/pylockfile/model.h"

namespace zolva::pylockfile {

// The parts of a wheel file name (PEP 427).
struct Pep427Wheel {
  std::string Distribution, Version, BuildTag, PythonTag, ABITag;
  std::vector<std::string> PlatformTags;
};

std::optional<Pep427Wheel> ParseWheelFilename(std::string_view filename);

// The wheel's name in its normal form: the project's name and the version
// normalised, the tags in lower case ("MarkupSafe-3.0.2-cp312-cp312-win_amd64.whl"
// and "markupsafe-3.0.2-cp312-cp312-win_amd64.whl" are one file); none when
// the name is no wheel's.
std::optional<std::string> NormalWheelName(std::string_view filename);

// Both names are the same file of one version of one package: equal, the
// source archive of one format under either spelling, or one wheel in its
// normal form.
bool SameDistributionFile(std::string_view a, std::string_view b, std::string_view normalizedName,
                          std::string_view version);

// The wheel is a local build of the version: a wheel of the package whose
// version is `version` with a local label ("1.0+zvr.1" for "1.0"), as an
// index of rebuilds names them, `version` carrying none. Such a wheel takes
// the place of the version's own through its tags; PEP 440's "==1.0" takes it.
bool IsLocalBuildWheel(std::string_view filename, std::string_view normalizedName, std::string_view version);

struct ManylinuxTag {
  std::string Arch;
  int Level = 0;  // glibc major * 1000 + minor
};

// Accepts manylinux1_, manylinux2010_, manylinux2014_ and manylinux_X_Y_ tags.
std::optional<ManylinuxTag> ManylinuxArch(std::string_view platform_tag);

struct WheelManylinuxKey {
  std::string Python, ABI, Arch;
  auto operator<=>(const WheelManylinuxKey&) const = default;
};

struct PurePythonKey {
  std::string PythonComponent, ABI;
  auto operator<=>(const PurePythonKey&) const = default;
};

// The key of the lowest-level manylinux tag of the wheel (first on ties).
std::optional<std::pair<WheelManylinuxKey, int>> ManylinuxKey(const Pep427Wheel& wheel);
// One key per Python-tag component, only for wheels tagged exactly "any".
std::vector<PurePythonKey> PureKeys(const Pep427Wheel& wheel);

// The registry files of one package, indexed for matching. Values are
// positions in the vector given to the constructor (kept by reference).
class GivenFileIndex {
 public:
  explicit GivenFileIndex(const std::vector<PyFile>& files);
  // The file an existing wheel entry of that name takes, or -1.
  int MatchWheel(std::string_view entry_filename) const;
  // The file an existing source archive of the package's version takes:
  // the one of its name, else the archive of its format under the name's
  // other spelling (an index may serve "a_b-1.0.tar.gz" for "a-b-1.0.tar.gz"), or -1.
  int MatchSdist(std::string_view entry_filename, std::string_view normalizedName, std::string_view version) const;
  int ByName(std::string_view filename) const;

 private:
  const std::vector<PyFile>& files_;
  std::map<std::string, int, std::less<>> by_name_;
  std::map<std::string, int, std::less<>> by_wheel_name_;          // NormalWheelName; the first file
  std::map<WheelManylinuxKey, std::pair<int, int>> by_manylinux_;  // file, level
  std::map<PurePythonKey, std::pair<int, size_t>> by_pure_;        // file, key count
};

// The names of the package's files, as a rewrite left them, that stay on
// their own index: a file that holds none of the given files' bytes, and
// beside which no file of its name does (an append adds the index's file
// beside its own); in the package's order. Files the lockfile names not (a
// hash alone) are not counted.
std::vector<std::string> FilesLeftElsewhere(const PyPackage& rewritten, const std::vector<PyFile>& given);

struct WheelCandidate {
  size_t Entry = 0;  // position in the package's wheel list
  int File = -1;     // matched given file
  std::string UploadTime;
};

// One registry file and the entries that matched it: the kept one takes the
// file's values, the superseded ones are removed.
struct WheelGroup {
  int File = -1;
  size_t Kept = 0;
  std::vector<size_t> Superseded;
};

// A given file carries a digest: one without has nothing for a writer to
// record (an empty hash would read as one). Such files still match their
// entries, so that they take no other file's place.
bool HasDigest(const PyFile& file);

// Which matched entries take their given file's values. A package some
// entry of which takes a file of other bytes (or that `moves` already, by
// an added file) moves to the index: its entries of the same bytes follow at
// the index's URLs, so that none is left on the other index. An entry that
// names no URL has none to move. Entry has `Hash` and `URL`.
template <class Entry>
std::vector<bool> EntriesTakingIndexFiles(const std::vector<std::pair<Entry*, const PyFile*>>& matched,
                                          bool moves = false) {
  for (const auto& [entry, file] : matched) moves = moves || entry->Hash != file->Hash;
  std::vector<bool> out;
  out.reserve(matched.size());
  for (const auto& [entry, file] : matched) {
    const bool elsewhere = !entry->URL.empty() && !file->URL.empty() && entry->URL != file->URL;
    out.push_back(entry->Hash != file->Hash || (moves && elsewhere));
  }
  return out;
}

// Groups candidates (in entry order) by the matched file's name, URL and
// hash and keeps the earliest upload in each group (an entry without upload
// time loses; ties keep the earlier entry).
std::vector<WheelGroup> ChooseKeptWheels(const std::vector<WheelCandidate>& candidates,
                                         const std::vector<PyFile>& files);

}  // namespace zolva::pylockfile
