// A small .netrc reader: the named machine entries with their login and
// password (the default entry and macros are read past, never used).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::libcredentials {

struct NetrcMachine {
  std::string Name, Login, Password;
};

// The machine entries of a .netrc text, in order.
Result<std::vector<NetrcMachine>> ParseNetrc(std::string_view text);

}  // namespace zolva::libcredentials
