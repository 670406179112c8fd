// pip-tools requirements.txt: "name==version" requirements followed by
// "--hash=" continuation lines. Only the hash block is ever rewritten.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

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
    // Where the requirement stands: its first line's first byte, the end
    // of that line's text and of its last continuation line's (before a
    // line's CR LF or LF), and whether its lines end in CR LF.
    size_t At = 0, LineEnd = 0, End = 0;
    bool CRLF = false;
    std::string_view LineBreak() const { return CRLF ? "\r\n" : "\n"; }
  };
  struct Update {
    size_t Entry;
    std::vector<std::string> OldHashes, NewHashes;
  };
  std::optional<std::pair<size_t, size_t>> blockPlace(const Entry& e, const std::vector<std::string>& held) const;

  std::string data_;
  std::vector<Entry> entries_;
  NameIndex byName_;
  std::vector<Update> updates_;
};

}  // namespace zolva::pylockfile
