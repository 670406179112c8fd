// The organization, group and commit the tests name when any will do: forty
// hex digits each.
#pragma once

#include <string>

namespace zolva::testing {

inline const std::string kOrg(40, 'a');
// Another, for the tests that name their group by its digits.
inline constexpr char kGroup[] = "0123456789abcdef0123456789abcdef01234567";
// A commit's full revision.
inline constexpr char kSHA[] = "0123456789abcdef0123456789abcdef01234567";

}  // namespace zolva::testing
