/*
 * Tables of texts with their bounds pin down three ways of reading decimal numbers: a whole text,
 * the digits in front of other text, and one digit at a time. In all three a number that would
 * pass its bound is refused or cut short, not wrapped or clamped. Parse answers with nothing on
 * refusal, ReadLeading reports how far it got, and AppendDigit leaves the value it was given
 * unchanged.
 */
#include "base/decimal.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zolva::decimal {
namespace {

// Whole texts against the range and signs each caller names: the bounds
// themselves and one past them, 20 digits, signs, blanks and the empty text.
TEST(DecimalTest, ParseKeepsToTheRangeAndForm) {
  struct Case {
    std::string text;
    int64_t min, max;
    Sign sign;
    // Empty means refused, which keeps a refusal apart from a valid 0, as "-0" gives.
    std::optional<int64_t> want;
  } cases[] = {
      {"10", 0, 10, Sign::kNone, 10},
      {"11", 0, 10, Sign::kNone, std::nullopt},
      {"-5", -5, 5, Sign::kMinus, -5},
      {"-6", -5, 5, Sign::kMinus, std::nullopt},
      {"0", 1, 10, Sign::kNone, std::nullopt},
      {"9223372036854775807", INT64_MIN, INT64_MAX, Sign::kPlusOrMinus, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, Sign::kPlusOrMinus, INT64_MIN},
      {"9223372036854775808", INT64_MIN, INT64_MAX, Sign::kPlusOrMinus, std::nullopt},
      {"-9223372036854775809", INT64_MIN, INT64_MAX, Sign::kPlusOrMinus, std::nullopt},
      {"99999999999999999999", 0, INT64_MAX, Sign::kNone, std::nullopt},
      {"00000000000000000000000042", 0, 100, Sign::kNone, 42},
      {"+5", 0, 10, Sign::kNone, std::nullopt},
      {"+5", -10, 10, Sign::kMinus, std::nullopt},
      {"+5", -10, 10, Sign::kPlusOrMinus, 5},
      {"-5", -10, 10, Sign::kNone, std::nullopt},
      {"-0", 0, 10, Sign::kMinus, 0},
      {"-1", 0, 10, Sign::kMinus, std::nullopt},
      {"--5", -10, 10, Sign::kMinus, std::nullopt},
      {"+-5", -10, 10, Sign::kPlusOrMinus, std::nullopt},
      {"-", -10, 10, Sign::kMinus, std::nullopt},
      {"", 0, 10, Sign::kPlusOrMinus, std::nullopt},
      {" 5", 0, 10, Sign::kNone, std::nullopt},
      {"5 ", 0, 10, Sign::kNone, std::nullopt},
      {"5\n", 0, 10, Sign::kNone, std::nullopt},
      {"0x5", 0, 10, Sign::kNone, std::nullopt},
      {"1_0", 0, 100, Sign::kNone, std::nullopt},
      {"5a", 0, 100, Sign::kNone, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text, c.min, c.max, c.sign), c.want) << '"' << c.text << '"';
}

// Every width's own limits, unsigned included.
TEST(DecimalTest, ParseReachesTheLimitsOfEachType) {
  constexpr uint64_t kU64 = std::numeric_limits<uint64_t>::max();
  // The braces give both bounds the same type, which is also the type of the result.
  EXPECT_EQ(Parse("18446744073709551615", uint64_t{0}, kU64, Sign::kNone), kU64);
  EXPECT_EQ(Parse("18446744073709551616", uint64_t{0}, kU64, Sign::kNone), std::nullopt);
  EXPECT_EQ(Parse("-1", uint64_t{0}, kU64, Sign::kMinus), std::nullopt);
  EXPECT_EQ(Parse("255", uint8_t{0}, uint8_t{255}, Sign::kNone), uint8_t{255});
  // Kept in eight bits, 256 would wrap to 0 and look in range, so the bound has to be checked
  // before the value is narrowed.
  EXPECT_EQ(Parse("256", uint8_t{0}, uint8_t{255}, Sign::kNone), std::nullopt);
  EXPECT_EQ(Parse("-2147483648", INT32_MIN, INT32_MAX, Sign::kMinus), INT32_MIN);
  EXPECT_EQ(Parse("2147483648", INT32_MIN, INT32_MAX, Sign::kMinus), std::nullopt);
}

// The digits in front, as many as stay within the bound.
TEST(DecimalTest, ReadLeadingStopsBeforePassingTheBound) {
  constexpr uint64_t kU64 = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kTwo63 = uint64_t{1} << 63;
  struct Case {
    std::string text;
    uint64_t max;
    uint64_t value;
    // Counts leading zeros too, and tells "no digits" from a value of 0: "ms" gives 0 with 0
    // digits, while "007" under a bound of 5 gives 0 with 2, since the 7 would pass it.
    size_t digits;
  } cases[] = {
      {"123ms", 1000, 123, 3},
      {"ms", 1000, 0, 0},
      {"", 1000, 0, 0},
      {"1000", 1000, 1000, 4},
      {"1001", 1000, 100, 3},
      {"007", 5, 0, 2},
      {"7", 5, 0, 0},
      {"99999999999999999999", kU64, 9999999999999999999u, 19},
      {"9223372036854775808h", kTwo63, kTwo63, 19},
      {"9223372036854775809", kTwo63, 922337203685477580u, 18},
      {"000000000000000000000000001", kTwo63, 1, 27},
  };
  for (const Case& c : cases) {
    // A digit is taken only while ten times the value plus that digit stays within the bound. For
    // "1001" under 1000 the value goes 1, 10, 100, and the last digit would make 1001, so reading
    // stops at 100 after 3 digits.
    Leading<uint64_t> got = ReadLeading(c.text, c.max);
    EXPECT_EQ(got.value, c.value) << c.text;
    EXPECT_EQ(got.digits, c.digits) << c.text;
  }
}

// A number read a byte at a time never passes its bound, however long.
TEST(DecimalTest, AppendDigitRefusesWhatWouldPassTheBound) {
  int v = 25;
  // 25 * 10 + 5 is exactly 255, so the bound is inclusive; a 6 would make 256.
  EXPECT_TRUE(AppendDigit(v, '5', 255));
  EXPECT_EQ(v, 255);
  v = 25;
  EXPECT_FALSE(AppendDigit(v, '6', 255));
  EXPECT_EQ(v, 25);
  v = 0;
  EXPECT_FALSE(AppendDigit(v, '7', 5));
  // The colon follows '9' in ASCII and is not a digit.
  EXPECT_FALSE(AppendDigit(v, ':', 5));
  EXPECT_EQ(v, 0);
  uint32_t u = 0;
  // Nine nines fit under 2147483646. A tenth would make 9999999999, more than 32 bits hold, so the
  // remaining 31 calls are refused and the value stays.
  for (int i = 0; i < 40; ++i) (void)AppendDigit(u, '9', uint32_t{0x7FFFFFFE});
  EXPECT_EQ(u, 999999999u);
}

}  // namespace
}  // namespace zolva::decimal
