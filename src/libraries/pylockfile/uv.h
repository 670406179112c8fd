// uv.lock: per package an inline "sdist" table and a "wheels" array of inline
// tables. An update points the package at the registry's files: hashes, URLs,
// sizes and the "source" registry are rewritten, superseded wheel lines are
// removed. Registry wheels that match no entry are not added.
#pragma once

#include "libraries/pylockfile/model.h"
#include "libraries/pylockfile/name_index.h"
#include "libraries/pylockfile/text.h"

namespace zolva::pylockfile {

class UvHandler : public Handler, public ReplaceOnlyHandler {
 public:
  std::string Format() const override { return "uv"; }
  Result<std::string> Marshal() override;
  std::vector<PyPackage> Packages() const override;
  Status Parse(std::string_view data) override;
  // `replace` is not read: uv entries are always replaced.
  bool UpdateHashes(std::string_view name, std::string_view version, const std::vector<PyFile>& files,
                    bool replace) override;
  bool ReplaceOnly() const override { return true; }

 private:
  struct Artifact {
    std::string URL, Hash, UploadTime;
    int64_t Size = 0;
    bool HasSize = false;
    size_t URLAt = kNoPos, HashAt = kNoPos, SizeAt = kNoPos, At = kNoPos;  // token starts in the text ('{' for At)
    bool Inline = false;
    bool Cleared = false;
  };
  // Where an entry's values start in the text as read.
  struct Spot {
    size_t URLAt, HashAt, SizeAt, At;
    bool HasSize, Inline;
  };
  static Spot spotOf(const Artifact& a) { return Spot{a.URLAt, a.HashAt, a.SizeAt, a.At, a.HasSize, a.Inline}; }
  struct Package {
    std::string Name, Version, Registry;
    PySource Source;
    size_t RegistryAt = kNoPos;
    bool HasSdist = false;
    Artifact Sdist;
    std::vector<Artifact> Wheels;
  };
  struct Update {
    size_t Package;
    std::string OldHash, NewHash, OldURL, NewURL;
    int64_t OldSize, NewSize;
    std::string RegistryURL;
    Spot Where;
  };
  struct Removal {
    size_t Package;
    std::string OldURL, OldHash;
    Spot Where;
  };
  void recordUpdate(size_t package, Artifact& entry, const PyFile& file);

  std::string data_;
  std::vector<Package> packages_;
  NameIndex byName_;
  std::vector<Update> updates_;
  std::vector<Removal> removals_;
};

}  // namespace zolva::pylockfile
