/*
 * Pins which names pass and that each refusal gives the same error. No letter is required, so dots
 * or spaces alone are accepted.
 */
#include "primitives/validation/validation.h"

#include <gtest/gtest.h>

namespace zolva::validation {
namespace {

TEST(ValidateName, AcceptsTheResourceNameAlphabet) {
  for (const char* name : {"my org", "a1-b2.c_d", "x", "...", "   "}) {
    EXPECT_TRUE(ValidateName(name).ok()) << name;
  }
}

TEST(ValidateName, RefusesEverythingElseWithOneError) {
  // The trailing newline is a case of its own, since $ matches before it in some regex dialects.
  for (const char* name : {"", "My org", "a/b", "caf\xc3\xa9", "tab\there", "line\n"}) {
    Status s = ValidateName(name);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error(), InvalidNameError());
    EXPECT_EQ(s.error().Message(), "name must match \"^[a-z0-9 ._-]{1,}$\"");
  }
}

}  // namespace
}  // namespace zolva::validation
