#include "base/duration.h"

#include <cstdint>

#include "base/gotext.h"

namespace zolva {

namespace {

struct Unit {
  std::string_view name;
  int64_t ns;
};

constexpr Unit kUnits[] = {
    {"ns", 1},           {"us", 1000},           {"\xc2\xb5s", 1000}, {"\xce\xbcs", 1000},
    {"ms", 1000000},     {"s", 1000000000},      {"m", 60000000000},  {"h", 3600000000000},
};

Error invalid(std::string_view text) { return Errorf("time: invalid duration {}", gotext::Quote(text)); }

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid(text);
  // Accumulate in long double: exact enough for every value that fits int64.
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    uint64_t whole = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (whole > (UINT64_MAX - 9) / 10) return invalid(text);
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      ++i;
      digits = true;
    }
    long double frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        scale /= 10;
        frac += (s[i] - '0') * scale;
        ++i;
        digits = true;
      }
    }
    if (!digits) return invalid(text);
    size_t u = i;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    if (unit.empty()) return Errorf("time: missing unit in duration {}", gotext::Quote(text));
    const Unit* found = nullptr;
    for (const Unit& cand : kUnits)
      if (cand.name == unit) found = &cand;
    if (!found) return Errorf("time: unknown unit {} in duration {}", gotext::Quote(unit), gotext::Quote(text));
    total += (static_cast<long double>(whole) + frac) * static_cast<long double>(found->ns);
    if (total > static_cast<long double>(INT64_MAX)) return invalid(text);
    s.remove_prefix(u);
  }
  auto ns = static_cast<int64_t>(total);
  return Duration(neg ? -ns : ns);
}

namespace {

// Writes v/10^prec with the trailing zeros of the fraction removed.
std::string fixed(uint64_t v, int prec) {
  std::string digits = std::to_string(v);
  if (prec == 0) return digits;
  while (static_cast<int>(digits.size()) <= prec) digits.insert(digits.begin(), '0');
  std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(prec));
  std::string frac = digits.substr(digits.size() - static_cast<size_t>(prec));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? whole : whole + "." + frac;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) out = std::to_string(u) + "ns";
    else if (u < 1000000ULL) out = fixed(u, 3) + "\xc2\xb5s";
    else out = fixed(u, 6) + "ms";
  } else {
    uint64_t h = u / 3600000000000ULL;
    uint64_t rem = u % 3600000000000ULL;
    uint64_t m = rem / 60000000000ULL;
    uint64_t sns = rem % 60000000000ULL;
    std::string secs = fixed(sns, 9) + "s";
    if (h > 0) out = std::to_string(h) + "h" + std::to_string(m) + "m" + secs;
    else if (m > 0) out = std::to_string(m) + "m" + secs;
    else out = secs;
  }
  return neg ? "-" + out : out;
}

}  // namespace zolva
