// Versions come from registries and platform listings (package versions,
// malware block lists, version streams): any bytes parse or fail cleanly,
// what parses prints a strict version that reads back to the same one, and
// precedence is a consistent order; ranges parse or fail cleanly too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/semver.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.find('\n');
  std::string_view first = text.substr(0, cut);
  std::string_view second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  auto a = zolva::semver::ParseLenient(first);
  auto strict = zolva::semver::ParseStrict(first);
  zolva::fuzz::Require(strict.ok() == zolva::semver::IsStrict(first), "IsStrict agrees with ParseStrict");
  if (strict.ok()) zolva::fuzz::Require(a.ok(), "a strict version is also a lenient one");
  if (!a.ok()) return 0;
  auto again = zolva::semver::ParseStrict(a->String());
  zolva::fuzz::Require(again.ok() && zolva::semver::Compare(*again, *a) == 0, "the printed form reads back");
  zolva::fuzz::Require(zolva::semver::Compare(*a, *a) == 0, "a version equals itself");
  // The second line also stands for a range the first version is held to.
  if (auto range = zolva::semver::Constraint::Parse(second); range.ok()) (void)range->Check(*a);
  auto b = zolva::semver::ParseLenient(second);
  if (b.ok())
    zolva::fuzz::Require(zolva::semver::Compare(*a, *b) == -zolva::semver::Compare(*b, *a), "precedence is antisymmetric");
  return 0;
}
