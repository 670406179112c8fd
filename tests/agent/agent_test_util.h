// Helpers of the agent tests: the registry client's temporary folders and
// environment switches, and the user output captured.
#pragma once

#include <sstream>
#include <string>

#include "agent/shared/progress.h"
#include "oci/test_util.h"

namespace zolva::agent::testing {

using oci::testing::ScopedEnv;
using oci::testing::TempDir;

// What UserMessage wrote while the object lives.
class CapturedUserOutput {
 public:
  CapturedUserOutput() { shared::SetUserOutput(&out_); }
  ~CapturedUserOutput() { shared::SetUserOutput(nullptr); }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace zolva::agent::testing
