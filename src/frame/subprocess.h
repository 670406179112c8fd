// Runs a child program directly (no shell) with chosen standard streams.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::subprocess {

struct Streams {
  int in = 0, out = 1, err = 2;             // descriptors the child inherits
  const std::string* feed = nullptr;        // when set, the child's stdin reads this text
  std::string* captureOut = nullptr;        // when set, the child's stdout lands here
  std::string* captureErr = nullptr;        // when set, the child's stderr lands here
  const Context* ctx = nullptr;             // when set, its end kills the child
};

// The exit status (128 + signal for a signalled child); an error when the
// program cannot be started at all (the cause is the system's error), or
// the context's error when its end killed the child.
Result<int> Run(const std::vector<std::string>& argv, const Streams& io);

}  // namespace zolva::subprocess
