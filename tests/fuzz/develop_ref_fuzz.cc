// Repository addresses and --env values on any text: a normalised repository
// is an https URL with an owner/repo path, and the --env grammar answers
// every text with a choice or a refusal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "develop/client/envdoc.h"
#include "develop/session/git.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace dv = zolva::develop;
  using zolva::fuzz::Require;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto repo = dv::NormalizeRepo(text); repo.ok()) {
    Require(repo->rfind("https://", 0) == 0);
    Require(repo->find('/', 8) != std::string::npos);
  }
  if (auto choice = dv::ParseEnvChoice(text); choice.ok()) {
    Require(*choice == "" || *choice == "default" || *choice == "generate" || *choice == "path");
    Require((*choice == "path") == !dv::ResolveConfigPath(text).empty());
  }
  return 0;
}
