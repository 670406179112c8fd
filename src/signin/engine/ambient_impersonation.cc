// Google service-account impersonation as Google's own libraries do it: the
// application-default credentials are the source, and the IAM credentials
// service mints an identity token for the audience on behalf of the
// account named by GOOGLE_SERVICE_ACCOUNT_NAME (the source needs the
// Service Account OpenID Connect Identity Token Creator role on it).
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/gotext.h"
#include "base/json.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "signin/googleadc/googleadc.h"
#include "base/sanitize.h"
#include "platform/http/httplog.h"
#include "signin/engine/ambient.h"

namespace zolva::signin {

namespace {

constexpr char kAccountVariable[] = "GOOGLE_SERVICE_ACCOUNT_NAME";
// A generous bound on one answer: a token is a few KiB.
constexpr int64_t kAnswerLimit = 1 << 20;
constexpr std::chrono::seconds kCallTimeout{30};

std::mutex& endpointLock() {
  static std::mutex mu;
  return mu;
}

std::string& endpointSlot() {
  static std::string url = "https://iamcredentials.googleapis.com";
  return url;
}

std::string account() {
  const char* v = std::getenv(kAccountVariable);
  return v ? gotext::TrimSpace(v) : "";
}

// The service's own words for a refusal ({"error":{"message":…}}), cleaned
// for a terminal; empty when the answer holds none.
std::string refusalMessage(const std::string& body) {
  nlohmann::json doc = boundedjson::ParseOrDiscarded(body);
  if (doc.is_discarded() || !doc.is_object()) return "";
  auto error = doc.find("error");
  if (error == doc.end() || !error->is_object()) return "";
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return "";
  return style::SanitizeStripNewlines(message->get<std::string>());
}

class GoogleImpersonationProvider final : public AmbientProvider {
 public:
  std::string Name() const override { return "google-impersonation"; }
  // Only where the account is named: the application-default credentials
  // alone are a person's as often as a workload's.
  bool Enabled(const Context&) const override { return !account().empty(); }

  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override {
    std::string target = account();
    Result<googleadc::Access> source = googleadc::Mint(ctx);
    if (!source.ok()) return Wrapf(source.error(), "impersonating {}: getting the source credential", target);

    httplog::Request req({kCallTimeout, kAnswerLimit});
    req.method = "POST";
    req.url = IAMCredentialsEndpoint() + "/v1/projects/-/serviceAccounts/" + PathEscape(target) + ":generateIdToken";
    req.headers = {{"Authorization", "Bearer " + source->Token}, {"Content-Type", "application/json"}};
    req.body = nlohmann::json{{"audience", audience}, {"includeEmail", true}}.dump();
    Result<httplog::Response> resp = httplog::Do(ctx, req);
    if (!resp.ok()) return Wrapf(resp.error(), "impersonating {}: generating an identity token", target);
    if (resp->bodyOverflow) {
      return Errorf("impersonating {}: the IAM credentials answer is larger than {} bytes", target, kAnswerLimit);
    }
    if (resp->statusCode != 200) {
      std::string said = refusalMessage(resp->body);
      return Errorf("impersonating {}: generating an identity token: {}{}", target, resp->status,
                    said.empty() ? "" : ": " + said);
    }
    nlohmann::json doc = boundedjson::ParseOrDiscarded(resp->body);
    if (doc.is_discarded()) return MalformedJSON("the IAM credentials identity token answer is not JSON");
    auto token = doc.is_object() ? doc.find("token") : doc.end();
    if (token == doc.end() || !token->is_string() || token->get<std::string>().empty()) {
      return Errorf("impersonating {}: the IAM credentials answer holds no token", target);
    }
    return token->get<std::string>();
  }
};

}  // namespace

AmbientProviderPtr NewGoogleImpersonationProvider() { return std::make_shared<GoogleImpersonationProvider>(); }

std::string IAMCredentialsEndpoint() {
  std::lock_guard<std::mutex> held(endpointLock());
  return endpointSlot();
}

void SetIAMCredentialsEndpoint(std::string url) {
  std::lock_guard<std::mutex> held(endpointLock());
  endpointSlot() = url.empty() ? "https://iamcredentials.googleapis.com" : std::move(url);
}

}  // namespace zolva::signin
