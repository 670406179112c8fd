// The .npmrc merge rewrites a project's own file: any bytes merge, the
// registry is written, and merging again settles at once (a blank last
// line without a break takes the first new line onto itself, so the
// fixpoint may be one merge later). Read as npm reads it (lines split at
// every run of CR and LF), the result holds each of our keys once before
// any section: no old line of ours hides inside a line npm splits.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/gotext.h"
#include "fuzz_check.h"
#include "libraries/npmrc/npmrc.h"

namespace {

// How often each key is set before the first section, as npm's reader
// sees the text.
std::map<std::string, int> topLevelKeys(std::string_view text) {
  std::map<std::string, int> seen;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = zolva::gotext::TrimSpace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') break;
    size_t eq = line.find('=');
    if (eq != std::string::npos) ++seen[zolva::gotext::TrimSpace(std::string_view(line).substr(0, eq))];
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  std::string existing(reinterpret_cast<const char*>(data), size);
  const std::vector<zolva::npmrc::Setting> settings{{"registry", "https://r/js/"}, {"//r/js/:_auth", "QQ=="}};
  const std::vector<std::string> remove{"//r/js/:_authToken", "//r/js/:username"};
  std::string once = zolva::npmrc::Merge(existing, settings, remove);
  Require(once.find("registry=https://r/js/") != std::string::npos, "the registry is written");
  std::map<std::string, int> keys = topLevelKeys(once);
  for (const auto& s : settings) Require(keys[s.Key] <= 1, "each of our keys is set once as npm reads the file");
  for (const std::string& k : remove) Require(keys[k] == 0, "a removed key is gone as npm reads the file");
  std::string twice = zolva::npmrc::Merge(once, settings, remove);
  Require(zolva::npmrc::Merge(twice, settings, remove) == twice, "merging again changes nothing");
  return 0;
}
