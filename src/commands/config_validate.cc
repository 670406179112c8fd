// `config validate`: whether this machine can reach what the configuration
// names. One row per check; a host that does not resolve or a platform
// endpoint that does not answer makes the exit status non-zero after the
// rows are printed.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/url.h"
#include "commands/config_family.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/json_value.h"
#include "frame/logger.h"
#include "frame/table.h"
#include "platform/bundles/bundles.h"
#include "platform/bundles/calls.h"
#include "platform/http/httplog.h"
#include "frame/util.h"
#include "frame/output.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"

namespace zolva::commands::configfamily {

namespace {

// Every network check gets this long at most, within the command's context.
constexpr auto kCheckTimeout = std::chrono::seconds(5);
// An answer is all a check asks for; its body is not read.
constexpr int64_t kCheckAnswerLimit = 64 << 10;

constexpr char kPass[] = "pass";
constexpr char kFail[] = "fail";
constexpr char kGRPCEnabled[] = "gRPC enabled";
constexpr char kGRPCDisabled[] =
    "gRPC not enabled. Please use --sts-http1-downgrade=true and --validate=false when logging in";
constexpr char kHTTPEnabled[] = "HTTP enabled";
constexpr char kHTTPDisabled[] = "HTTP not enabled";
// The result of a platform row whose value is no endpoint, before why.
constexpr char kNotAnEndpoint[] = "not a valid URL: ";

struct PlatformValidation {
  std::string Value, Result;
};
using Results = std::map<std::string, PlatformValidation>;

// The outside hosts the platform depends on, by row word.
const std::vector<std::pair<std::string, std::string>>& builtInHosts() {
  static const std::vector<std::pair<std::string, std::string>> hosts = {
      {"package-repo", "packages.zolvane.dev"},
      {"vorlen", "ghcr.io"},
      {"storage", "zolvane.r2.cloudflarestorage.com"},
      {"support", "zolvane.zendesk.com"},
      {"auth0", "zolvane.us.auth0.com"},
      {"google-user-content", "lh3.googleusercontent.com"},
      {"github-content", "raw.githubusercontent.com"},
      {"google-storage", "storage.googleapis.com"},
  };
  return hosts;
}

// Tests point rows of the host table elsewhere with "word=host,..." in this
// variable (as the release endpoints are pointed elsewhere).
constexpr char kHostsEnv[] = "ZOLVA_VALIDATE_HOSTS";

// The host table in its order, "domains." row names and their hosts.
Result<std::vector<std::pair<std::string, std::string>>> hostTable() {
  auto hosts = builtInHosts();
  const char* env = std::getenv(kHostsEnv);
  for (const std::string& entry : gotext::Split(env ? env : "", ",")) {
    if (gotext::TrimSpace(entry).empty()) continue;
    size_t eq = entry.find('=');
    std::string word = entry.substr(0, eq);
    std::string host = eq == std::string::npos ? "" : entry.substr(eq + 1);
    auto row = std::find_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.first == word; });
    if (row == hosts.end() || host.empty()) {
      return zolverr::New(Error(), zolverr::kCodeConfig,
                          fmt::format("{}: {} names no row of the host table", kHostsEnv, gotext::Quote(entry)));
    }
    row->second = host;
  }
  for (auto& [word, host] : hosts) word = "domains." + word;
  return hosts;
}

std::string lookup(const Context& ctx, const std::string& address) {
  auto r = util::DomainLookup(address);
  if (r.ok()) return kPass;
  logging::InfoContextf(ctx, "failed to resolve {}; err={}", address, r.error().Message());
  return kFail;
}

bool checkHTTP(const Context& ctx, const std::string& address, const std::string& path) {
  auto [bounded, release] = WithTimeout(ctx, kCheckTimeout);
  httplog::Request req({kCheckTimeout, kCheckAnswerLimit});
  req.url = address + path;
  auto resp = httplog::Do(bounded, req);
  release();
  if (resp.ok()) return true;
  logging::InfoContextf(ctx, "failed to get {}: {}", req.url, resp.error().Message());
  return false;
}

// `call` pings one endpoint's ping service under the check's deadline.
bool ping(const Context& ctx, const std::function<Status(const Context&)>& call, const char* what) {
  auto [bounded, release] = WithTimeout(ctx, kCheckTimeout);
  Status s = call(bounded);
  release();
  if (s.ok()) return true;
  logging::InfoContext(ctx, fmt::format("failed to ping {} over grpc", what), "err", s.error().Message());
  return false;
}

void setProtocolResults(Results& r, const std::string& key, const std::string& value, bool grpc, bool http) {
  r["protocol.grpc." + key] = {value, grpc ? kGRPCEnabled : kGRPCDisabled};
  r["protocol.http." + key] = {value, http ? kHTTPEnabled : kHTTPDisabled};
}

Status printValidationTable(Impl& impl, const Results& results) {
  auto t = table::CreateStandardTable({"Name", "Value", "Result"}, impl.Out,
                                      {[](table::Config& c) { c.bodyAlign = table::Align::Right; }});
  for (const auto& [name, v] : results) {
    std::string shown = v.Result == kFail   ? fmt::format("❌ Domain {} cannot be resolved.", gotext::Quote(v.Value))
                        : v.Result == kPass ? "✅"
                                            : v.Result;
    t->Append({name, v.Value, shown});
  }
  t->Render();
  return impl.Out ? OkStatus() : NewError("write: output stream failed");
}

