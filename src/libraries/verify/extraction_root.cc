/*
 * Keeps an analyzer's extraction root and the temporary folder behind it in step, from Make to the
 * destructor.
 */
#include "libraries/verify/extraction_root.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "frame/tempdirs.h"
#include "libraries/verify/analyzer.h"

namespace zolva::analyzer {

std::string systemTempDir() { return tempdirs::SystemTempDir(); }

zolva::Result<std::unique_ptr<ScopedExtractionRoot>> ScopedExtractionRoot::Make(Analyzer& a, std::string_view prefix) {
  auto made = tempdirs::Make(prefix);
  if (!made.ok()) return Errorf("failed to create temp directory: {}", made.error().Message());
  const std::string dir = *made;
  // The replaced root is kept for the destructor, so overlapping roots on one analyzer must end in
  // reverse order of creation.
  std::string previous = a.setExtractionRoot(dir);
  return std::unique_ptr<ScopedExtractionRoot>(new ScopedExtractionRoot(a, std::move(dir), std::move(previous)));
}

ScopedExtractionRoot::~ScopedExtractionRoot() {
  a_.setExtractionRoot(previous_);
  a_.removeTempDir(path_);
}

}  // namespace zolva::analyzer
