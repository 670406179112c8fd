// The organizations the picker tests name, and the code a picker's error carries.
#pragma once

#include <string>

#include "frame/zolverr.h"
#include "support/test_org.h"

namespace zolva::interactive::testing {

using zolva::testing::kOrg;
inline const std::string kAcme = kOrg;
inline const std::string kBeta(40, 'b');

// The code of the first coded error of the chain; 0 when none is coded.
inline zolverr::ErrorCode CodeOf(const Error& err) {
  const auto* coded = err.As<zolverr::CodedError>();
  return coded ? coded->Code() : 0;
}

}  // namespace zolva::interactive::testing
