// The lockfiles under testdata/ the JavaScript lockfile tests read.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/test_paths.h"

namespace zolva::jslockfile::testing {

// The bytes of testdata/<rel>; a missing file fails the test.
inline std::string ReadFixture(const std::string& rel) {
  auto data = files::ReadFile(std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/lockfile/testdata/" + rel, files::Confinement::OwnTemporary());
  EXPECT_TRUE(data.ok()) << rel;
  return data.ok() ? *data : std::string();
}

}  // namespace zolva::jslockfile::testing
