// pip-tools requirements.txt: "name==version" requirements followed by
// "--hash=" continuation lines. Only the hash block is ever rewritten.
#pragma once

#include "libraries/pylockfile/model.h"
#include "libraries/pylockfile/name_index.h"

namespace zolva::pylockfile {

class PipToolsHandler : public Handler {
 public:
  std::string Format() const override { return "pip-tools"; }
  Result<std::string> Marshal() override;
  std::vector<PyPackage> Packages() const override;
  Status Parse(std::string_view data) override;
  bool UpdateHashes(std::string_view name, std::string_view version, const std::vector<PyFile>& files,
                    bool replace) override;

 private:
  struct Entry {
    std::string Name, Version;
    std::vector<std::string> Hashes;
  };
  struct Update {
    std::string Name, Version;
    std::vector<std::string> OldHashes, NewHashes;
  };
  std::string data_;
  std::vector<Entry> entries_;
  NameIndex byName_;
  std::vector<Update> updates_;
};

}  // namespace zolva::pylockfile
