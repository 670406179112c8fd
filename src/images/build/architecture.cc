/*
 * Translates architecture names through one constant table. Each lookup first reduces its input to
 * the canonical name, so an alias and its canonical form give the same answer. A name missing from
 * the table passes through unchanged instead of failing.
 */
#include "images/build/architecture.h"

#include <array>

#include <fmt/format.h>

namespace zolva::build {

namespace {

// `canonical` is the lookup key and must be spelled as ParseArchitecture returns it, or the row is
// never found.
struct Conversion {
  std::string_view canonical, apk, ociArch, ociVariant, qemu, triplet, rust;  // empty triplet: the fallback
};

// "{}" in a triplet stands for the suffix.
constexpr std::array<Conversion, 9> kConversions = {{
    {"386", "x86", "386", "", "i386", "i486-pc-linux-{}", "i686-unknown-linux-{}"},
    {"amd64", "x86_64", "amd64", "", "x86_64", "x86_64-pc-linux-{}", "x86_64-unknown-linux-{}"},
    {"arm64", "aarch64", "arm64", "", "aarch64", "aarch64-unknown-linux-{}", "aarch64-unknown-linux-{}"},
    {"arm/v6", "armhf", "arm", "v6", "arm", "arm-unknown-linux-{}eabihf", "armv6-unknown-linux-{}eabihf"},
    {"arm/v7", "armv7", "arm", "v7", "arm", "armv7l-unknown-linux-{}eabihf", "armv7-unknown-linux-{}eabihf"},
    {"loong64", "loongarch64", "loong64", "", "loong64", "", ""},
    {"ppc64le", "ppc64le", "ppc64le", "", "ppc64le", "powerpc64le-unknown-linux-{}", "powerpc64le-unknown-linux-{}"},
    {"riscv64", "riscv64", "riscv64", "", "riscv64", "", ""},
    {"s390x", "s390x", "s390x", "", "s390x", "s390x-ibm-linux-{}", "s390x-unknown-linux-{}"},
}};

// Null for a name without a row; callers then choose their own fallback. The pointer refers to the
// constant table and stays valid.
const Conversion* find(std::string_view arch) {
  Architecture canonical = ParseArchitecture(arch);
  for (const Conversion& c : kConversions)
    if (c.canonical == canonical) return &c;
  return nullptr;
}

// With suffix "gnu", "armv7" gives "armv7l-unknown-linux-gnueabihf" from its pattern, while
// "riscv64" has none and gives "riscv64-unknown-linux-gnu" through its QEMU name.
std::string triplet(std::string_view arch, std::string_view pattern, std::string_view suffix) {
  if (pattern.empty()) return fmt::format("{}-unknown-linux-{}", ToQEmu(arch), suffix);
  return fmt::format(fmt::runtime(pattern), suffix);
}

}  // namespace

Architecture ParseArchitecture(std::string_view text) {
  if (text == "x86") return "386";
  if (text == "x86_64") return "amd64";
  if (text == "aarch64") return "arm64";
  if (text == "armhf") return "arm/v6";
  if (text == "armv7") return "arm/v7";
  if (text == "loongarch64") return "loong64";
  return std::string(text);
}

std::string ToAPK(std::string_view arch) {
  const Conversion* c = find(arch);
  return c ? std::string(c->apk) : ParseArchitecture(arch);
}

// The variant is filled for the two arm rows only: "armhf" gives "arm" with variant "v6". An
// unknown name becomes the architecture itself, with no variant.
OCIPlatform ToOCIPlatform(std::string_view arch) {
  OCIPlatform p;
  const Conversion* c = find(arch);
  p.Architecture = c ? std::string(c->ociArch) : ParseArchitecture(arch);
  if (c) p.Variant = std::string(c->ociVariant);
  return p;
}

std::string ToQEmu(std::string_view arch) {
  const Conversion* c = find(arch);
  return c ? std::string(c->qemu) : ParseArchitecture(arch);
}

std::string ToTriplet(std::string_view arch, std::string_view suffix) {
  const Conversion* c = find(arch);
  return triplet(arch, c ? c->triplet : "", suffix);
}

std::string ToRustTriplet(std::string_view arch, std::string_view suffix) {
  const Conversion* c = find(arch);
  return triplet(arch, c ? c->rust : "", suffix);
}

bool Compatible(std::string_view a, std::string_view b) {
  Architecture rule = ParseArchitecture(b);
  if (rule == "386" || rule == "arm/v6") return a == b;
  // `a` is not normalised, so for `b` "amd64" an `a` of "386" matches but "x86" does not.
  if (rule == "amd64") return a == "386" || a == b;
  if (rule == "arm64") return a == "arm/v6" || a == "arm/v7" || a == b;
  if (rule == "arm/v7") return a == "arm/v6" || a == b;
  return false;
}

}  // namespace zolva::build
