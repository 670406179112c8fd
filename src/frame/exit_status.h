// The exit status of a finished run, and the one place that prints its error.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/printable.h"

namespace zolva::exitstatus {

// 143 after a termination signal; an exit request's own code (negative
// codes become 1) silently; 1 after printing any other error once; else 0.
int Decide(const Error& err, bool terminated, printable::Writer errout, std::string_view output_format);

// The last --output/-o value of a command line, for errors raised before
// the parser read its flags ("" when none).
std::string PeekOutputFlag(const std::vector<std::string>& args);

}  // namespace zolva::exitstatus
