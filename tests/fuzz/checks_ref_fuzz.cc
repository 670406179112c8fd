// A checks REF as a user or a script types it: parsing never fails open.
// What it accepts is of exactly one kind with only that kind's fields, a
// commit is 40 lower-case hex digits, a pull request's number is positive
// and its URL is a GitHub pull request URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "checks/resolve/ref.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zolva::resolve;
  using zolva::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parseChecksRef(text);
  if (!parsed.ok()) {
    Require(!parsed.error().Message().empty());
    return 0;
  }
  const checksRef& ref = *parsed;
  switch (ref.kind) {
    case refDirectory:
      Require(!ref.dir.empty() && ref.revision.empty() && ref.run.empty());
      break;
    case refPullRequest:
      Require(ref.number >= 1 && !ref.owner.empty() && !ref.repo.empty());
      Require(ref.pullRequestURL().rfind("https://github.com/", 0) == 0);
      break;
    case refCommit:
      Require(ref.revision.size() == 40);
      for (char c : ref.revision) Require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
      break;
    case refRun:
      Require(matchesRunName(ref.run) || matchesRunID(ref.run));
      break;
    case refWorkflowRun:
      Require(matchesWorkflowRunName(ref.workflowRun));
      break;
    default:
      std::abort();
  }
  return 0;
}
