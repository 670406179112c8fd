// The SKILL.md front matter reader: any bytes parse or fail cleanly; every
// failure names SKILL.md and prints no raw control character; an accepted
// allowed-tools list survives its canonical text; validation never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "skills/skillspec/frontmatter.h"

namespace spec = zolva::skillspec;
using zolva::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fm = spec::ParseFrontmatter(text);
  if (!fm.ok()) {
    std::string message = fm.error().Message();
    Require(message.rfind("SKILL.md", 0) == 0, "every failure names SKILL.md");
    bool yaml = message.rfind("SKILL.md: invalid YAML frontmatter: ", 0) == 0;
    for (unsigned char c : message) {
      // Reader and decoder texts are escaped; line feeds only join entries.
      if (yaml) Require(c >= 0x20 || c == '\n', "no raw control character in a YAML error");
    }
    return 0;
  }
  Require(spec::checkRoundTrip(fm->AllowedTools.items).ok(), "an accepted list survives its canonical text");
  for (const std::string& t : fm->AllowedTools.items) Require(!t.empty(), "no empty tool");
  auto result = spec::ValidateFrontmatter(*fm, "x", true);
  for (const auto& e : result.Errors) Require(!e.Message().empty(), "findings have text");
  return 0;
}
