#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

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

namespace {

// One quantum of up to four characters from text[si], as Go's decoder reads
// it: line breaks are skipped, padding ends the input, and an error names
// the offset Go would name. `pad` false means no padding character at all.
struct Quantum {
  size_t next;
  int bytes;  // 0..3 decoded bytes written to out
  std::optional<size_t> bad;
  bool trailing = false;  // padding followed by more input
};

Quantum decodeQuantum(std::string_view src, size_t si, const std::array<int8_t, 256>& table, bool pad,
                      uint8_t out[3]) {
  uint8_t dbuf[4] = {0, 0, 0, 0};
  int dlen = 4;
  Quantum q{si, 0, std::nullopt};
  for (int j = 0; j < 4; ++j) {
    if (si == src.size()) {
      if (j == 0) return {si, 0, std::nullopt};
      if (j == 1 || pad) return {si, 0, si - static_cast<size_t>(j)};
      dlen = j;
      break;
    }
    char in = src[si++];
    int8_t v = table[static_cast<uint8_t>(in)];
    if (v >= 0) {
      dbuf[j] = static_cast<uint8_t>(v);
      continue;
    }
    if (in == '\n' || in == '\r') {
      --j;
      continue;
    }
    if (!pad || in != '=') return {si, 0, si - 1};
    if (j < 2) return {si, 0, si - 1};  // padding too early
    if (j == 2) {  // "==" expected: the first is consumed
      while (si < src.size() && (src[si] == '\n' || src[si] == '\r')) ++si;
      if (si == src.size()) return {si, 0, src.size()};
      if (src[si] != '=') return {si, 0, si - 1};
      ++si;
    }
    while (si < src.size() && (src[si] == '\n' || src[si] == '\r')) ++si;
    if (si < src.size()) q.trailing = true;
    dlen = j;
    break;
  }
  uint32_t val = uint32_t(dbuf[0]) << 18 | uint32_t(dbuf[1]) << 12 | uint32_t(dbuf[2]) << 6 | dbuf[3];
  out[0] = static_cast<uint8_t>(val >> 16);
  out[1] = static_cast<uint8_t>(val >> 8);
  out[2] = static_cast<uint8_t>(val);
  q.next = si;
  q.bytes = dlen - 1;
  if (q.trailing) q.bad = si;
  return q;
}

}  // namespace

Result<std::string> Decode(std::string_view text, Alphabet alphabet, bool pad) {
  static const std::array<int8_t, 256> kStd = decodeTable(Alphabet::kStd);
  static const std::array<int8_t, 256> kURL = decodeTable(Alphabet::kURL);
  const auto& table = alphabet == Alphabet::kStd ? kStd : kURL;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  size_t si = 0;
  while (si < text.size()) {
    uint8_t buf[3];
    Quantum q = decodeQuantum(text, si, table, pad, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(std::max(q.bytes, 0)));
    if (q.bad) return Errorf("illegal base64 data at input byte {}", *q.bad);
    if (q.bytes < 3) break;
    si = q.next;
  }
  return out;
}

}  // namespace zolva::base64
