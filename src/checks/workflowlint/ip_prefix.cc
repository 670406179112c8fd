/*
 * Reads IPv4 and IPv6 text into byte arrays, writes it back in canonical form and does the mask
 * arithmetic on prefixes. ParseIPPrefix splits off the length and hands the rest to ParseIPAddr,
 * which picks the address family and its parser. IPv4 values leave bytes 4 to 15 at zero; the
 * defaulted equality compares all 16, so code that builds an IPv4 address must keep them so.
 */
#include "checks/workflowlint/ip_prefix.h"

#include <optional>

#include <fmt/format.h>

#include "base/decimal.h"

namespace zolva::workflowlint {

namespace {

// A decimal field of 0 to max without leading zeros.
std::optional<int> field(std::string_view s, int max) {
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  return decimal::Parse(s, 0, max, decimal::Sign::kNone);
}

// Four decimal fields of 0 to 255 without leading zeros, into out[0..3].
bool parseIPv4(std::string_view s, uint8_t* out) {
  // The first three fields end at a dot and the fourth takes all that is left, so no text goes
  // unread.
  for (int pos = 0; pos < 4; ++pos) {
    const size_t dot = pos < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return false;
    std::optional<int> v = field(s.substr(0, dot), 255);
    if (!v) return false;
    out[pos] = static_cast<uint8_t>(*v);
    s.remove_prefix(pos < 3 ? dot + 1 : dot);
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseIPv6(std::string_view s, std::array<uint8_t, 16>& ip) {
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    // "::" alone writes nothing, so the caller must pass a zeroed array, as ParseIPAddr does.
    if (s.empty()) return true;
  }
  int i = 0;
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      const int h = hexValue(s[off]);
      if (h < 0) break;
      if (off > 3) return false;  // at most 4 hex digits per field
      acc = (acc << 4) + static_cast<uint32_t>(h);
    }
    if (off == 0) return false;
    if (off < s.size() && s[off] == '.') {
      // Without "::" a dotted quad must start at byte 12; with one it may start earlier. s has not
      // moved yet, so the quad is parsed again from its first digit and acc is dropped.
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return false;
      if (!parseIPv4(s, &ip[i])) return false;
      s = {};
      i += 4;
      break;
    }
    ip[i] = static_cast<uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;  // a second "::"
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return false;
  if (i < 16) {
    if (ellipsis < 0) return false;
    const int n = 16 - i;
    // Moves the fields after "::" to the end, last byte first so that overlapping bytes survive.
    // For "1::2", i is 4, ellipsis 2 and n 12: bytes 2 and 3 move to 14 and 15, then 2 to 13 are
    // zeroed.
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (int j = ellipsis; j < ellipsis + n; ++j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one field
  }
  return true;
}

}  // namespace

bool IPAddr::Is4In6() const {
  if (!is6) return false;
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

IPAddr IPAddr::Unmap() const {
  if (!Is4In6()) return *this;
  IPAddr v4;
  for (int i = 0; i < 4; ++i) v4.bytes[i] = bytes[12 + i];
  return v4;
}

std::string IPAddr::String() const {
  if (!is6) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  // RFC 5952: the longest run of two or more zero fields becomes "::".
  uint16_t fields[8];
  for (int i = 0; i < 8; ++i) fields[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (fields[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && fields[j] == 0) ++j;
    // Only a strictly longer run replaces the best one, so the first of two equal runs is
    // shortened.
    if (j - i > bestLen && j - i >= 2) bestStart = i, bestLen = j - i;
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", fields[i]);
  }
  return out;
}

IPPrefix IPPrefix::Masked() const {
  IPPrefix p = *this;
  const int total = addr.BitLength() / 8;
  for (int i = 0; i < total; ++i) {
    const int keep = bits - 8 * i;
    if (keep >= 8) continue;
    // For 20 bits, byte 2 has keep 4 and mask 0xf0, while byte 3 has keep -4 and is cleared.
    // Testing keep <= 0 first also bounds the shift.
    p.addr.bytes[i] &= keep <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - keep));
  }
  return p;
}

bool IPPrefix::Contains(const IPAddr& ip) const {
  // An IPv4-mapped IPv6 address is not unmapped here, so it is never inside an IPv4 prefix.
  if (ip.is6 != addr.is6) return false;
  IPPrefix other{ip, bits};
  return other.Masked().addr == Masked().addr;
}

std::optional<IPAddr> ParseIPAddr(std::string_view text) {
  for (char c : text) {
    IPAddr ip;
    if (c == '.') {
      if (!parseIPv4(text, ip.bytes.data())) return std::nullopt;
      return ip;
    }
    if (c == ':') {
      ip.is6 = true;
      if (text.find('%') != std::string_view::npos || !parseIPv6(text, ip.bytes)) {
        return std::nullopt;  // zones are never accepted here
      }
      return ip;
    }
    if (c == '%') return std::nullopt;
  }
  return std::nullopt;
}

std::optional<IPPrefix> ParseIPPrefix(std::string_view text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto ip = ParseIPAddr(text.substr(0, slash));
  if (!ip) return std::nullopt;
  // The family sets the limit, so /33 is refused after an IPv4 address but accepted after an IPv6
  // one.
  const std::optional<int> bits = field(text.substr(slash + 1), ip->BitLength());
  if (!bits) return std::nullopt;
  return IPPrefix{*ip, *bits};
}

}  // namespace zolva::workflowlint
