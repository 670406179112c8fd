// The scan of a project folder: Dockerfiles first, then structured files,
// then text files, each in walk order, with no de-duplication. Files are
// read below the opened root without following links. A folder holding
// more than kMaxReferences references is refused.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "images/discover/refs.h"
#include "images/tree/tree.h"

namespace zolva::discover {

struct ScanResult {
  RefList Refs;
  int Files = 0;                // files looked at
  std::vector<Error> Problems;  // per-file problems; the scan went on
};

Result<ScanResult> Scan(const images::tree::Tree& tree);

}  // namespace zolva::discover
