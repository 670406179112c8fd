// pylock.toml (PEP 751). Two layouts are read and rewritten: the one tools
// write ("sdist" table, "wheels" arrays inline or as [[packages.wheels]]
// blocks, "name" for the file name, date-time upload times) and the older
// [[packages.sdists]] / "filename" layout. Matched entries take the registry
// file's hash, URL, name and size; superseded wheels are removed; registry
// files that matched nothing are added (inside the array when the package's
// wheels or sdists are an inline array). Entries that share one file name
// (one per accepted hash) take the registry files of that name one to one
// and are never removed, wheels and source distributions alike.
#pragma once

#include "libraries/pylockfile/model.h"
#include "libraries/pylockfile/name_index.h"
#include "libraries/pylockfile/splice.h"
#include "libraries/pylockfile/text.h"

namespace zolva::pylockfile {

class PylockHandler : public Handler, public ReplaceOnlyHandler {
 public:
  std::string Format() const override { return "pylock"; }
  Result<std::string> Marshal() override;
  std::vector<PyPackage> Packages() const override;
  Status Parse(std::string_view data) override;
  // `replace` is not read: entries are always replaced.
  bool UpdateHashes(std::string_view name, std::string_view version, const std::vector<PyFile>& files,
                    bool replace) override;
  bool ReplaceOnly() const override { return true; }

 private:
  struct Artifact {
    std::string Filename, URL, Hash, UploadTime;  // Hash: "sha256:" + digest, or empty
    int64_t Size = 0;
    bool HasSize = false;
    size_t FilenameAt = kNoPos, URLAt = kNoPos, DigestAt = kNoPos, SizeAt = kNoPos, At = kNoPos;
    bool Inline = false;
    bool Cleared = false;
  };
  struct Package {
    std::string Name, Version;
    size_t NameAt = kNoPos, VersionAt = kNoPos;
    bool SingleSdist = false, WheelsInline = false, SdistsInline = false;
    size_t WheelsAt = kNoPos, SdistsAt = kNoPos;
    std::vector<Artifact> Wheels, Sdists;
    PySource Source;
  };
  struct Update {
    size_t Package;
    std::string OldHash, NewHash, OldURL, NewURL, OldFilename, NewFilename;
    int64_t NewSize;
    Artifact Where;
  };
  struct Addition {
    size_t Package;
    std::string Filename, Hash, URL;
    bool IsSdist;
  };
  struct Removal {
    size_t Package;
    std::string OldURL, OldHash;
    Artifact Where;
  };
  void recordUpdate(size_t package, Artifact& entry, const PyFile& file, bool rename);
  std::string additionText(const Addition& a, bool inline_entry) const;
  // The splices of one update, or why it cannot be written.
  std::string updateSplices(const Update& u, size_t edit, SpliceSet& splices) const;
  // Adds the entry inside the inline array whose '[' is at `open`.
  bool insertInline(size_t open, const Addition& a, size_t edit, SpliceSet& splices) const;

  std::string data_;
  bool filename_layout_ = false;
  std::vector<Package> packages_;
  NameIndex byName_;
  std::vector<Update> updates_;
  std::vector<Addition> additions_;
  std::vector<Removal> removals_;
};

}  // namespace zolva::pylockfile
