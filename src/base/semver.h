// Semantic versions: the strict Semantic Versioning 2.0.0 form, a lenient
// form (optional "v", missing minor or patch), precedence, and npm-style
// version ranges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::semver {

inline constexpr size_t kMaxLength = 256;

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::vector<std::string> build;

  // major.minor.patch[-prerelease][+build]
  std::string String() const;
};

// Exactly three numeric parts without leading zeros and without a "v", each
// within 64 bits; an optional prerelease after the first "-" and build
// metadata after the first "+", both made of non-empty identifiers of ASCII
// letters, digits and "-"; no leading zero in a numeric prerelease
// identifier; at most 256 characters.
Result<Version> ParseStrict(std::string_view text);
bool IsStrict(std::string_view text);

// Also an optional leading "v" and one to three numeric parts (missing ones
// count as 0), leading zeros tolerated in them; its full form (String) is
// at most 256 characters too, so that it reads back strictly.
Result<Version> ParseLenient(std::string_view text);

// SemVer precedence: -1, 0 or 1. Build metadata is ignored.
int Compare(const Version& a, const Version& b);

// An npm-style range: comparisons (<, <=, >, >=, =), caret, tilde, "x" and
// "*" wildcards, hyphen ranges and "||" alternatives. A version with a
// prerelease satisfies a comparison only when that comparison's own version
// has a prerelease too.
class Constraint {
 public:
  static Result<Constraint> Parse(std::string_view text);
  bool Check(const Version& v) const;

  struct Comparator {
    enum class Op { kEq, kLt, kLe, kGt, kGe, kAny };
    Op op = Op::kAny;
    Version version;
  };

 private:
  std::vector<std::vector<Comparator>> alternatives_;  // OR of ANDs
};

}  // namespace zolva::semver
