// Image references outside Dockerfiles. Structured files (YAML and JSON:
// Kubernetes manifests, Compose files, Helm values, any document naming
// an image under the key `image`) are read as YAML streams, building only
// the nodes that say an image or a chart's default; text files
// (shell scripts, Makefiles, Terraform) line by line where something says
// the line is about an image.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "images/dockerfile/ref.h"
#include "images/imageref/refs.h"
#include "images/tree/tree.h"

namespace zolva::imageref {

using dockerfile::Ref;

inline constexpr size_t kMaxReferenceBytes = 1024;
inline constexpr size_t kMaxSharedSourceLines = 256;
inline constexpr size_t kMaxTextLineBytes = 1048576;

struct WalkResult {
  std::vector<std::string> Structured;
  std::vector<std::string> Text;
  Error Err;  // the walk's error; the lists hold what was found before it
};
// The structured and text files below the root (Dockerfiles and chart
// templates left out).
WalkResult Walk(const images::tree::Tree& tree);

// The appVersion of the chart whose Chart.yaml lies beside `path`, or "".
std::string AppVersion(const images::tree::Tree& tree, const std::string& path);
// The appVersion of a Chart.yaml's content, or "" on any failure.
std::string ChartAppVersion(std::string_view content);
struct ChartVersion {
  std::string Version;
  std::vector<int> Lines;  // where it was written, merge keys included
};
Result<ChartVersion> ParseChartAppVersion(std::string_view content);

// References found, and the error that ended the reading (references
// found before it stay).
struct Extracted {
  RefList Refs;
  Error Err;
};
// How a structured file is read: streaming, or as a whole tree (which
// holds every node at once: a check of the streaming read).
enum class StructuredRead { kStreaming, kTree };
// The references of a structured file, those of its documents before a
// decoding error included.
Extracted ExtractStructured(const std::string& path, std::string_view content, const std::string& appVersion,
                            StructuredRead read = StructuredRead::kStreaming);

Extracted ExtractText(const std::string& path, std::string_view content);
// A false answer of `visit` ends the visit without error.
Status VisitText(const std::string& path, std::string_view content, const std::function<bool(const Ref&)>& visit);

// A line break that YAML counts but "\n" splitting does not.
bool HasNonLFYAMLLineBreak(std::string_view content);

// The text when it is an image reference (no URI scheme; registry and tag
// optional), else nothing.
std::optional<std::string> Validate(std::string_view text);

}  // namespace zolva::imageref
