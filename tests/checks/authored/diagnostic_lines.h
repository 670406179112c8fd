// The refusals of a parse as `checks validate` prints them, and the default
// environment most of the tests parse beside the file they are about.
#pragma once

#include <string>
#include <vector>

#include "checks/authored/authored.h"

namespace zolva::authored {

inline constexpr char kDefaultEnvPath[] = ".zolvane/ci/env/default.yaml";
// The least default environment a parse accepts.
inline constexpr char kDefaultEnv[] = "version: 1\nenvironment: {}\n";

inline std::vector<std::string> lines(const Result& r) {
  std::vector<std::string> out;
  for (const auto& d : r.Diagnostics) out.push_back(d.String());
  return out;
}

// A refusal at <file>:<line>:<col>, as printed.
inline std::string diagnosticAt(const std::string& file, int line, int col, const std::string& msg) {
  return file + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + msg;
}
// A refusal in the default environment.
inline std::string at(int line, int col, const std::string& msg) {
  return diagnosticAt(kDefaultEnvPath, line, col, msg);
}

}  // namespace zolva::authored
