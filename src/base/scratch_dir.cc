/*
 * Creates a uniquely named temporary folder and ties its removal to the guard that holds its path.
 */
#include "base/scratch_dir.h"

#include "base/error.h"
#include "base/files.h"

namespace zolva::files {

Result<ScratchDir> ScratchDir::Make(std::string_view prefix) {
  Result<std::string> made = MakeTempDir(prefix);
  if (!made.ok()) return Errorf("mkdir {}/{}XXXXXX: {}", TempRoot(), prefix, made.error().Message());
  return ScratchDir(*made);
}

ScratchDir::~ScratchDir() {
  // A guard that was moved from has an empty path and removes nothing.
  if (path_.empty()) return;
  (void)RemoveAllConfined(path_, Confinement::OwnTemporary());
}

}  // namespace zolva::files
