#include "base/error.h"
#include "base/result.h"

#include <gtest/gtest.h>

namespace zolva {
namespace {

TEST(Error, WrapKeepsChainAndText) {
  Error root = NewError("disk full");
  Error wrapped = Wrapf(root, "saving {}", "token");
  EXPECT_EQ(wrapped.Message(), "saving token: disk full");
  EXPECT_TRUE(Is(wrapped, root));
  EXPECT_FALSE(Is(root, wrapped));
  EXPECT_EQ(wrapped.Unwrap(), root);
}

TEST(Error, JoinSearchesEveryCause) {
  Error a = NewError("a"), b = NewError("b");
  Error j = Join({a, Error(), b});
  EXPECT_EQ(j.Message(), "a\nb");
  EXPECT_TRUE(Is(j, b));
  EXPECT_FALSE(Join({}));
}

Result<int> half(int v) {
  if (v % 2) return Errorf("{} is odd", v);
  return v / 2;
}

Result<int> quarter(int v) {
  ZOLVA_ASSIGN_OR_RETURN(int h, half(v));
  return half(h);
}

TEST(Result, PropagatesErrors) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "3 is odd");
}

// A value's Result built from no error (a context's Err() read before it
// ended) is still a failure, and so is the Status passed on from it.
TEST(Result, BuiltFromNoErrorStaysAFailure) {
  Result<int> r = Error();
  ASSERT_FALSE(r.ok());
  Status passed = r.error();
  EXPECT_FALSE(passed.ok());
  EXPECT_EQ(passed.error().Message(), "the operation failed without naming why");
}

}  // namespace
}  // namespace zolva
