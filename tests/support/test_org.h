// The organization the tests name when any will do: forty hex digits.
#pragma once

#include <string>

namespace zolva::testing {

inline const std::string kOrg(40, 'a');

}  // namespace zolva::testing
