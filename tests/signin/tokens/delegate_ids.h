// The issuer, organization and caller the develop-delegate tests name.
#pragma once

#include <string>

#include "support/test_org.h"

namespace zolva::tokens::delegate_ids {

inline constexpr char kIssuer[] = "https://issuer.test";
using zolva::testing::kOrg;
inline const std::string kMe = kOrg + "/1111111111111111";

}  // namespace zolva::tokens::delegate_ids
