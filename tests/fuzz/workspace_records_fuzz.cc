// The records a workspace upload reads from the user's checkout: git's raw
// diff and stage listings, and the imports of Claude instruction files.
// Any bytes give an answer, never a crash; every record read names a path
// that the input holds, and every import resolved stays below ~/.claude.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/gotext.h"
#include "develop/localtree/localtree.h"
#include "develop/workspace/shareable.h"
#include "develop/workspacedelta/delta.h"
#include "fuzz_check.h"

using zolva::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  for (const auto& c : zolva::workspacedelta::parseRaw(input)) {
    Require(input.find(c.path) != std::string::npos, "a raw record's path comes from the input");
  }
  auto git = [&](const zolva::Context&, const std::string&, const std::vector<std::string>&) {
    return zolva::Result<std::string>(input);
  };
  auto listing = zolva::localtree::List(zolva::Context::Background(), git, ".");
  if (listing.ok()) {
    for (size_t i = 1; i < listing->Files.size(); ++i) Require(listing->Files[i - 1] < listing->Files[i], "sorted, once");
  }
  for (const std::string& imp : zolva::develop::importsOf(input)) {
    Require(!imp.empty(), "imports are not empty");
    auto path = zolva::develop::resolveImport("CLAUDE.md", imp);
    if (path.ok()) {
      Require(*path != ".." && !zolva::gotext::HasPrefix(*path, "../") && !zolva::gotext::HasPrefix(*path, "/"),
              "a resolved import stays below ~/.claude");
    }
  }
  return 0;
}
