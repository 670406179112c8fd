// The hash-list update rule shared by the codecs that keep plain lists of
// hashes (pip-tools, Pipenv).
#pragma once

#include <string>
#include <vector>

#include "libraries/pylockfile/model.h"

namespace zolva::pylockfile {

// Replace: the list becomes the given hashes in order. Append: each missing
// hash is added in order. A file without a digest gives no hash (and a
// replace by none at all leaves the list). True when the list changed.
bool ApplyHashList(std::vector<std::string>& hashes, const std::vector<PyFile>& files, bool replace);

}  // namespace zolva::pylockfile
