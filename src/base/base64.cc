#include "base/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

namespace {

// Every 12-bit group's two characters, so a quantum takes two look-ups.
using PairTable = std::array<std::array<char, 2>, 4096>;

PairTable pairTable(Alphabet a) {
  std::string_view chars = charsOf(a);
  PairTable t;
  for (size_t i = 0; i < t.size(); ++i) t[i] = {chars[i >> 6], chars[i & 63]};
  return t;
}

}  // namespace

void EncodeTo(std::string& out, std::string_view data, Alphabet alphabet, bool pad) {
  static const PairTable kStdPairs = pairTable(Alphabet::kStd);
  static const PairTable kURLPairs = pairTable(Alphabet::kURL);
  const PairTable& pairs = alphabet == Alphabet::kStd ? kStdPairs : kURLPairs;
  const char* chars = charsOf(alphabet).data();
  size_t whole = data.size() / 3, rest = data.size() % 3;
  // Written in place into room made once: encoding large payloads (logged
  // messages' byte fields) a character at a time through push_back cost
  // more than the rest of their logging.
  size_t at = out.size();
  out.resize(at + whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1));
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  char* o = out.data() + at;
  size_t q = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Two quanta at a time while eight bytes can be read: one load, four
    // look-ups and one store for eight characters.
    for (; q + 2 < whole; q += 2, in += 6, o += 8) {
      uint64_t v;
      std::memcpy(&v, in, 8);
      v = __builtin_bswap64(v);
      uint16_t p[4];
      std::memcpy(&p[0], pairs[v >> 52].data(), 2);
      std::memcpy(&p[1], pairs[(v >> 40) & 4095].data(), 2);
      std::memcpy(&p[2], pairs[(v >> 28) & 4095].data(), 2);
      std::memcpy(&p[3], pairs[(v >> 16) & 4095].data(), 2);
      std::memcpy(o, p, 8);
    }
  }
  for (; q < whole; q++, in += 3, o += 4) {
    uint32_t v = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
    std::memcpy(o, pairs[v >> 12].data(), 2);
    std::memcpy(o + 2, pairs[v & 4095].data(), 2);
  }
  if (rest == 0) return;
  uint32_t v = uint32_t(in[0]) << 16 | (rest == 2 ? uint32_t(in[1]) << 8 : 0);
  o[0] = chars[v >> 18];
  o[1] = chars[(v >> 12) & 63];
  if (rest == 2) o[2] = chars[(v >> 6) & 63];
  if (pad) {
    if (rest == 1) o[2] = '=';
    o[3] = '=';
  }
}

std::string Encode(std::string_view data, Alphabet alphabet, bool pad) {
  std::string out;
  EncodeTo(out, data, alphabet, pad);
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
