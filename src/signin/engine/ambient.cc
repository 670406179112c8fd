/*
 * Obtains an identity token from the surroundings of a CI job or cloud machine, with no user
 * involved. Providers sit in a process-wide list behind a mutex, which starts empty and is filled
 * through RegisterAmbientProvider or SetAmbientProviders. ambientIdentityToken makes one pass over
 * the enabled providers in list order, and provideAmbientToken repeats that pass with growing
 * waits. The two are linked by the error's identity: only an error wrapping ErrMalformedJSON is
 * retried, and any other ends the attempt at once.
 */
#include "signin/engine/ambient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <random>

#include "base/duration.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/sanitize.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "frame/logger.h"
#include "platform/http/httplog.h"
#include "signin/login/login.h"
#include "signin/tokens/received_token.h"
#include "base/subprocess.h"
#include "signin/sts/sts.h"

namespace zolva::signin {

namespace {

// An identity token's answer: a JWT, or a JSON object holding one.
constexpr int64_t kIdentityAnswerLimit = 256 << 10;

std::mutex& providersLock() {
  static std::mutex mu;
  return mu;
}

std::vector<AmbientProviderPtr>& providers() {
  static std::vector<AmbientProviderPtr> list;
  return list;
}

// Unset and empty variables look the same to callers, which also avoids building a string from a
// null pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class GitHubActionsProvider final : public AmbientProvider {
 public:
  std::string Name() const override { return "github-actions"; }
  bool Enabled(const Context&) const override {
    // GitHub sets both variables only for jobs granted the id-token write permission, so other
    // jobs skip this provider.
    return !env("ACTIONS_ID_TOKEN_REQUEST_URL").empty() && !env("ACTIONS_ID_TOKEN_REQUEST_TOKEN").empty();
  }
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override {
    std::string url = env("ACTIONS_ID_TOKEN_REQUEST_URL");
    // The URL may already carry a query: "x?a=1" continues with "&audience=", a bare "x" with
    // "?audience=".
    url += (url.find('?') == std::string::npos ? "?" : "&");
    url += "audience=" + QueryEscape(audience);
    httplog::Request req({login::kRequestTimeout, kIdentityAnswerLimit});
    req.url = url;
    req.headers = {{"Authorization", "bearer " + env("ACTIONS_ID_TOKEN_REQUEST_TOKEN")},
                   {"Accept", "application/json; api-version=2.0"}};
    auto resp = httplog::Do(ctx, req);
    if (!resp.ok()) return Wrap(resp.error(), "requesting the GitHub Actions identity token");
    if (resp->statusCode != 200) return Errorf("requesting the GitHub Actions identity token: {}", resp->status);
    nlohmann::json doc = boundedjson::ParseOrDiscarded(resp->body);
    // The one failure here that provideAmbientToken retries; a bad status or an answer without a
    // token is final.
    if (doc.is_discarded()) return MalformedJSON("the GitHub Actions identity token answer is not JSON");
    // On a value that is not an object, find gives end(), so calling it ahead of the is_object
    // test is harmless and an array ends in the no-token error.
    auto value = doc.find("value");
    if (!doc.is_object() || value == doc.end() || !value->is_string() || value->get<std::string>().empty()) {
      return NewError("the GitHub Actions identity token answer holds no token");
    }
    return value->get<std::string>();
  }
};

bool onPath(const std::string& program) { return subprocess::Find(program).ok(); }

class BuildkiteProvider final : public AmbientProvider {
 public:
  std::string Name() const override { return "buildkite-agent"; }
  bool Enabled(const Context&) const override {
    // Both are needed: the variable shows a Buildkite job, and Provide has to run the agent
    // program.
    return !env("BUILDKITE_AGENT_ACCESS_TOKEN").empty() && onPath("buildkite-agent");
  }
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override {
    std::string out, err;
    subprocess::Streams io;
    io.captureOut = &out;
    io.captureErr = &err;
    io.errTail = style::kChildTextCap;
    io.ctx = &ctx;
    ZOLVA_ASSIGN_OR_RETURN(subprocess::Program agent, subprocess::Find("buildkite-agent"));
    auto status = subprocess::Run(agent, {"oidc", "request-token", "--audience", audience}, io);
    if (!status.ok()) return Wrap(status.error(), "running buildkite-agent");
    // A run that failed altogether was handled above; this is an agent that ran and refused, whose
    // own error output explains why.
    if (*status != 0) {
      return Errorf("buildkite-agent oidc request-token exited with status {}: {}", *status, style::ChildText(err));
    }
    // Command output usually ends in a newline, which must not become part of the token.
    std::string tok = gotext::TrimSpace(out);
    if (tok.empty()) return NewError("buildkite-agent returned no identity token");
    return tok;
  }
};

// Google workload identity: the metadata server of a Google Cloud machine
// signs an identity token for the machine's service account.
class GoogleWorkloadProvider final : public AmbientProvider {
 public:
  std::string Name() const override { return "google-workload-identity"; }
  // Only where the metadata server is named: taking every Google machine
  // for a workload would send any sign-in there, CI hosts' included.
  bool Enabled(const Context&) const override { return !env("GCE_METADATA_HOST").empty(); }
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override {
    std::string host = env("GCE_METADATA_HOST");
    httplog::Request req({login::kRequestTimeout, kIdentityAnswerLimit});
    req.url = "http://" + host + "/computeMetadata/v1/instance/service-accounts/default/identity?audience=" +
              QueryEscape(audience) + "&format=full";
    // The metadata server refuses requests without this header.
    req.headers = {{"Metadata-Flavor", "Google"}};
    auto resp = httplog::Do(ctx, req);
    if (!resp.ok()) return Wrap(resp.error(), "requesting the Google identity token");
    if (resp->statusCode != 200) return Errorf("requesting the Google identity token: {}", resp->status);
    std::string tok = gotext::TrimSpace(resp->body);
    if (tok.empty()) return NewError("the metadata server returned no identity token");
    return tok;
  }
};

}  // namespace

