// IP addresses and CIDR prefixes in their standard text forms: IPv4 as a
// dotted quad without leading zeros, IPv6 in the RFC 4291 forms (with an
// embedded dotted quad). No name resolution, no zones.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolva::workflowlint {

struct IPAddr {
  bool is6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 uses the first 4

  int BitLength() const { return is6 ? 128 : 32; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The IPv4 address behind an IPv4-mapped one; others unchanged.
  IPAddr Unmap() const;
  // Canonical text: dotted quad, or RFC 5952 for IPv6.
  std::string String() const;

  friend bool operator==(const IPAddr&, const IPAddr&) = default;
};

struct IPPrefix {
  IPAddr addr;
  int bits = 0;

  // The address with the bits below the length cleared.
  IPPrefix Masked() const;
  bool Contains(const IPAddr& ip) const;

  friend bool operator==(const IPPrefix&, const IPPrefix&) = default;
};

// An address without zone, or nothing.
std::optional<IPAddr> ParseIPAddr(std::string_view text);
// "<address>/<bits>", bits decimal without sign or leading zeros and no
// longer than the address; not masked.
std::optional<IPPrefix> ParseIPPrefix(std::string_view text);

}  // namespace zolva::workflowlint
