// The laptop's readers of other programs' answers and files, on any bytes
// (the first byte picks the reader): a user helper's reply, git's
// credential answer, Docker's config.json and helper reply, Claude Code's
// stored login and Google's credentials document. A Basic credential that
// is read always holds both halves.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "develop/laptop/claude.h"
#include "develop/laptop/helper.h"
#include "develop/laptop/oci_helper.h"
#include "fuzz_check.h"
#include "signin/googleadc/googleadc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace laptop = zolva::laptop;
  using zolva::fuzz::Require;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      auto c = laptop::parseHelperReply(text, "zolva-credential-x");
      if (c.ok()) Require(!c->Secret.empty());
      break;
    }
    case 1: {
      auto c = laptop::parseGitCredential(text, "github.com");
      if (c.ok()) Require(c->Secret.find(':') != std::string::npos);
      break;
    }
    case 2: {
      auto cfg = laptop::parseDockerConfig(text);
      if (!cfg.ok()) break;
      for (const auto& [key, entry] : cfg->auths) {
        laptop::registryHost(key);
        auto c = laptop::inlineDockerCredential(entry, "h");
        if (c.ok()) Require(c->Secret.find(':') != std::string::npos);
      }
      for (const auto& [host, name] : cfg->credHelpers)
        if (laptop::validHelperName(name).ok()) Require(name.find('/') == std::string::npos);
      break;
    }
    case 3: {
      auto c = laptop::parseDockerHelperReply(text, "h");
      if (c.ok()) Require(c->Secret.find(':') != std::string::npos);
      break;
    }
    case 4: {
      auto c = laptop::parseClaudeCredentials(text);
      if (c.ok()) Require(!c->Secret.empty());
      break;
    }
    case 5: {
      auto adc = zolva::googleadc::Parse(text);
      if (adc.UserRefresh()) Require(adc.Type == "authorized_user");
      adc.String();
      break;
    }
  }
  return 0;
}
