// The session document is resolved from files of any repository: any bytes,
// read as the develop document, as the check file it borrows from and as
// that file's environment, give exactly one outcome (a document within the
// size limit, the files still needed, or an error), never a crash.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "checks/authored/authored.h"
#include "fuzz_check.h"

namespace {

using zolva::fuzz::Require;

void checkResolved(const std::map<std::string, std::string>& files) {
  auto r = zolva::authored::ResolveDevelop(files);
  if (!r.ok()) return;
  Require(r->Document.empty() != r->Needed.empty(), "a document or the files still needed");
  Require(r->Document.size() <= zolva::authored::kMaxSessionDocumentBytes, "a document within the limit");
  for (const auto& path : r->Needed) Require(!files.count(path), "a file given is not asked for again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string develop = "version: 1\nfrom: .zolvane/ci/lint.yaml\n";
  const std::string lint = "version: 1\nenvironment: tools\nchecks:\n  lint: {cmd: make lint}\n";
  const std::string tools = "version: 1\nenvironment:\n  packages: [go]\n";
  checkResolved({{".zolvane/develop.yaml", text}});
  checkResolved({{".zolvane/develop.yaml", develop}, {".zolvane/ci/lint.yaml", text}});
  checkResolved(
      {{".zolvane/develop.yaml", develop}, {".zolvane/ci/lint.yaml", lint}, {".zolvane/ci/env/tools.yaml", text}});
  return 0;
}