void RegisterAmbientProvider(AmbientProviderPtr provider) {
  std::lock_guard<std::mutex> held(providersLock());
  // Appended without a check for duplicates: a provider registered twice is asked twice when it
  // fails. Order of registration is order of preference.
  providers().push_back(std::move(provider));
}

void SetAmbientProviders(std::vector<AmbientProviderPtr> list) {
  std::lock_guard<std::mutex> held(providersLock());
  providers() = std::move(list);
}

std::vector<AmbientProviderPtr> AmbientProviders() {
  std::lock_guard<std::mutex> held(providersLock());
  // Returns a copy, so the providers' slow work, network calls and child processes, runs without
  // the lock, and replacing the list does not disturb a pass under way.
  return providers();
}

// A single shared instance, which Is looks for in an error's chain.
const Error& ErrMalformedJSON() {
  static const Error e = NewError("malformed JSON from the identity token provider");
  return e;
}

// Changes the text but keeps the sentinel underneath, so the error still counts as retryable.
Error MalformedJSON(std::string detail) { return WrapText(ErrMalformedJSON(), std::move(detail)); }

bool AmbientCredentialsEnabled(const Context& ctx) {
  for (const auto& p : AmbientProviders()) {
    if (p->Enabled(ctx)) return true;
  }
  return false;
}

Result<std::string> ambientIdentityToken(const Context& ctx, const std::string& audience) {
  // Stands only if no provider is enabled. Otherwise each failure replaces it, and the caller sees
  // the last one.
  Error last = NewError("no ambient identity token provider is available");
  for (const auto& p : AmbientProviders()) {
    if (!p->Enabled(ctx)) continue;
    Result<std::string> tok = p->Provide(ctx, audience);
    if (tok.ok()) {
      // The first provider to answer settles the matter: if ReceivedToken returns an error, it
      // goes to the caller and no further provider is asked.
      return zolva::tokens::ReceivedToken(*tok, fmt::format("the CI identity-token source {} answered", p->Name()));
    }
    last = tok.error();
  }
  return last;
}

// The classes are local to this file, so these functions are the way to get one. Creating a
// provider does not register it.
AmbientProviderPtr NewGitHubActionsProvider() { return std::make_shared<GitHubActionsProvider>(); }
AmbientProviderPtr NewBuildkiteProvider() { return std::make_shared<BuildkiteProvider>(); }
AmbientProviderPtr NewGoogleWorkloadProvider() { return std::make_shared<GoogleWorkloadProvider>(); }

// Doubles the base for each attempt, caps it at 25 s and adds random jitter of less than a
// quarter. With a base of 1 s, attempt 3 gives 4 s plus jitter, so under 5 s; attempt 6 would give
// 32 s, is cut to 25 s and stays under 31.25 s.
std::chrono::nanoseconds ambientTokenRetryBackoff(int attempt, std::chrono::nanoseconds base) {
  using std::chrono::nanoseconds;
  if (base.count() <= 0) base = std::chrono::seconds(1);
  // The first attempt waits the plain base. An attempt of 0 gives -1 here and leaves the wait at
  // zero.
  int shifts = attempt - 1;
  nanoseconds d{0};
  if (shifts >= 0 && shifts < 64) {
    d = base;
    // Stopping at 25 s keeps the doubling from overflowing; a base already above that is not
    // doubled, only cut by the min below.
    for (int i = 0; i < shifts && d < std::chrono::seconds(25); ++i) d *= 2;
  }
  d = std::min<nanoseconds>(d, std::chrono::seconds(25));
  // Below 4 ns the quarter is zero and the upper bound would be -1, an invalid range for the
  // distribution.
  if (d / 4 >= nanoseconds(1)) {
    // One generator per thread, because the engine is not safe to share without a lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<int64_t> jitter(0, (d / 4).count() - 1);
    d += nanoseconds(jitter(rng));
  }
  return d;
}

Result<std::string> provideAmbientToken(const Context& ctx, const std::string& audience,
                                        std::chrono::nanoseconds baseWait, const Sleeper& sleep) {
  // Nine attempts mean at most eight waits: with a 1 s base 1+2+4+8+16+25+25+25 = 106 s, before
  // jitter.
  constexpr int kAttempts = 9;
  Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Result<std::string> tok = ambientIdentityToken(ctx, audience);
    if (tok.ok()) return tok;
    last = tok.error();
    if (!Is(last, ErrMalformedJSON())) return last;
    // No wait after the last attempt, as nothing would follow it.
    if (attempt == kAttempts) break;
    std::chrono::nanoseconds wait = ambientTokenRetryBackoff(attempt, baseWait);
    logging::WarnContextf(ctx, "transient OIDC token provider error (attempt {}/{}), retrying in {}: {}", attempt,
                          kAttempts, FormatDuration(wait), last.Message());
    // An empty `sleep` means the real one. A wait cut short ends the retries with its own error,
    // not the provider's.
    Status waited = sleep ? sleep(ctx, wait) : sts::SleepContext(ctx, wait);
    if (!waited.ok()) return waited.error();
  }
  return last;
}

}  // namespace zolva::signin
