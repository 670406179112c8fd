#include "commands/auth/pelvarin_sts.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "base/idle_deadline.h"
#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/url.h"
#include "platform/http/httplog.h"
#include "base/sanitize.h"
#include "base/subprocess.h"
#include "platform/bundles/calls.h"


namespace zolva::commands::authfamily::pelvarin {

namespace {

constexpr int kExchangeAttempts = 3;

std::chrono::milliseconds retryPause() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 200)(rng));
}

// Worth another attempt: a service that was down, not one that went quiet
// (unavailable to gRPC too), which would be waited for as long again.
bool unavailable(const Error& err) {
  auto status = FindRpcStatus(err);
  return status && status->code == rpccode::kUnavailable && !netidle::IsFinal(err);
}

}  // namespace

Result<std::string> AudienceOf(const std::string& origin) {
  auto parsed = ParseURL(origin);
  if (!parsed.ok()) return parsed.error();
  std::string host = parsed->Hostname();
  if (host.empty()) return Errorf("the Pelvarin STS origin {} has no host", gotext::Quote(origin));
  return host;
}

Result<std::string> Exchange(const Context& ctx, const ExchangeRequest& request) {
  auto clients = platform::bundles::DialTokenService(ctx, request.origin, "Bearer " + request.platformToken);
  if (!clients.ok()) return clients.error();
  const platform::bundles::TokenExchange req{{"does-not-matter"}, request.scope, {request.scope}, request.identity};
  Result<std::string> answer = NewError("no exchange attempted");
  for (int attempt = 0; attempt < kExchangeAttempts; ++attempt) {
    if (attempt > 0 && ctx.WaitFor(retryPause())) break;
    answer = platform::bundles::ExchangeToken(ctx, **clients, req);
    if (answer.ok() || !unavailable(answer.error())) break;
  }
  clients->reset();
  return answer;
}

Status Revoke(const Context& ctx, const std::string& githubAPI, const std::string& token) {
  // A 204 and no body; an error page is read for its status alone.
  httplog::Request req({std::chrono::seconds(30), 64 << 10});
  req.method = "DELETE";
  std::string base = githubAPI;
  while (!base.empty() && base.back() == '/') base.pop_back();
  req.url = base + "/installation/token";
  req.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/vnd.github+json"}};
  ZOLVA_ASSIGN_OR_RETURN(httplog::Response resp, httplog::Do(ctx, req));
  if (resp.statusCode == 204) return OkStatus();
  // GitHub's answer reaches the terminal: cleaned of controls.
  return Errorf("unexpected status code {}: {}", resp.statusCode, style::Sanitize(resp.body));
}

Result<int> RunWithToken(const Context& ctx, const std::vector<std::string>& argv, const std::string& token) {
  if (argv.empty()) return NewError("no command to run");
  // The command runs in our terminal with our environment, the token laid
  // over any GITHUB_TOKEN of ours; the context's end stops it.
  subprocess::Streams io;
  io.ctx = &ctx;
  io.env = {"GITHUB_TOKEN=" + token};
  ZOLVA_ASSIGN_OR_RETURN(subprocess::Program program, subprocess::Find(argv.front()));
  return subprocess::Run(program, std::vector<std::string>(argv.begin() + 1, argv.end()), io);
}

}  // namespace zolva::commands::authfamily::pelvarin
