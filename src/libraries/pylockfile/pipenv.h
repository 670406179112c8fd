// Pipenv's Pipfile.lock (JSON): the "hashes" arrays of the "default" and
// "develop" sections are the only bytes rewritten.
#pragma once

#include <utility>

#include "libraries/pylockfile/model.h"
#include "libraries/pylockfile/name_index.h"

namespace zolva::pylockfile {

class PipenvHandler : public Handler {
 public:
  std::string Format() const override { return "pipenv"; }
  Result<std::string> Marshal() override;
  std::vector<PyPackage> Packages() const override;
  Status Parse(std::string_view data) override;
  bool UpdateHashes(std::string_view name, std::string_view version, const std::vector<PyFile>& files,
                    bool replace) override;

 private:
  // Where an entry's "hashes" array stands in the file: [At, End), both
  // zero when it has none or its place is unknown.
  struct Span {
    size_t At = 0, End = 0;
  };
  struct Entry {
    std::string Name;  // as written
    std::vector<std::string> Hashes;
    std::string Version;
    PySource Source;
    Span HashesAt;
  };
  struct Section {
    std::string Name;
    std::vector<Entry> Entries;  // file order
  };
  struct Update {
    std::string Name, Version, Section;
    std::vector<std::string> OldHashes, NewHashes;
    Span HashesAt;
  };
  Status readSections();
  // The entries of the sections one after another: their positions in the index.
  size_t entryCount() const;
  std::pair<Section*, Entry*> entryAt(size_t position);

  std::string data_;
  std::vector<Section> sections_;
  NameIndex byName_;
  std::vector<Update> updates_;
};

}  // namespace zolva::pylockfile
