// The common model of the Python lockfile codecs: one list of packages with
// their distribution files, and the codec interface every format implements.
// Writers splice: Marshal changes only the bytes of edited values in a copy
// of what Parse read.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::pylockfile {

// One distribution file (wheel or source archive) of a package.
struct PyFile {
  std::string Filename;
  std::string Hash;         // "sha256:" and the lower-case hex digest
  std::string URL;          // download URL, without fragment
  int64_t Size = 0;         // bytes; 0 means unknown
  std::string RegistryURL;  // index that listed the file; empty when read from a lockfile
};

// Where the lockfile says a package comes from.
struct PySource {
  enum class Kind {
    kDefaultIndex,  // no source recorded: the lockfile's default index
    kIndex,         // a package index, `Location` its URL (or its name when unknown)
    kVCS,           // a git (or other VCS) checkout
    kPath,          // a local file or folder
    kURL,           // one archive at a direct URL
  };
  Kind kind = Kind::kDefaultIndex;
  std::string Location;

  // The keys and source types that name a VCS requirement.
  static constexpr std::string_view kVCSKeys[] = {"git", "hg", "svn", "bzr"};
  // Whether a location is an http or https URL rather than a local path.
  static bool IsWebURL(std::string_view location);
};

struct PyPackage {
  std::string Name;     // as written in the lockfile
  std::string Version;  // as written (Pipenv's leading "==" removed)
  std::vector<PyFile> Files;
  PySource Source;
  // False when the lockfile keeps the entry's files where the codec does
  // not read them (Poetry's older [metadata.files]): Files then says
  // nothing of the hashes it holds.
  bool FilesListed = true;
};

// The indexes whose files the hash updater may give a package. A VCS, path
// or direct-URL requirement, or one from another index, may be a different
// project under an index's name: it is never given the index's hashes.
class IndexSources {
 public:
  // PyPI, under each of its addresses.
  IndexSources();
  // Adds the host (and port) of an index URL the run asks.
  void AllowIndex(std::string_view indexURL);
  // Adds the index host more of these packages name than any other source,
  // the default index included.
  void AllowLeadingIndex(const std::vector<PyPackage>& packages);
  // Why a package from `source` may not take an index's files; empty when it may.
  std::string Refusal(const PySource& source) const;
  bool Allows(const PySource& source) const { return Refusal(source).empty(); }

 private:
  std::set<std::string> hosts_;  // lower-case host[:port]
};

// An edit that Marshal could not place, so the caller can say that a package
// was not updated instead of claiming it was.
struct SkippedEdit {
  std::string Package;
  std::string Version;
  std::string Reason;
};

// What the last Marshal did with the recorded edits.
struct MarshalReport {
  size_t Recorded = 0;
  size_t Applied = 0;
  std::vector<SkippedEdit> Skipped;
  // The packages (name and version as written) at least one placed edit changed.
  std::set<std::pair<std::string, std::string>> AppliedTo;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // "pip-tools", "pipenv", "poetry", "pdm", "uv" or "pylock".
  virtual std::string Format() const = 0;
  // The text with every recorded edit applied; an exact copy when nothing was
  // recorded. Fills Report().
  virtual Result<std::string> Marshal() = 0;
  virtual std::vector<PyPackage> Packages() const = 0;
  // Reads the whole lockfile; resets records and edits.
  virtual Status Parse(std::string_view data) = 0;
  // Makes every package matching name (normalised) and version carry the
  // files; records the text edits. True when an edit was recorded.
  virtual bool UpdateHashes(std::string_view name, std::string_view version,
                            const std::vector<PyFile>& files, bool replace) = 0;
  // How many of the recorded edits the last Marshal placed.
  const MarshalReport& Report() const { return report_; }
  // The indexes UpdateHashes acts for: a package from anywhere else never
  // matches it. Parse sets the lockfile's own.
  IndexSources& Sources() { return sources_; }
  const IndexSources& Sources() const { return sources_; }

 protected:
  // PyPI and the index this lockfile's packages come from.
  void resetSources() {
    sources_ = IndexSources();
    sources_.AllowLeadingIndex(Packages());
  }

  MarshalReport report_;

 private:
  IndexSources sources_;
};

// A fresh, empty handler of the format `Format()` names.
Result<std::unique_ptr<Handler>> NewHandler(std::string_view format);

// Reads `rewritten` with a fresh handler of `before`'s format: it must parse,
// hold the same packages in the same order, and every package not in
// `edited` (normalised name and version) must keep its files and source.
// The packages as read back, in that order.
Result<std::vector<PyPackage>> ReadsBack(const Handler& before, std::string_view rewritten,
                                         const std::set<std::pair<std::string, std::string>>& edited);

// Codecs that only ever replace (PDM, uv, pylock.toml); query with
// dynamic_cast.
class ReplaceOnlyHandler {
 public:
  virtual ~ReplaceOnlyHandler() = default;
  virtual bool ReplaceOnly() const = 0;
};

// A new, empty handler chosen by the last element of path, else by content.
Result<std::unique_ptr<Handler>> DetectFormat(std::string_view path, std::string_view data);

// The last element of `path` is a name DetectFormat reads by name alone.
bool IsLockfileName(std::string_view path);

// The first Python lockfile in dir (dir joined with the file name).
Result<std::string> DetectLockfile(const std::string& dir);

// PEP 503 normalisation: lower case, runs of "-", "_", "." become one "-".
std::string NormalizePyPIName(std::string_view name);

bool ValidPyPIPackageName(std::string_view name);

}  // namespace zolva::pylockfile
