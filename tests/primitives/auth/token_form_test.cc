// A token passes only with the characters of a bearer token, surrounding
// white space trimmed; every other byte is refused by name and offset
// without the token.
#include "primitives/auth/token_form.h"

#include <gtest/gtest.h>

namespace zolva::auth {
namespace {

TEST(TokenForm, OnlyBearerTokenCharactersPass) {
  struct Case {
    std::string raw;
    std::string want;  // the token, or the refusal's text
    bool ok;
  } cases[] = {
      {"e30.eyJhIjoxfQ.sig-_~+/", "e30.eyJhIjoxfQ.sig-_~+/", true},
      {"  eyJleHAiOjF9==\r\n", "eyJleHAiOjF9==", true},  // a file's line end and base64 padding
      {"", "", true},
      {"a.b.si\tg", "byte 0x09 at offset 6 is no token character", false},
      {"a.b\r\nX-Injected: yes", "byte 0x0d at offset 3 is no token character", false},
      {"a.b\nc", "byte 0x0a at offset 3 is no token character", false},
      {std::string("a.b\0c", 5), "byte 0x00 at offset 3 is no token character", false},
      {"a.b\x7f", "byte 0x7f at offset 3 is no token character", false},
      {"a.b\x1b[31m", "byte 0x1b at offset 3 is no token character", false},
      {"a.caf\xc3\xa9", "byte 0xc3 at offset 5 is no token character", false},
      {"\xef\xbb\xbf" "a.b.c", "byte 0xef at offset 0 is no token character", false},
      {"a b", "byte 0x20 at offset 1 is no token character", false},
      {"a=b", "\"=\" at offset 1 before the token's end", false},
      {"==", "the token is only \"=\" padding", false},
  };
  for (const Case& c : cases) {
    Result<std::string> got = TokenForm(c.raw);
    ASSERT_EQ(got.ok(), c.ok) << c.raw;
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
      EXPECT_TRUE(Is(got.error(), ErrMalformedToken()));
    }
  }
}

}  // namespace
}  // namespace zolva::auth
