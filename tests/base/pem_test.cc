// PEM blocks by Go's encoding/pem rules: text around blocks and broken
// blocks are skipped; encoding writes headers and 64-character lines.
#include "base/pem.h"

#include <gtest/gtest.h>

namespace zolva::pem {
namespace {

TEST(PemTest, DecodesSkippingTextAndBrokenBlocks) {
  // "!!!" is not base64, so the BROKEN block must be passed over and THING is the first one
  // returned.
  std::string text =
      "preamble\n-----BEGIN BROKEN-----\n!!!\n-----END BROKEN-----\n"
      "-----BEGIN THING-----\nProc-Type: 4,ENCRYPTED\n\naGVsbG8=\n-----END THING-----\nafter\n"
      "-----BEGIN OTHER-----\nd29ybGQ=\n-----END OTHER-----\n";
  std::string_view rest;
  auto first = Decode(text, &rest);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Type, "THING");
  EXPECT_EQ(first->Bytes, "hello");
  ASSERT_EQ(first->Headers.size(), 1u);
  EXPECT_EQ(first->Headers[0].second, "4,ENCRYPTED");
  // rest is both input and output, so the search resumes past THING and skips "after" on its way
  // to OTHER.
  auto second = Decode(rest, &rest);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->Bytes, "world");
  EXPECT_FALSE(Decode(rest, &rest).has_value());
  EXPECT_FALSE(Decode("-----BEGIN X-----\naGVsbG8=\n", &rest).has_value());  // no end line
}

TEST(PemTest, EncodesInLinesOf64) {
  // Proc-Type is given second but must be written first. The 60 bytes make 80 base64 characters,
  // so the body wraps as 64 and 16.
  Block b{"DATA", {{"B", "2"}, {"Proc-Type", "1"}}, std::string(60, 'x')};
  std::string out = Encode(b);
  EXPECT_EQ(out.substr(0, 40), "-----BEGIN DATA-----\nProc-Type: 1\nB: 2\n\n");
  std::string_view rest;
  auto back = Decode(out, &rest);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Bytes, b.Bytes);
  // The body starts at offset 40, after the prefix checked above.
  EXPECT_EQ(out.find('\n', 40) - 40, 64u);
}

}  // namespace
}  // namespace zolva::pem
