// Helpers of the tool tests: a temporary context folder and an answer
// decoded from a tool's JSON.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "agent/tools/tool.h"
#include "base/json.h"
#include "oci/test_util.h"

namespace zolva::agent::tools::testing {

using oci::testing::ScopedEnv;
using oci::testing::TempDir;

inline nlohmann::json Call(Tool& tool, const std::string& args, const Context& ctx = Context::Background()) {
  auto out = tool.Execute(ctx, args);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().Message());
  if (!out.ok()) return nullptr;
  auto j = nlohmann::json::parse(*out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << *out;
  return j;
}

}  // namespace zolva::agent::tools::testing
