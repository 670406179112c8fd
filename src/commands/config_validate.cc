// `config validate`: whether this machine can reach what the configuration
// names. One row per check; a failing platform check makes the exit status
// non-zero after the table is printed.
#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "commands/config_family.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/logger.h"
#include "frame/platform/httplog.h"
#include "frame/util.h"
#include "frame/zolverr.h"
#include "platform/connection/connection.h"
#include "platform/facade/facade.h"

namespace zolva::commands::configfamily {

namespace {

// Every network check gets this long at most, within the command's context.
constexpr auto kCheckTimeout = std::chrono::seconds(5);

constexpr char kPass[] = "pass";
constexpr char kFail[] = "fail";
constexpr char kGRPCEnabled[] = "gRPC enabled";
constexpr char kGRPCDisabled[] =
    "gRPC not enabled. Please use --sts-http1-downgrade=true and --validate=false when logging in";
constexpr char kHTTPEnabled[] = "HTTP enabled";
constexpr char kHTTPDisabled[] = "HTTP not enabled";

struct PlatformValidation {
  std::string Value, Result;
};
using Results = std::map<std::string, PlatformValidation>;

// The outside hosts the platform depends on.
const std::vector<std::pair<std::string, std::string>>& hostTable() {
  static const std::vector<std::pair<std::string, std::string>> hosts = {
      {"domains.package-repo", "packages.zolvane.dev"},
      {"domains.vorlen", "ghcr.io"},
      {"domains.storage", "zolvane.r2.cloudflarestorage.com"},
      {"domains.support", "zolvane.zendesk.com"},
      {"domains.auth0", "zolvane.us.auth0.com"},
      {"domains.google-user-content", "lh3.googleusercontent.com"},
      {"domains.github-content", "raw.githubusercontent.com"},
      {"domains.google-storage", "storage.googleapis.com"},
  };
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
  httplog::Request req;
  req.url = address + path;
  req.timeout = kCheckTimeout;
  auto resp = httplog::Do(bounded, req);
  release();
  if (resp.ok()) return true;
  logging::InfoContextf(ctx, "failed to get {}: {}", req.url, resp.error().Message());
  return false;
}

bool ping(const Context& ctx, platform::ping::Clients& clients, const platform::connection::ConnectionPtr& conn,
          const char* what) {
  auto [bounded, release] = WithTimeout(ctx, kCheckTimeout);
  ::zolvane::platform::ping::PingRequest req;
  ::zolvane::platform::ping::Response resp;
  auto& stub = clients.Ping();
  Status s = platform::connection::Call(bounded, *conn, "/zolvane.platform.ping.PingService/Ping", stub,
                                        &::zolvane::platform::ping::PingService::StubInterface::Ping, req, &resp);
  release();
  if (s.ok()) return true;
  logging::InfoContext(ctx, fmt::format("failed to ping {} over grpc", what), "err", s.error().Message());
  return false;
}

// Terminal columns of a cell: one per code point, two for the check marks.
size_t displayWidth(std::string_view s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    w += (s.substr(i).starts_with("✅") || s.substr(i).starts_with("❌")) ? 2 : 1;
  }
  return w;
}

void setProtocolResults(Results& r, const std::string& key, const std::string& value, bool grpc, bool http) {
  r["protocol.grpc." + key] = {value, grpc ? kGRPCEnabled : kGRPCDisabled};
  r["protocol.http." + key] = {value, http ? kHTTPEnabled : kHTTPDisabled};
}

Status printValidationTable(Impl& impl, const Results& results) {
  std::vector<std::array<std::string, 3>> rows = {{"Name", "Value", "Result"}};
  for (const auto& [name, v] : results) {
    std::string shown = v.Result == kFail   ? fmt::format("❌ Domain {} cannot be resolved.", gotext::Quote(v.Value))
                        : v.Result == kPass ? "✅"
                                            : v.Result;
    rows.push_back({name, v.Value, shown});
  }
  size_t width[3] = {0, 0, 0};
  for (const auto& row : rows) {
    for (int i = 0; i < 3; ++i) width[i] = std::max(width[i], displayWidth(row[i]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (int i = 0; i < 3; ++i) {
      line += std::string(width[i] - displayWidth(row[i]), ' ') + row[i];
      if (i < 2) line += "   ";
    }
    out += line + "\n";
  }
  impl.Print(out);
  return OkStatus();
}

Status runValidate(ConfigImpl& f, cli::Command& cmd) {
  Context ctx = cmd.GetContext();
  f.checkInvalidKeys();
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
  for (const auto& [key, value] : platform) r[key] = {value, lookup(ctx, value)};
  for (const auto& [key, host] : hostTable()) r[key] = {host, lookup(ctx, host)};

  if (f.requiredEndpointsValid) {
    f.grpcEnabledOIDC = ping(ctx, impl.OIDCClients->OIDCPing(), impl.OIDCClients->Connection(), "oidc");
    f.httpEnabledOIDC = checkHTTP(ctx, c.Platform.Issuer, "/ping/v1/ping");
    setProtocolResults(r, "platform.issuer", c.Platform.Issuer, f.grpcEnabledOIDC, f.httpEnabledOIDC);
    for (const char* path : {"/.well-known/openid-configuration", "/keys"}) {
      r[std::string("issuer") + path] = {c.Platform.Issuer,
                                         checkHTTP(ctx, c.Platform.Issuer, path) ? kHTTPEnabled : kHTTPDisabled};
    }
    auto& v1 = impl.Clients->V1();
    f.grpcEnabledAPI = ping(ctx, v1.Ping(), v1.Connection(), "api");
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
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [name, v] : r) doc[name] = {{"Value", v.Value}, {"Result", v.Result}};
    printed = impl.PrintJSON(doc);
  } else {
    return zolverr::New(Error(), zolverr::kCodeConfig, fmt::format("format option {} is not implemented",
                                                                   gotext::Quote(format)));
  }
  ZOLVA_RETURN_IF_ERROR(printed);

  // The required endpoints must resolve and answer gRPC; HTTP answers and
  // the outside hosts are reported only (gRPC-only deployments are normal).
  std::vector<std::string> failed;
  for (const char* key : {"platform.api", "platform.issuer"}) {
    if (r[key].Result == kFail) failed.push_back(key);
  }
  if (f.requiredEndpointsValid) {
    if (!f.grpcEnabledAPI) failed.push_back("protocol.grpc.platform.api");
    if (!f.grpcEnabledOIDC) failed.push_back("protocol.grpc.platform.issuer");
  }
  if (!failed.empty()) {
    return zolverr::New(Error(), zolverr::kCodeConfig, "platform checks failed: " + gotext::Join(failed, ", "));
  }
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> Validate(std::shared_ptr<ConfigImpl> f) {
  auto cmd = std::make_unique<cli::Command>(reserved::Validate.Use({"[--output=json|table]"}),
                                            "Run diagnostics on local config.");
  cmd->args = argrules::NoArgs;
  cmd->run = [f](cli::Command& c, const cli::Args&) -> Status { return runValidate(*f, c); };
  return cmd;
}

}  // namespace zolva::commands::configfamily
