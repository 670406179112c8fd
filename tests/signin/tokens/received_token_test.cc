// A token a sign-in source hands over with a byte no token holds is a
// sign-in failure (code 101) naming the source, the byte and its offset,
// never the token.
#include "signin/tokens/received_token.h"

#include <gtest/gtest.h>

#include "frame/zolverr.h"
#include "primitives/auth/token_form.h"

namespace zolva::tokens {
namespace {

TEST(ReceivedToken, ARefusalIsASignInFailureNamingTheSource) {
  EXPECT_EQ(*ReceivedToken(" a.b.c\n", "the token service answered"), "a.b.c");
  Result<std::string> got = ReceivedToken("secret\tpart", "the token service answered");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "[101] the token service answered a malformed token: byte 0x09 at offset 6 is no token character");
  EXPECT_TRUE(Is(got.error(), auth::ErrMalformedToken()));
  const auto* coded = got.error().As<zolverr::CodedError>();
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code(), zolverr::kCodeToken);
}

}  // namespace
}  // namespace zolva::tokens
