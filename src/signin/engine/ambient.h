// Ambient CI identity-token sources behind one interface, and the registry
// the program fills at start-up (the token file that runners mount lives
// with the commands; GitHub Actions, the Buildkite agent, Google
// service-account impersonation and Google workload identity live here).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::signin {

class AmbientProvider {
 public:
  virtual ~AmbientProvider() = default;
  virtual std::string Name() const = 0;
  // Whether this source is present in the environment of the process.
  virtual bool Enabled(const Context& ctx) const = 0;
  // An identity token for `audience`. An answer that is not valid JSON is
  // reported through MalformedJSON, which callers treat as transient.
  virtual Result<std::string> Provide(const Context& ctx, const std::string& audience) const = 0;
};
using AmbientProviderPtr = std::shared_ptr<const AmbientProvider>;

// Appends a provider; providers are asked in the order they were added.
void RegisterAmbientProvider(AmbientProviderPtr provider);
// Replaces the whole list (tests).
void SetAmbientProviders(std::vector<AmbientProviderPtr> providers);
std::vector<AmbientProviderPtr> AmbientProviders();

// The sentinel a malformed JSON answer wraps; test with Is().
const Error& ErrMalformedJSON();
Error MalformedJSON(std::string detail);

// Whether any registered provider is enabled.
bool AmbientCredentialsEnabled(const Context& ctx);
// The token of the first enabled provider that answers without error; the
// last error when none does.
Result<std::string> ambientIdentityToken(const Context& ctx, const std::string& audience);

// GitHub Actions: ACTIONS_ID_TOKEN_REQUEST_URL and ACTIONS_ID_TOKEN_REQUEST_TOKEN.
AmbientProviderPtr NewGitHubActionsProvider();
// The Buildkite agent: `buildkite-agent oidc request-token --audience A`
// when BUILDKITE_AGENT_ACCESS_TOKEN is set and the agent is on the path.
AmbientProviderPtr NewBuildkiteProvider();
// Google workload identity: the metadata server named by GCE_METADATA_HOST.
AmbientProviderPtr NewGoogleWorkloadProvider();
// Google service-account impersonation: when GOOGLE_SERVICE_ACCOUNT_NAME
// names an account, the application-default credentials ask the IAM
// credentials service's generateIdToken for that account's token.
AmbientProviderPtr NewGoogleImpersonationProvider();
// The IAM credentials service's base URL, and its replacement (tests; an
// empty one restores Google's).
std::string IAMCredentialsEndpoint();
void SetIAMCredentialsEndpoint(std::string url);

// Waits and retries for ambient tokens (injectable for tests).
using Sleeper = std::function<Status(const Context&, std::chrono::nanoseconds)>;

// Up to 9 attempts; a malformed-JSON answer is retried after
// ambientTokenRetryBackoff, any other error is returned at once.
Result<std::string> provideAmbientToken(const Context& ctx, const std::string& audience,
                                        std::chrono::nanoseconds baseWait, const Sleeper& sleep = nullptr);
std::chrono::nanoseconds ambientTokenRetryBackoff(int attempt, std::chrono::nanoseconds base);

}  // namespace zolva::signin
