// The environment document a session runs, found on the laptop: the
// folder's own (.zolvane/develop.yaml resolved, else .zolvane/ci.yaml), a
// file named with --env, and the built-in default with added packages.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

// Declared only: the session is read in envdoc.cc.
namespace zolvane::sandbox::runtime::session::v1 {
class Session;
}  // namespace zolvane::sandbox::runtime::session::v1

namespace zolva::develop {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

inline constexpr size_t kMaxDocumentBytes = 262144;
inline constexpr char kDevelopDocument[] = ".zolvane/develop.yaml";
inline constexpr char kChecksDocument[] = ".zolvane/ci.yaml";

// The folder's document: its bytes and the relative name of the file used;
// both empty when the folder (or the document) does not exist.
struct DirectoryConfig {
  std::string Document;
  std::string Path;
};
Result<DirectoryConfig> ReadDirectoryConfig(const std::string& dir, const std::string& job);
// The relative name of the document the folder would give, or empty.
std::string DirectoryConfigPath(const std::string& dir, const std::string& job);

// A document file the user named (not confined to any folder).
Result<std::string> readDocument(const std::string& path, const std::string& label);

// The folder of a directory session now gives another document than the
// session was created with: its full path and true.
std::pair<std::string, bool> ConfigChanged(const sv1::Session& session);

// What --env asked for: "", "default", "generate" or "path".
using EnvChoice = std::string;
Result<EnvChoice> ParseEnvChoice(const std::string& text);
// The document path --env names, or empty.
std::string ResolveConfigPath(const std::string& text);

}  // namespace zolva::develop

namespace zolva::detect {

// The built-in document, with the given packages added at the end of its
// package list (each at most once); every other byte stays as it is.
Result<std::string> DefaultDocumentWith(const std::vector<std::string>& packages);

// The built-in document's text.
const std::string& DefaultDocument();

}  // namespace zolva::detect
