// The temporary folder an image or package is unpacked into: made in the
// system's temporary folder under a "zolva-libraries-" name, the engine's
// extraction root while it lives (the SBOM database is looked for below
// it), and removed after the previous root is restored.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::analyzer {

class Analyzer;

// TMPDIR, else /tmp.
std::string systemTempDir();

class ScopedExtractionRoot {
 public:
  // "failed to create temp directory: ..." when the folder cannot be made.
  static zolva::Result<std::unique_ptr<ScopedExtractionRoot>> Make(Analyzer& a, std::string_view prefix);
  ~ScopedExtractionRoot();
  ScopedExtractionRoot(const ScopedExtractionRoot&) = delete;
  ScopedExtractionRoot& operator=(const ScopedExtractionRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  ScopedExtractionRoot(Analyzer& a, std::string path, std::string previous)
      : a_(a), path_(std::move(path)), previous_(std::move(previous)) {}
  Analyzer& a_;
  std::string path_, previous_;
};

}  // namespace zolva::analyzer
