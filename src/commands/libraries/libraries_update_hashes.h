// `libraries update-hashes`: its options and the steps its tests reach.
#pragma once

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "commands/libraries/libraries_registry_auth.h"

namespace zolva::updatehashes {
class RunErrors;
}  // namespace zolva::updatehashes

namespace zolva::commands::libraries {

struct updateHashesOptions {
  std::string ecosystemsURL, registryURL, parent, ecosystem = "auto", cuda, fallbackRegistryURL, token, username,
      password;
  bool noAuth = false, ignoreNetrc = false, remediated = false, replace = false, dryRun = false, noColor = false,
       verbose = false;
  std::vector<std::string> includeScopes;
  bool includeAllScopes = false;
};

librariesAuthFlags updateHashesAuthFlags(const updateHashesOptions& o);
Status validateUpdateHashesAuthAndRegistryFlags(const updateHashesOptions& o);
bool validUpdateHashesCUDAVariant(const std::string& value);
// "js" or "python".
Result<std::string> resolveUpdateHashesEcosystem(const std::string& flag, const std::string& lockfilePath);
std::vector<std::string> buildUpdateHashesPythonURLs(const std::string& base, bool remediated, const std::string& cuda);
std::set<std::string> normalizeIncludeScopes(const std::vector<std::string>& values);

// The guidance after a rewrite, without trailing line breaks. `replace`:
// the run dropped hashes the lockfile held; `changed`: it changed any hash
// at all (no line then claims hashes were replaced or kept beside new ones);
// `keptAlone`: entries an append left as they were;
// `alreadyCurrent`: entries that held the registry's hashes before the run
// (without a change, only they make an install fetch from Zolvane);
// `partlyUpdated`: Python entries some of whose files stayed on their own
// index.
std::string nextUpdateHashesStepsMessage(const std::string& format, bool replace, int notInZolvane,
                                         bool changed = true, int keptAlone = 0, int alreadyCurrent = 0,
                                         int partlyUpdated = 0);
std::string pyUpdateHashesModeIntro(bool replace, const std::string& installCommand, bool changed = true);
// The command's error for a run that left `errors` errors, `editErrors` of
// them edits the codec could not place and the others failed lookups.
Error updateHashesFailure(size_t errors, int editErrors);
// Prints the grouped failures to `err`, the listed ones by name and the
// rest counted; returns the command's error.
Error reportUpdateHashesErrors(const Context& ctx, printable::Writer err, const updatehashes::RunErrors& errors,
                               credentials::CredentialProvider& provider, const updateHashesOptions& o,
                               const std::string& ecosystem, const std::string& baseURL, int editErrors = 0);
std::string describeUpdateHashesCredential(const Context& ctx, credentials::CredentialProvider& provider,
                                           const std::string& ecosystem, const updateHashesOptions& o);

}  // namespace zolva::commands::libraries
