// A lax go.mod reader: the file's syntax is checked whole (tokens, blocks,
// quoted strings) but only the module directive is read; directives it
// does not know are ignored.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::gomod {

struct ModFile {
  bool hasModule = false;
  std::string modulePath;
};

// Errors read "<file>:<line>: <why>".
Result<ModFile> ParseLax(std::string_view file, std::string_view data);

}  // namespace zolva::gomod
