/*
 * Turns duration text into a count of nanoseconds and back. The parser strips a sign, then takes
 * number and unit pairs from the front of a shrinking view and adds them to an unsigned total,
 * applying the sign last. The full text is kept beside that view because the error messages quote
 * it whole. The formatter uses a single unit below one second and hours, minutes and seconds from
 * there on.
 */
#include "base/duration.h"

#include <cstdint>

#include "base/decimal.h"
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

constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;  // the minimum duration's magnitude

// Leading decimal digits; false when they exceed kMagnitudeLimit.
bool leadingInt(std::string_view& s, uint64_t& x) {
  decimal::Leading<uint64_t> read = decimal::ReadLeading(s, kMagnitudeLimit);
  if (read.digits < decimal::LeadingDigits(s)) return false;
  x = read.value;
  s.remove_prefix(read.digits);
  return true;
}

// Leading fraction digits as x / scale; digits past what 63 bits hold are
// read and dropped.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  decimal::Leading<uint64_t> read = decimal::ReadLeading(s, kMagnitudeLimit);
  x = read.value;
  scale = 1;
  // Only the digits kept count towards scale, while the line after skips the dropped ones too, so
  // that the unit comes next.
  for (size_t i = 0; i < read.digits; ++i) scale *= 10;
  s.remove_prefix(decimal::LeadingDigits(s));
}

}  // namespace

// Go's algorithm step for step (whole parts in 64-bit integers, a fraction
// scaled in double precision), so that every text reads as the same count.
Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Checked after the sign, so -0 and +0 need no unit either; a lone sign falls to the next test.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid(text);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid(text);
    size_t before = s.size();
    uint64_t whole = 0;
    if (!leadingInt(s, whole)) return invalid(text);
    bool pre = s.size() != before;
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      leadingFraction(s, frac, scale);
      post = s.size() != at;
    }
    if (!pre && !post) return invalid(text);
    // The unit runs to the next digit or point, so a space becomes part of it: "1h 30m" fails on
    // an unknown unit.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    if (u == 0) return Errorf("time: missing unit in duration {}", gotext::Quote(text));
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    const Unit* found = nullptr;
    for (const Unit& cand : kUnits)
      if (cand.name == unit) found = &cand;
    if (!found) return Errorf("time: unknown unit {} in duration {}", gotext::Quote(unit), gotext::Quote(text));
    auto scaleOf = static_cast<uint64_t>(found->ns);
    // Dividing the limit keeps the product below from overflowing: 2562047h passes, 2562048h does
    // not.
    if (whole > kMagnitudeLimit / scaleOf) return invalid(text);
    whole *= scaleOf;
    if (frac > 0) {
      // For 1.5s frac is 5 and scale 10, so 5 * (1e9 / 10) adds 500000000.
      whole += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(scaleOf) / scale));
      if (whole > kMagnitudeLimit) return invalid(text);
    }
    total += whole;
    if (total > kMagnitudeLimit) return invalid(text);
  }
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  // The positive range ends one short of the negative one: a total of 2^63 is accepted only with a
  // minus sign.
  if (total > kMagnitudeLimit - 1) return invalid(text);
  return Duration(static_cast<int64_t>(total));
}

namespace {

// Writes v/10^prec with the trailing zeros of the fraction removed.
std::string fixed(uint64_t v, int prec) {
  // With prec 3, 1500 gives 1.5; with prec 9, 5 is first padded to ten digits and gives
  // 0.000000005.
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
  // Adding 1 before negating avoids overflow at the minimum, whose magnitude 2^63 does not fit in
  // int64_t.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) out = std::to_string(u) + "ns";
    else if (u < 1000000ULL) out = fixed(u, 3) + "\xc2\xb5s";
    else out = fixed(u, 6) + "ms";
  } else {
    // 5400 seconds split into h = 1, m = 30 and sns = 0, written 1h30m0s; zero minutes are kept
    // once there are hours.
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