Status runValidate(ConfigImpl& f, cli::Command& cmd) {
  Context ctx = cmd.GetContext();
  ZOLVA_ASSIGN_OR_RETURN(auto hosts, hostTable());
  f.requiredEndpointsValid = config::RequiredEndpointsValid();
  if (f.requiredEndpointsValid) {
    f.impl.emplace(NewImplWithClientsOrDie(ctx, cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr()));
  }
  Impl& impl = *f.impl;
  config::Config c = config::Values();
  Results r;
  const std::pair<const char*, std::string> platform[] = {{"platform.api", c.Platform.API},
                                                          {"platform.console", c.Platform.Console},
                                                          {"platform.issuer", c.Platform.Issuer},
                                                          {"platform.registry", c.Platform.Registry}};
  for (const auto& [key, value] : platform) {
    // A value that is no endpoint is reported as such, never looked up or dialled.
    Status usable = CheckServiceURL(value);
    r[key] = {value, usable.ok() ? lookup(ctx, value) : kNotAnEndpoint + usable.error().Message()};
  }
  for (const auto& [key, host] : hosts) r[key] = {host, lookup(ctx, host)};

  if (f.requiredEndpointsValid) {
    f.grpcEnabledOIDC = ping(
        ctx, [&](const Context& c) { return platform::bundles::PingIssuer(c, *impl.OIDCClients); }, "oidc");
    f.httpEnabledOIDC = checkHTTP(ctx, c.Platform.Issuer, "/ping/v1/ping");
    setProtocolResults(r, "platform.issuer", c.Platform.Issuer, f.grpcEnabledOIDC, f.httpEnabledOIDC);
    for (const char* path : {"/.well-known/openid-configuration", "/keys"}) {
      r[std::string("issuer") + path] = {c.Platform.Issuer,
                                         checkHTTP(ctx, c.Platform.Issuer, path) ? kHTTPEnabled : kHTTPDisabled};
    }
    f.grpcEnabledAPI = ping(
        ctx, [&](const Context& c) { return platform::bundles::PingAPI(c, impl.Clients->V1()); }, "api");
    f.httpEnabledAPI = checkHTTP(ctx, c.Platform.API, "/ping/v1/ping");
    setProtocolResults(r, "platform.api", c.Platform.API, f.grpcEnabledAPI, f.httpEnabledAPI);
  } else {
    for (const char* key : {"platform.issuer", "platform.api"}) {
      r[std::string("protocol.grpc.") + key] = r[key];
      r[std::string("protocol.http.") + key] = r[key];
    }
  }

  const std::string& format = impl.OutputFormat;
  Status printed;
  if (format.empty() || format == "table") {
    printed = printValidationTable(impl, r);
  } else if (format == "json") {
    JSONValue doc = JSONValue::Object();
    for (const auto& [name, v] : r) doc[name] = JSONValue::Object({{"Value", v.Value}, {"Result", v.Result}});
    printed = impl.PrintJSON(doc);
  } else {
    return zolverr::New(Error(), zolverr::kCodeConfig, fmt::format("format option {} is not implemented",
                                                                   gotext::Quote(format)));
  }
  ZOLVA_RETURN_IF_ERROR(printed);

  // A host that does not resolve and a platform endpoint that does not
  // answer gRPC fail the command once the rows are printed; HTTP answers are
  // reported only (gRPC-only deployments are normal).
  std::vector<std::string> failed;
  for (const auto& [name, v] : r) {
    const bool refused = gotext::HasPrefix(v.Result, kNotAnEndpoint);
    if ((v.Result == kFail || refused) && !name.starts_with("protocol.")) failed.push_back(name);
  }
  // A setting every other command refuses fails the diagnostics too.
  for (const std::string& key : config::RefusedKeys())
    if (std::find(failed.begin(), failed.end(), key) == failed.end()) failed.push_back(key);
  if (f.requiredEndpointsValid) {
    if (!f.grpcEnabledAPI) failed.push_back("protocol.grpc.platform.api");
    if (!f.grpcEnabledOIDC) failed.push_back("protocol.grpc.platform.issuer");
  }
  if (!failed.empty()) {
    return zolverr::New(Error(), zolverr::kCodeConfig, "checks failed: " + gotext::Join(failed, ", "));
  }
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> Validate(std::shared_ptr<ConfigImpl> f) {
  const std::vector<std::string> formats = {"json", "table"};
  auto cmd = std::make_unique<cli::Command>(reserved::Validate.Use({output::OutputOptions::Use(formats)}),
                                            "Run diagnostics on local config.");
  // Refused before a host is looked up.
  output::RefuseOtherFormats(*cmd, formats, {.code = zolverr::kCodeConfig});
  cmd->args = argrules::NoArgs;
  cmd->run = [f](cli::Command& c, const cli::Args&) -> Status { return runValidate(*f, c); };
  return cmd;
}

}  // namespace zolva::commands::configfamily
