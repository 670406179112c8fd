// Any bytes as a red job's log tail quoted in the pull-request body, and as
// the merge-commit listing: the evidence stays within its bounds, holds no
// terminal controls (tabs kept), and its fence is longer than every backtick run inside.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "checks/migrator/loop/internal.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zolva::migrator::loop;
  using zolva::fuzz::Require;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Blocked b{"budget", "", "r", text, {{"job", text}, {"", text}}};
  std::string evidence = bodyEvidence(b, {"secret-value"});
  Require(evidence.size() <= kBodyEvidenceBytes + 64, "the evidence is bounded");
  Require(evidence.find("secret-value") == std::string::npos, "a named secret never shows");
  // Tabs stand as they are: the tail is a log, and its columns keep them.
  for (unsigned char c : evidence) Require(c >= 0x20 || c == '\n' || c == '\t', "no control reaches the body");
  std::string fenced = fence(evidence);
  size_t ticks = fenced.find('\n');
  size_t longest = 0, run = 0;
  for (char c : evidence) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  Require(ticks > longest && ticks >= 3, "the fence outruns every backtick run");
  for (const std::string& head : MergedHeadsFromLog(text))
    Require(!head.empty() && head.find_first_of(" \t\n") == std::string::npos, "a head is one field");
  return 0;
}
