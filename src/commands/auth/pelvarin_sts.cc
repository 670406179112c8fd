#include "commands/auth/pelvarin_sts.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/url.h"
#include "platform/http/httplog.h"
#include "base/sanitize.h"
#include "platform/bundles/calls.h"

extern char** environ;

namespace zolva::commands::authfamily::pelvarin {

namespace {

constexpr int kExchangeAttempts = 3;

std::chrono::milliseconds retryPause() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 200)(rng));
}

bool unavailable(const Error& err) {
  auto status = FindRpcStatus(err);
  return status && status->code == rpccode::kUnavailable;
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
  httplog::Request req;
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
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "GITHUB_TOKEN=", 13) != 0) env.emplace_back(*e);
  env.push_back("GITHUB_TOKEN=" + token);
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data());
  if (rc != 0) return Errorf("exec: {}: {}", gotext::Quote(argv[0]), std::strerror(rc));
  CancelFunc unhook = ctx.OnDone([pid] { ::kill(pid, SIGKILL); });
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  unhook();
  if (waited < 0) return Errorf("wait: {}", std::strerror(errno));
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace zolva::commands::authfamily::pelvarin
