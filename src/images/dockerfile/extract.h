// The base images of a project's Dockerfiles: which files are Dockerfiles,
// and per file every stage's base after build-argument expansion, with the
// lines it came from, its column and how the stage uses it. Expansion is
// bounded so a hostile file cannot make it explode.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "images/dockerfile/ref.h"
#include "images/tree/tree.h"

namespace zolva::dockerfile {

inline constexpr size_t kReferenceLimit = 1024;      // a FROM's expansion
inline constexpr size_t kDefaultLimit = 65536;       // an ARG default's expansion
inline constexpr size_t kArgTableLimit = 1048576;    // all stored defaults together
inline constexpr int kProvenanceStepLimit = 100000;  // per file

bool IsDockerfile(std::string_view path);

// Every regular file below the root that IsDockerfile accepts, in walk
// order; .git, vendor, testdata, .terraform and node_modules are not
// entered. On an error the paths found so far come with it.
struct WalkResult {
  std::vector<std::string> Paths;
  Error Err;
};
WalkResult Walk(const images::tree::Tree& tree);

// Calls `visit` with each stage's reference in stage order; false ends the
// visit without error.
Status Visit(const std::string& path, std::string_view content, const std::function<bool(const Ref&)>& visit);
// Every reference of one file; on an error none.
Result<std::vector<Ref>> Extract(const std::string& path, std::string_view content);

}  // namespace zolva::dockerfile
