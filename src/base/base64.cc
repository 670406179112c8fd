#include "base/base64.h"

#include <cstdint>

namespace zolva::base64 {

namespace {

const char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decodeURLByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

Error illegalAt(size_t offset) {
  return Errorf("illegal base64 data at input byte {}", offset);
}

}  // namespace

std::string EncodeURL(std::string_view bytes, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kURLAlphabet[(v >> 18) & 63];
    out += kURLAlphabet[(v >> 12) & 63];
    out += kURLAlphabet[(v >> 6) & 63];
    out += kURLAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t v = uint8_t(bytes[i]) << 16;
  if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
  out += kURLAlphabet[(v >> 18) & 63];
  out += kURLAlphabet[(v >> 12) & 63];
  if (rest == 2) out += kURLAlphabet[(v >> 6) & 63];
  if (pad) out.append(rest == 1 ? 2 : 1, '=');
  return out;
}

Result<std::string> DecodeURL(std::string_view text, bool pad) {
  // Go's decoder skips line breaks; nothing the platform sends has them, and
  // refusing them keeps the offsets simple.
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  size_t quantum = 0;  // data characters in the current group of four
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') break;
    int d = decodeURLByte(c);
    if (d < 0) return illegalAt(i);
    acc = (acc << 6) | uint32_t(d);
    bits += 6;
    quantum = (quantum + 1) % 4;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  if (i < text.size()) {  // padding
    if (!pad || quantum < 2) return illegalAt(i);
    size_t want = quantum == 2 ? 2 : 1;
    for (size_t k = 0; k < want; ++k) {
      if (i + k >= text.size() || text[i + k] != '=') return illegalAt(i + k);
    }
    if (i + want != text.size()) return illegalAt(i + want);
  } else if (quantum != 0) {
    if (pad || quantum == 1) return illegalAt(text.size() - (quantum == 1 ? 1 : 0));
  }
  // Trailing bits that do not fill a byte must be zero (Go's strict mode is
  // off by default, so they are simply dropped).
  return out;
}

}  // namespace zolva::base64
