/*
 * Tests registries before a session starts and turns each failure into a sentence for the user.
 * CheckRegistryAccess probes the external registry first, then lets CheckPullCapability list the
 * group's repositories and probe the platform domain; only then does it weigh both results. Both
 * paths reach a registry through probeRegistry, and the translate functions reword RPC, transport
 * and HTTP errors. Nothing is kept between calls.
 */
#include "agent/client/preflight.h"

#include <chrono>
#include <ostream>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/url.h"
#include "frame/endpoints.h"
#include "frame/logger.h"
#include "frame/zolverr.h"
#include "oci/errors.h"
#include "oci/reference.h"
#include "oci/registry_transport.h"
#include "oci/transport.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"

namespace zolva::agent::client {

namespace {

// Limits one listing or one probe, not the whole check: with both registries configured,
// CheckRegistryAccess can spend it three times, 45 seconds, besides the credential lookups.
constexpr auto kProbeTimeout = std::chrono::seconds(15);

// Searches the message of every error in the chain, since the telling words may sit below a
// wrapper. Messages are lowered but `parts` are not, so each part must be written in lower case to
// match.
bool chainHas(const Error& err, std::initializer_list<const char*> parts) {
  for (const Error& e : err.Chain()) {
    std::string text = gotext::ToLower(e.Message());
    for (const char* p : parts) {
      if (text.find(p) != std::string::npos) return true;
    }
  }
  return false;
}

std::string defaultRegistryHost() {
  auto u = ParseURL(endpoints::kDefaultRegistry);
  return u.ok() ? u->host : "";
}

}  // namespace

std::string registryHostFromPrefix(std::string prefix) {
  if (gotext::HasPrefix(prefix, "https://")) prefix = prefix.substr(8);
  if (gotext::HasPrefix(prefix, "http://")) prefix = prefix.substr(7);
  size_t slash = prefix.find('/');
  return slash == std::string::npos ? prefix : prefix.substr(0, slash);
}

// Only these status codes get their own sentence. Any other code, and an error that carries no RPC
// status, goes through zolverr::Proto.
Error translatePlatformError(const Error& err) {
  if (auto st = FindRpcStatus(err)) {
    switch (st->code) {
      case rpccode::kDeadlineExceeded:
      case rpccode::kUnavailable: return NewError("Can't reach Zolvane right now. Please try again.");
      case rpccode::kPermissionDenied:
        return NewError("You don't have permission to access this Zolvane organization. Please contact your "
                        "administrator.");
      case rpccode::kUnauthenticated: return NewError("Your Zolvane session has expired. Please run: zolva auth login");
      default: break;
    }
  }
  return zolverr::Proto(err);
}

// The order of the tests decides the sentence: connection failures are recognised by their text
// first, and an HTTP status counts only when none of those words occur. A 503 gives "is reporting
// an error", while a 404 matches no case and ends at the docker login advice. `given` is used only
// when the host name doesn't resolve.
Error translateRegistryError(const std::string& host, const Error& err, std::string_view given) {
  if (chainHas(err, {"could not resolve", "couldn't resolve", "no such host", "name or service not known"})) {
    return Errorf("Can't find {}. Please check {}.", host, given);
  }
  if (chainHas(err, {"connection refused", "couldn't connect", "could not connect"})) {
    return Errorf("Can't connect to {}. Please check the registry is online.", host);
  }
  // The second test recognises a deadline error by identity, even when its text holds none of
  // these words.
  if (chainHas(err, {"i/o timeout", "timed out", "deadline exceeded"}) || Is(err, DeadlineExceeded())) {
    return Errorf("Connection to {} timed out. Please check your network.", host);
  }
  if (chainHas(err, {"tls:", "ssl", "certificate"})) {
    return Errorf("Couldn't establish a secure connection to {}.", host);
  }
  if (const auto* re = oci::RegistryErrorOf(err)) {
    int status = re->status();
    if (status == 401) return Errorf("Your credentials for {} aren't recognized. Please run: docker login {}", host, host);
    if (status == 403) {
      return Errorf("You don't have permission to access {}. Please contact your registry administrator.", host);
    }
    if (status >= 500) return Errorf("The registry at {} is reporting an error. Please try again later.", host);
  }
  return Errorf("Can't access {}. Please run: docker login {}", host, host);
}

Status probeRegistry(const Context& ctx, const std::string& host, oci::KeychainPtr keychain, std::string_view given) {
  // A null keychain means the default one, so callers may pass it through unchecked.
  if (!keychain) keychain = oci::DefaultKeychain();
  auto reg = oci::NewRegistry(host);
  if (!reg.ok()) return Errorf("{} isn't a valid registry hostname. Please check {}.", gotext::Quote(host), given);
  auto auth = keychain->Resolve(oci::Resource::Of(*reg));
  if (!auth.ok()) return Wrapf(auth.error(), "Couldn't obtain registry credentials for {}", host);
  // One deadline spans both the transport setup and the request. Each path below calls cancel as
  // soon as its last network step is over.
  auto [pctx, cancel] = WithTimeout(ctx, kProbeTimeout);
  auto rt = oci::RegistryTransport::New(pctx, *reg, *auth, {}, oci::DefaultTransport());
  if (!rt.ok()) {
    cancel();
    return translateRegistryError(host, rt.error(), given);
  }
  oci::HttpRequest req;
  // "/v2/" is the base endpoint of the registry API, so access is tested without naming a
  // repository.
  req.url = (*rt)->BaseURL() + "/v2/";
  auto resp = (*rt)->Do(pctx, std::move(req));
  cancel();
  if (!resp.ok()) return translateRegistryError(host, resp.error(), given);
  // An HTTP refusal arrives here as a response, not as an error, so the status needs its own
  // cases. Only 200 passes; a 404 or a 500 falls to the default.
  switch (resp->status) {
    case 200: return OkStatus();
    case 401: return Errorf("Your credentials for {} aren't recognized. Please run: docker login {}", host, host);
    case 403:
      return Errorf("You don't have permission to access {}. Please contact your registry administrator.", host);
    default: return Errorf("The registry at {} returned an unexpected response. Please try again later.", host);
  }
}

Status CheckPullCapability(const Context& ctx, tools::RegistryClientPtr registry, const std::string& domain,
                           const std::string& groupID, oci::KeychainPtr keychain) {
  // With no client or no group there is nothing to check, which counts as success.
  // CheckRegistryAccess tests the same condition itself, to tell a skipped check from a passed
  // one.
  if (!registry || groupID.empty()) return OkStatus();
  tools::regv1::RepoFilter filter;
  filter.mutable_uidp()->set_children_of(groupID);
  auto [lctx, cancel] = WithTimeout(ctx, kProbeTimeout);
  auto repos = registry->ListRepos(lctx, filter);
  cancel();
  if (!repos.ok()) return translatePlatformError(repos.error());
  // A listing that succeeds but is empty still fails the check.
  if (repos->empty()) {
    return Errorf("Your Zolvane organization (--group {}) has no accessible images. Please check the --group value "
                  "or contact your Zolvane administrator.",
                  groupID);
  }
  // The probe takes ctx, not lctx, which is already cancelled here; it thus gets a full time limit
  // of its own.
  if (!domain.empty()) return probeRegistry(ctx, domain, keychain, kPlatformRegistrySetting);
  return OkStatus();
}

Result<bool> CheckRegistryAccess(const Context& ctx, tools::RegistryClientPtr registry, const std::string& domain,
                                 const std::string& groupID, const std::string& externalRegistry,
                                 oci::KeychainPtr keychain, printable::Writer warnings) {
  bool pullPossible = registry && !groupID.empty();
  if (!pullPossible && externalRegistry.empty()) {
    logging::DebugContext(ctx, "preflight skipped: no registry to verify", "hasRegClient", registry != nullptr,
                          "groupID", groupID, "externalRegistry", externalRegistry);
    return false;
  }
  // Both errors are collected before any decision, so that one run can report both.
  std::optional<Error> probeErr;
  if (!externalRegistry.empty()) {
    std::string host = registryHostFromPrefix(externalRegistry);
    if (host.empty()) {
      probeErr = Errorf("Your --external-registry value {} is missing a hostname.", gotext::Quote(externalRegistry));
    } else if (Status s = probeRegistry(ctx, host, keychain, kExternalRegistryValue); !s.ok()) {
      probeErr = s.error();
    }
  }
  std::optional<Error> pullErr;
  if (pullPossible) {
    if (Status s = CheckPullCapability(ctx, registry, domain, groupID, keychain); !s.ok()) pullErr = s.error();
  }
  // With no external registry the pull check alone decides, and success still returns false: there
  // is no external registry to use.
  if (externalRegistry.empty()) {
    if (pullErr) return *pullErr;
    return false;
  }
  if (!probeErr) {
    // A working external registry doesn't make up for a failed pull check.
    if (pullErr) return *pullErr;
    return true;
  }
  if (!pullPossible) return *probeErr;
  if (pullErr) return Join({*probeErr, *pullErr});
  // Reached only when the external probe failed and the pull check passed, so the session can go
  // on without the external registry.
  warnings << "warning: --external-registry cannot be used; the migration will pull directly from "
            << defaultRegistryHost() << " with your Zolvane credentials.\n  " << style::KeepLines(probeErr->Message()) << "\n";
  return false;
}

}  // namespace zolva::agent::client
