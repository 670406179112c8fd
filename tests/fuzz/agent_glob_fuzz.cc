// The listing tool's glob patterns, written by the remote agent: any text
// compiles or is refused with a message, and matching never faults; a
// pattern without special characters matches exactly itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/ignore/glob.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t nul = text.find('\0');
  std::string pattern = text.substr(0, nul);
  std::string path = nul == std::string::npos ? pattern : text.substr(nul + 1);
  auto g = zolva::agent::ignore::Glob::Compile(pattern);
  if (!g.ok()) {
    zolva::fuzz::Require(g.error().Message().rfind("invalid pattern: ", 0) == 0, "refusals name the pattern");
    return 0;
  }
  (void)g->Match(path);
  if (pattern.find_first_of("*?[]{}\\,") == std::string::npos) {
    zolva::fuzz::Require(g->Match(pattern), "a plain pattern matches itself");
  }
  return 0;
}
