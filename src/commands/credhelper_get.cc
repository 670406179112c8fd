// The helper's "get" for the platform's registries. Docker runs it on every
// pull, so the cached path reads the configuration, the token cache and the
// token's expiry and nothing else: no connection, no descriptors, no TLS.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "base/gotext.h"
#include "base/printable.h"
#include "commands/credhelper.h"
#include "commands/root.h"
#include "frame/config.h"
#include "frame/impl.h"
#include "frame/signals.h"
#include "frame/style.h"
#include "primitives/auth/claims.h"
#include "primitives/auth/token.h"
#include "primitives/capabilities/capabilities.h"
#include "signin/engine/engine.h"
#include "signin/engine/session_audiences.h"
#include "signin/hosts/registry_hosts.h"

namespace zolva::credhelper {

namespace {

constexpr auto kMinimumLife = std::chrono::seconds(60);

// Ascending capability order, push then pull.
const char* const kPushCapabilities[] = {
    "groups.create",  "groups.list",     "record_signatures.list", "sboms.list",    "vuln_reports.list",
    "repo.blobs.get", "repo.create",     "repo.update",            "repo.list",     "repo.delete",
    "manifest.create", "manifest.update", "manifest.list",         "manifest.delete", "tag.create",
    "tag.update",     "tag.list",        "tag.delete",             "manifest.metadata.list", "referrers.list"};
const char* const kPullCapabilities[] = {
    "groups.list",    "record_signatures.list", "sboms.list", "vuln_reports.list",      "repo.blobs.get",
    "repo.list",      "manifest.list",          "tag.list",   "manifest.metadata.list", "referrers.list"};

Status initConfig() {
  if (config::Initialized()) return OkStatus();
  const char* path = std::getenv("ZOLVA_CONFIG");
  config::InitResult r = config::Init(path ? path : "");
  if (r.warning) printable::Stderr() << style::Warn(r.warning.Message()) << "\n\n" << std::flush;
  if (r.hard) return r.hard;
  // The registry and API Docker's token is asked of are the ones given, and
  // so is every setting of the sign-in it may start.
  if (Error refused = config::SettingRefusal()) return refused;
  return OkStatus();
}

std::string quotedList(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& s : items) quoted.push_back(gotext::Quote(s));
  return "[" + gotext::Join(quoted, " ") + "]";
}

// The audience is the host Docker asked for: each served host keeps its own token.
Result<std::string> credHelperAudience(const std::string& server, const std::vector<std::string>& served) {
  for (const std::string& host : served)
    if (host == server) return host;
  return Errorf("incorrect registry: got {}, want one of {}", gotext::Quote(server), quotedList(served));
}

// The cached token when more than a minute of it is left; none otherwise.
Result<std::optional<std::string>> cachedToken(const std::string& audience) {
  Result<std::string> cached = token::Load(token::kOIDCToken, audience);
  if (!cached.ok()) return std::optional<std::string>();
  Result<std::chrono::system_clock::time_point> expiry = auth::ExtractExpiry(*cached);
  if (!expiry.ok()) return Wrap(expiry.error(), "error getting token expiry");
  if (*expiry - std::chrono::system_clock::now() > kMinimumLife) return std::optional<std::string>(*cached);
  return std::optional<std::string>();
}

Result<Credentials> signIn(const Context& ctx, const std::string& audience) {
  commands::InstallSignIn();
  Impl impl = NewImpl(ctx, std::cin, std::cerr, std::cerr, {WithAudience(audience)});
  signin::loginImpl login(impl);
  for (const char* name : kPushCapabilities) login.capabilities.push_back(capabilities::Parse(name));
  for (const char* name : kPullCapabilities) login.capabilities.push_back(capabilities::Parse(name));
  config::Config settings = config::Values();
  login.preferAmbient = true;
  login.stshttp1Downgrade = gotext::EnvSwitch("ZOLVA_AUTH_STS_HTTP1_DOWNGRADE");
  login.validate = gotext::EnvSwitch("ZOLVA_AUTH_VALIDATE");
  const char* uid = std::getenv("IDENTITY_UID");
  login.identityUID = uid ? uid : "";
  login.createRefreshToken = settings.Default.UseRefreshToken;
  login.silent = settings.Output.Silent;
  login.headless = settings.Auth.Mode == "headless";
  login.interactive = ::isatty(2) == 1;
  (void)login.setLoginDefaults("", "", "");
  Status s = login.ExchangeToken(ctx);
  if (!s.ok()) {
    if (Is(s.error(), signin::errNoCredentialsNonInteractive())) return ErrCredentialsNotFound();
    return s.error();
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string fresh, token::Load(token::kOIDCToken, audience));
  return Credentials{"_token", fresh};
}

}  // namespace

Result<Credentials> PlatformGet(const std::string& server) {
  ZOLVA_RETURN_IF_ERROR(initConfig());
  // Read once: decoding the configuration is most of a cached answer's work.
  const std::string configured = config::Values().Platform.Registry;
  if (configured.empty()) return NewError("registry is not configured in zolva");
  std::string registry = hosts::RegistryHostOf(configured);
  std::vector<std::string> served{registry, signin::imagesHost(registry), hosts::SkillsHostOf(configured),
                                  hosts::UploadsHostOf(configured)};
  ZOLVA_ASSIGN_OR_RETURN(std::string audience, credHelperAudience(server, served));
  ZOLVA_ASSIGN_OR_RETURN(std::optional<std::string> cached, cachedToken(audience));
  if (cached) return Credentials{"_token", *cached};

  // Only a sign-in can wait long enough to be interrupted; the cached answer
  // starts no signal thread, whose start and join cost a busy machine more
  // than the whole answer.
  auto [ctx, cancel] = WithCancelCause(Context::Background());
  auto stop = signals::InstallSignalHandler(cancel, [](int status) {
    std::cout.flush();
    ::_exit(status);
  });
  Result<Credentials> answer = signIn(ctx, audience);
  stop();
  cancel(Canceled());
  return answer;
}

}  // namespace zolva::credhelper
