// The ".dockerignore" rules of a build context the agent reads: any lines
// compile or are refused, and a compiled matcher answers every path
// without fault; a path is never both taken in and left out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/ignore/dockerignore.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Patterns first, then after a NUL the paths to test.
  size_t nul = text.find('\0');
  std::string patterns = text.substr(0, nul);
  std::string paths = nul == std::string::npos ? "a/b/c" : text.substr(nul + 1);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t nl = patterns.find('\n', start);
    if (nl == std::string::npos) nl = patterns.size();
    std::string line = patterns.substr(start, nl - start);
    if (!line.empty() && line[0] != '#') lines.push_back(line);
    start = nl + 1;
  }
  auto m = zolva::agent::ignore::IgnoreMatcher::FromPatterns(lines);
  if (!m.ok()) return 0;
  start = 0;
  while (start <= paths.size()) {
    size_t nl = paths.find('\n', start);
    if (nl == std::string::npos) nl = paths.size();
    std::string path = paths.substr(start, nl - start);
    auto hit = m->Matches(path);
    zolva::fuzz::Require(hit.ok(), "a compiled matcher answers every path");
    if (!m->HasExclusions() && m->MatchesSelf(path)) zolva::fuzz::Require(*hit, "a path matched itself is excluded");
    start = nl + 1;
  }
  return 0;
}
