// Two small file-system steps the credential writers share: a bounded read
// of an open file and the creation of a folder with its parents.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "base/result.h"

namespace zolva::files {

// Up to `max` bytes of the open descriptor `fd` (read to its end or to
// `max`); the caller closes it. A caller with a limit L asks for L + 1 to
// tell a file of exactly L bytes from a longer one.
Result<std::string> ReadUpTo(int fd, size_t max);

// Creates `dir` and its missing parents with `mode` (less the umask);
// existing folders are left as they are; anything else in the way is an
// error (ENOTDIR).
Status MkdirAll(const std::string& dir, mode_t mode);

}  // namespace zolva::files
