#include "base/base64.h"

#include <array>
#include <cstdint>

namespace zolva::base64 {
namespace {

constexpr std::string_view kStdChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view charsOf(Alphabet a) { return a == Alphabet::kStd ? kStdChars : kURLChars; }

std::array<int8_t, 256> decodeTable(Alphabet a) {
  std::array<int8_t, 256> t;
  t.fill(-1);
  std::string_view chars = charsOf(a);
  for (size_t i = 0; i < chars.size(); ++i) t[static_cast<uint8_t>(chars[i])] = static_cast<int8_t>(i);
  return t;
}

}  // namespace

std::string Encode(std::string_view data, Alphabet alphabet, bool pad) {
  std::string_view chars = charsOf(alphabet);
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += chars[v >> 18];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    out += chars[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = uint8_t(data[i]) << 16;
    out += chars[v >> 18];
    out += chars[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += chars[v >> 18];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

Result<std::string> Decode(std::string_view text, Alphabet alphabet, bool pad) {
  static const std::array<int8_t, 256> kStd = decodeTable(Alphabet::kStd);
  static const std::array<int8_t, 256> kURL = decodeTable(Alphabet::kURL);
  const auto& table = alphabet == Alphabet::kStd ? kStd : kURL;
  size_t n = text.size();
  if (pad) {
    if (n % 4 != 0) return Errorf("illegal base64 data at input byte {}", n - n % 4);
    size_t pads = 0;
    while (pads < 2 && n > pads && text[n - 1 - pads] == '=') ++pads;
    n -= pads;
  }
  if (n % 4 == 1) return Errorf("illegal base64 data at input byte {}", n - 1);
  std::string out;
  out.reserve(n * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    int8_t v = table[static_cast<uint8_t>(text[i])];
    if (v < 0) return Errorf("illegal base64 data at input byte {}", i);
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Go refuses non-zero trailing bits.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Errorf("illegal base64 data at input byte {}", n - 1);
  return out;
}

}  // namespace zolva::base64
