// GitHub REST API clients: every request passes the instrumented transport
// (platform/http/httpmetrics.h). NewClientWithToken adds a fixed bearer
// token over the context's OAuth HTTP client, else the process default.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/http/httplog.h"

namespace zolva::github {

inline constexpr std::string_view kDefaultBaseURL = "https://api.github.com/";

class Client {
 public:
  Client(httplog::RoundTrip transport, std::string baseURL)
      : transport_(std::move(transport)), baseURL_(std::move(baseURL)) {}
  // One request to `path`, relative to the base URL ("repos/o/r/tags").
  Result<httplog::Response> Do(const Context& ctx, const std::string& method, std::string_view path,
                               std::vector<std::pair<std::string, std::string>> headers = {}) const;
  const std::string& BaseURL() const { return baseURL_; }

 private:
  httplog::RoundTrip transport_;
  std::string baseURL_;
};

struct ClientOptions {
  httplog::RoundTrip transport;
  std::string baseURL = std::string(kDefaultBaseURL);
};
// An option may refuse what it is given.
using ClientOption = std::function<Status(ClientOptions&)>;

// Sends through `transport` (the first option NewClientWithOptions applies).
ClientOption WithTransport(httplog::RoundTrip transport);
// Another API root ("https://ghe.example/api/v3/"); it must be an http(s) URL.
ClientOption WithBaseURL(std::string url);

// Wraps `transport` with the instrumented stack, then applies the options in
// order; a refusal comes back as "creating github client: %w".
Result<std::unique_ptr<Client>> NewClientWithOptions(httplog::RoundTrip transport,
                                                     const std::vector<ClientOption>& options);
// NewClientWithOptions with no options; cannot fail (aborts "sdk.NewClient: %v").
std::unique_ptr<Client> NewClient(httplog::RoundTrip transport);
// A client whose every request carries `token` as its bearer credential. The
// token is not tested here: a wrong one shows in the API's answers.
std::unique_ptr<Client> NewClientWithToken(const Context& ctx, std::string token);

// The transport that adds "Authorization: Bearer <token>" over `base`.
httplog::RoundTrip BearerTransport(std::string token, httplog::RoundTrip base);
// A context naming the HTTP client that OAuth clients are built on.
Context WithOAuthHTTPClient(const Context& ctx, httplog::RoundTrip transport);

// The GitHub client's and the git runner's metric families; once per process.
void RegisterMetrics();

}  // namespace zolva::github
