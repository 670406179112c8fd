// Private temporary folders that must not outlive the process: each one is
// removed by its owner on every normal way out, and by the exit hooks when a
// second interrupt forces the exit first.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::tempdirs {

// TMPDIR, else /tmp.
std::string SystemTempDir();

// A new folder (mode 0700) named `prefix` and six random characters in the
// system's temporary folder, removed with everything in it if the process is
// forced to exit before Forget is called for it. The error is the system's
// own words, for the caller to say what it was making.
Result<std::string> Make(std::string_view prefix);
// The same in `parent` (a staging folder beside a user's files).
Result<std::string> MakeIn(const std::string& parent, std::string_view prefix);

// The owner has removed (or taken over) `dir`: a forced exit leaves it alone.
void Forget(const std::string& dir);

}  // namespace zolva::tempdirs
