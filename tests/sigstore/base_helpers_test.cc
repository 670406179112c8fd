// The base helpers this area added: base64 and hex, canonical JSON and
// RFC 3339 times.
#include <gtest/gtest.h>

#include "base/canonical_json.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/rfc3339.h"

namespace zolva {
namespace {

TEST(EncodingTest, Base64Alphabets) {
  EXPECT_EQ(encoding::Base64Encode(""), "");
  EXPECT_EQ(encoding::Base64Encode("f"), "Zg==");
  EXPECT_EQ(encoding::Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(encoding::Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(*encoding::Base64Decode("Zm8="), "fo");
  EXPECT_FALSE(encoding::Base64Decode("Zm8").ok());     // padding required
  // '8' is 60 (111100) and '9' is 61 (111101); "fo" needs only the first four bits of that third
  // character, so both spellings decode alike.
  EXPECT_EQ(*encoding::Base64Decode("Zm9="), "fo");     // trailing bits are dropped, as Go does
  EXPECT_FALSE(encoding::Base64Decode("Zm 8=").ok());
  EXPECT_FALSE(encoding::Base64Decode("-_8=").ok());    // URL alphabet
  // '-' and '_' stand for 62 and 63, so the 18 bits 111110 111111 111100 give fb, ff and two spare
  // bits.
  EXPECT_EQ(*encoding::Base64URLDecode("-_8="), "\xfb\xff");
  EXPECT_EQ(*encoding::Base64DecodeLenient("-_8"), "\xfb\xff");
  EXPECT_EQ(*encoding::Base64DecodeLenient("+/8"), "\xfb\xff");
  EXPECT_FALSE(encoding::Base64DecodeLenient("A").ok());
}

TEST(EncodingTest, Hex) {
  EXPECT_EQ(encoding::HexEncode("\x01\xab"), "01ab");
  EXPECT_EQ(*encoding::HexDecode("01AB"), "\x01\xab");
  EXPECT_EQ(encoding::HexDecode("abc").error().Message(), "encoding/hex: odd length hex string");
  EXPECT_EQ(encoding::HexDecode("zz").error().Message(), "encoding/hex: invalid byte: U+007A 'z'");
}

TEST(CanonicalJSONTest, SortedCompactAndMinimalEscapes) {
  auto doc = nlohmann::json::parse(R"({"b":[1,true,null],"a":{"y":"q\"\\\n","x":-3}})");
  // Keys are sorted at both levels while the array keeps its order. Of the string's characters the
  // quote and the backslash are escaped; the newline goes out as a raw byte.
  EXPECT_EQ(*canonicaljson::Encode(doc), "{\"a\":{\"x\":-3,\"y\":\"q\\\"\\\\\n\"},\"b\":[1,true,null]}");
  EXPECT_FALSE(canonicaljson::Encode(nlohmann::json::parse("1.5")).ok());
}

TEST(RFC3339Test, ParseAndFormat) {
  EXPECT_EQ(*rfc3339::Parse("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(*rfc3339::Parse("2024-02-29T12:00:00.123456Z"), 1709208000);
  EXPECT_EQ(*rfc3339::Parse("2024-02-29T14:00:00+02:00"), 1709208000);
  // -1 is a real time here, so a parse failure has to be told by ok() and not by the value.
  EXPECT_EQ(*rfc3339::Parse("1969-12-31T23:59:59Z"), -1);
  EXPECT_EQ(rfc3339::FormatUTC(1709208000), "2024-02-29T12:00:00Z");
  EXPECT_EQ(rfc3339::FormatUTC(-1), "1969-12-31T23:59:59Z");
  // In turn: a leap day in a common year, a space for the T, no zone, month 13, text after the
  // zone, and a point with no digits.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00", "2024-13-01T00:00:00Z",
                          "2024-01-01T00:00:00Zjunk", "2024-01-01T00:00:00.Z"}) {
    EXPECT_FALSE(rfc3339::Parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace zolva
