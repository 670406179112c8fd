#include "libraries/verify/extraction_root.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "libraries/verify/analyzer.h"

namespace zolva::analyzer {

std::string systemTempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

zolva::Result<std::unique_ptr<ScopedExtractionRoot>> ScopedExtractionRoot::Make(Analyzer& a, std::string_view prefix) {
  std::string dir = systemTempDir() + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return Errorf("failed to create temp directory: {}", std::strerror(errno));
  std::string previous = a.setExtractionRoot(dir);
  return std::unique_ptr<ScopedExtractionRoot>(new ScopedExtractionRoot(a, std::move(dir), std::move(previous)));
}

ScopedExtractionRoot::~ScopedExtractionRoot() {
  a_.setExtractionRoot(previous_);
  a_.removeTempDir(path_);
}

}  // namespace zolva::analyzer
