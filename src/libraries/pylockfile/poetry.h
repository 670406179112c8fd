// poetry.lock and pdm.lock: [[package]] tables with a "files" array of
// {file|url, hash} inline tables. Edits replace a hash value or add a line to
// the package's own files array, nothing else.
#pragma once

#include "libraries/pylockfile/model.h"
#include "libraries/pylockfile/name_index.h"
#include "libraries/pylockfile/text.h"

namespace zolva::pylockfile {

class PoetryHandler : public Handler {
 public:
  std::string Format() const override { return "poetry"; }
  Result<std::string> Marshal() override;
  std::vector<PyPackage> Packages() const override;
  Status Parse(std::string_view data) override;
  bool UpdateHashes(std::string_view name, std::string_view version, const std::vector<PyFile>& files,
                    bool replace) override;

 protected:
  Status parseAs(std::string_view data, std::string_view kind);

 private:
  struct File {
    std::string Name;  // "file", else the last element of "url"
    std::string Hash, URL;   // URL empty when the entry names none
    size_t HashAt = kNoPos;  // opening quote of the hash in the text; kNoPos for added files
    size_t URLAt = kNoPos;   // opening quote of the "url" value; kNoPos for added files
    bool Added = false;   // added in this session, not yet in the text
    size_t Addition = 0;  // index of the recorded addition for added files
  };
  struct Package {
    std::string Name, Version;
    bool HasFiles = false;
    size_t FilesAt = kNoPos;  // '[' of a "files = [" array; kNoPos for [[package.files]] tables
    bool URLKeys = false;    // entries name their file by "url" (PDM static URLs)
    std::vector<File> Files;
    PySource Source;
  };
  struct Update {
    size_t Package;
    bool Add;  // an added file, else a hash replacement
    std::string OldHash, NewHash;
    size_t HashAt;
    std::string FileName, FileURL;
    // A replacement in an entry named by "url": the URL moves with the hash.
    std::string OldURL;
    size_t URLAt = kNoPos;
  };
  // Pairs each given file with at most one listed entry of the package, and
  // each entry with at most one file: the entry of its exact name first,
  // then one under the name's other spelling (a source archive as older
  // tools wrote it, a wheel in its normal form); of several, the one that
  // holds its bytes. The entry of each file, or -1.
  static std::vector<int> pairFiles(const Package& pkg, std::string_view want, std::string_view version,
                                    const std::vector<PyFile>& files);
  bool updatePackage(size_t index, std::string_view want, std::string_view version, const std::vector<PyFile>& files,
                     bool replace);
  // Records that the listed entry takes the given file's hash (and URL).
  void recordReplacement(size_t package, File& entry, const PyFile& given);
  std::string data_;
  std::vector<Package> packages_;
  NameIndex byName_;
  std::vector<Update> updates_;
};

class PdmHandler : public PoetryHandler, public ReplaceOnlyHandler {
 public:
  std::string Format() const override { return "pdm"; }
  Status Parse(std::string_view data) override { return parseAs(data, "pdm.lock"); }
  bool ReplaceOnly() const override { return true; }
};

}  // namespace zolva::pylockfile
