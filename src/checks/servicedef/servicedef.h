// A service started beside every check of an environment: its definition
// (in .zolvane/ci/services/<name>/<name>.yaml or inline in `services:`),
// the inputs a referencing environment binds, and the resolved record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "base/tree_fs.h"

namespace zolva::servicedef {

// A definition document (a file, or one re-written `services:` entry) is
// refused past this many bytes.
inline constexpr size_t kMaxDocumentBytes = 65536;
inline constexpr std::string_view kTooLarge = "service definition exceeds 64 KiB";

struct Input {
  std::string Type;  // "string", "boolean" or "integer"
  std::optional<std::string> Default;
  bool Required = false;
  std::string Env;  // the service variable receiving the value

  Status validateValue(std::string_view value) const;
};

struct Config {
  std::string Name;
  std::vector<std::string> Cmd;
  std::string Timeout;  // as written; empty is 60 seconds
  std::map<std::string, std::string> Vars;
  std::string Workdir;

  Status Validate() const;
  Result<Duration> ReadinessTimeout() const;
};

struct Definition {
  int64_t Version = 0;
  std::string Name;
  std::vector<std::string> Packages;
  std::vector<std::string> Cmd;
  std::string Timeout;
  std::map<std::string, std::string> Vars, Exports;
  std::map<std::string, Input> Inputs;

  Status Validate() const;
  // Binds `with` into the inputs' variables; `name` overrides the definition's.
  Result<Config> Resolve(const std::string& name, const std::map<std::string, std::string>& with) const;
};

// One entry of an environment's `services:`: exactly one of Uses and Inline.
struct Reference {
  std::string Name, Uses;
  std::map<std::string, std::string> With;
  std::optional<Definition> Inline;
};

// A definition file's document, decoded strictly and validated.
Result<Definition> Decode(std::string_view text);
// One entry's text: a directory name, a `uses` mapping or an inline definition.
Result<Reference> DecodeReference(std::string_view text);
// A definition file of the tree at `path`, refused when any element of the
// path is a link or the file passes the size bound.
Result<std::string> ReadFile(files::TreeFS& fs, const std::string& path);

bool ValidName(std::string_view name);
bool ValidVarName(std::string_view name);

}  // namespace zolva::servicedef
