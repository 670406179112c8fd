/*
 * Checks base64 encoding and decoding in the URL and standard alphabets, with and without padding.
 * Fixed tables pin the exact text for short inputs, and a simple encoder written in the test
 * supplies the expected text for longer ones. Encoded text is also decoded and compared with the
 * bytes it came from, while malformed text must fail with an exact message.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace zolva::base64 {
namespace {

TEST(Base64Test, URLFormsRoundTrip) {
  struct Case { std::string bytes; std::string padded; std::string raw; };
  // The last case is the one that tells the alphabets apart: fb ff splits into 62, 63 and 60,
  // giving "-_8" here and "+/8" in the standard form.
  for (const Case& c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
                        Case{"foo", "Zm9v", "Zm9v"}, Case{"\xfb\xff", "-_8=", "-_8"}}) {
    EXPECT_EQ(EncodeURL(c.bytes, true), c.padded);
    EXPECT_EQ(EncodeURL(c.bytes, false), c.raw);
    auto padded = DecodeURL(c.padded, true);
    ASSERT_TRUE(padded.ok()) << c.padded;
    EXPECT_EQ(*padded, c.bytes);
    auto raw = DecodeURL(c.raw, false);
    ASSERT_TRUE(raw.ok()) << c.raw;
    EXPECT_EQ(*raw, c.bytes);
  }
}

TEST(Base64Test, StandardFormsOfEveryLength) {
  std::string bytes;
  // The bytes are 00 33 66 99 cc ff, so each longer prefix moves through the three possible tail
  // lengths twice.
  for (int i = 0; i < 6; i++) bytes.push_back(char(i * 51));
  const char* padded[] = {"", "AA==", "ADM=", "ADNm", "ADNmmQ==", "ADNmmcw=", "ADNmmcz/"};
  for (size_t n = 0; n <= bytes.size(); n++) {
    std::string in = bytes.substr(0, n);
    EXPECT_EQ(Encode(in), padded[n]) << n;
    std::string raw = padded[n];
    while (!raw.empty() && raw.back() == '=') raw.pop_back();
    EXPECT_EQ(Encode(in, Alphabet::kStd, false), raw) << n;
    EXPECT_EQ(*Decode(Encode(in)), in) << n;
  }
}

// Long inputs go through the encoder's wide loop, whose tail is where a
// slip would show: every length up to 40 against a plain encoder, on bytes
// of every value.
TEST(Base64Test, LongInputsMatchAPlainEncoder) {
  auto plain = [](std::string_view in) {
    static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
      // Going through uint8_t stops a signed char such as 0xff from spreading ones above its 8
      // bits, which would push v >> 18 past the table.
      uint32_t v = uint32_t(uint8_t(in[i])) << 16;
      if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
      if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
      out += chars[v >> 18];
      out += chars[(v >> 12) & 63];
      out += i + 1 < in.size() ? chars[(v >> 6) & 63] : '=';
      out += i + 2 < in.size() ? chars[v & 63] : '=';
    }
    return out;
  };
  std::string bytes;
  for (int i = 0; i < 40; i++) bytes.push_back(char(255 - i * 37));
  for (size_t n = 0; n <= bytes.size(); n++) {
    std::string in = bytes.substr(0, n);
    EXPECT_EQ(Encode(in), plain(in)) << n;
    EXPECT_EQ(*Decode(Encode(in)), in) << n;
  }
}

TEST(Base64Test, RefusesBadInput) {
  struct Case { std::string text; bool pad; std::string error; };
  // The offset depends on the failure: "Zg" reports the start of its incomplete group, "Zg=" the
  // end of the text, and "Zg==Zg==" the first byte after the padding.
  for (const Case& c : {Case{"Zm9v+", true, "illegal base64 data at input byte 4"},
                        Case{"Zg", true, "illegal base64 data at input byte 0"},
                        Case{"Zg==", false, "illegal base64 data at input byte 2"},
                        Case{"Zg=", true, "illegal base64 data at input byte 3"},
                        Case{"Zg==Zg==", true, "illegal base64 data at input byte 4"}}) {
    auto r = DecodeURL(c.text, c.pad);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace zolva::base64
