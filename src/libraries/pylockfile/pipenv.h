// Pipenv's Pipfile.lock (JSON): the "hashes" arrays of the "default" and
// "develop" sections are the only bytes rewritten.
#pragma once

#include <cstdint>
#include <map>

#include "libraries/pylockfile/model.h"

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
    std::string Name;        // as written
    std::string Normalized;  // NormalizePyPIName(Name)
    std::vector<std::string> Hashes;
    std::string Index, Markers, Version;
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
  struct EntryRef {
    uint32_t section, entry;
  };
  Entry& entry(const EntryRef& ref) { return sections_[ref.section].Entries[ref.entry]; }
  // Orders references by their entries' normalised names, for a search by name.
  struct ByName {
    PipenvHandler* handler;
    bool operator()(const EntryRef& ref, const std::string& name) const { return handler->entry(ref).Normalized < name; }
    bool operator()(const std::string& name, const EntryRef& ref) const { return name < handler->entry(ref).Normalized; }
  };
  void indexByName();

  std::string data_;
  std::vector<Section> sections_;
  std::vector<EntryRef> byName_;  // every entry, by normalised name
  std::vector<Update> updates_;
};

}  // namespace zolva::pylockfile
