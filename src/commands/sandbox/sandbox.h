// The front door to the sandbox plane shared by the develop family, the
// checks commands and `checks migrate`: which group the sessions or runs
// live under, the dialled connection, and the bearer token of the plane's
// audience with its background keeper.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/printable.h"
#include "base/result.h"
#include "frame/impl.h"
#include "cmdkit/group_picker.h"
#include "platform/connection/connection.h"
#include "signin/sts/sts.h"

namespace zolva::commands::sandbox {

// The context mark under which no interactive sign-in may start (an attach,
// `develop init`): a failed renewal is then refused as Unauthenticated.
const void* noLoginKey();
Context withNoLogin(const Context& ctx);
bool noLogin(const Context& ctx);

inline constexpr char kAuthTokenEnv[] = "ZOLVA_AUTH_TOKEN";
inline constexpr char kNoParentText[] =
    "no parent group: pass --parent, set $ZOLVA_SANDBOX_GROUP, or configure a default group (zolva config set "
    "default.group)";

// The bearer source of one sandbox audience. Every call reads the cache
// again, so a renewal made anywhere is used from the next call on.
class sandboxToken {
 public:
  sandboxToken(Impl impl, std::string explicitToken, std::string audience);

  Result<std::string> get(const Context& ctx);
  // The token of $ZOLVA_AUTH_TOKEN and whether it suits the audience.
  std::pair<std::string, bool> envToken(bool warn);
  Result<std::string> renewWithin(const Context& ctx, Duration margin);
  Result<std::string> load();
  struct Found {
    std::string token, audience;
    bool found = false;
  };
  Found refreshToken();
  std::pair<std::string, bool> usableRefreshToken(const std::string& audience);
  std::vector<std::string> configuredPlatformAudiences() const;
  std::string assumedIdentity();
  // One keeper step, and the keeper loop (a step every `period`).
  void keepOnce(const Context& ctx, printable::Writer out);
  void keepFresh(const Context& ctx, printable::Writer out, Duration period = std::chrono::seconds(60));

  // The connection's calls get their token outside the attach's context;
  // while an attach runs they must not sign in either.
  void setNoLogin(bool on) { noLogin_ = on; }

  const std::string& audience() const { return audience_; }
  const std::string& explicitToken() const { return explicit_; }

  // Replaceable parts (tests).
  sts::ExchangerPtr renew;
  std::function<std::vector<std::string>()> platform;

 private:
  Impl impl_;
  std::string explicit_;
  std::string audience_;
  std::mutex assumedMu_;
  std::string assumed_;
  std::mutex warnMu_;
  bool warned_ = false;
  std::atomic<bool> noLogin_{false};
};

// Starts the keeper beside an attach unless the token needs none (no
// token, an explicit one, or a usable $ZOLVA_AUTH_TOKEN); the stop cancels
// it and waits for it to end.
std::function<void()> keepToken(const Context& ctx, const std::shared_ptr<sandboxToken>& token,
                                std::function<printable::Writer()> writer);

// Builds the group picker when a lookup needs it.
using GroupSource = std::function<Result<std::shared_ptr<interactive::Group>>(const Context& ctx)>;

// The picker over fresh platform clients on the given streams; with
// `unambiguous`, one that never asks.
GroupSource platformGroups(std::istream& in, printable::Writer out, printable::Writer err, bool unambiguous);

// The picker that never asks: several candidates are an error listing them.
class unambiguousGroups final : public interactive::Group {
 public:
  unambiguousGroups(std::shared_ptr<interactive::Group> picker,
                    std::shared_ptr<platform::facade::GroupsClient> groups)
      : picker_(std::move(picker)), groups_(std::move(groups)) {}

  Result<platform::facade::Group> Select(const Context& ctx, std::string_view prompt) override;
  Result<platform::facade::Group> SelectFrom(const std::vector<platform::facade::Group>& groups,
                                             std::string_view prompt) override {
    return picker_->SelectFrom(groups, prompt);
  }
  void SetShowOrgsOnly(bool orgsOnly) override { picker_->SetShowOrgsOnly(orgsOnly); }
  Result<platform::facade::Group> Validate(const Context& ctx, std::string_view value) override;
  Result<platform::facade::Group> ValidateOrSelect(const Context& ctx, std::string_view prompt,
                                                   std::string_view value) override {
    return picker_->ValidateOrSelect(ctx, prompt, value);
  }

 private:
  std::shared_ptr<interactive::Group> picker_;
  std::shared_ptr<platform::facade::GroupsClient> groups_;
};

// The group id the value names (the configured default group when empty);
// a UIDP is taken as it is, without any lookup.
Result<std::string> sandboxInstance(const Context& ctx, std::string value, const GroupSource& source);

// The organization id for `value` (a name or id; empty opens the picker),
// refusing a folder.
Result<std::string> selectOrg(const Context& ctx, std::shared_ptr<platform::facade::GroupsClient> groups,
                              std::istream& in, printable::Writer err, const std::string& value,
                              const std::string& question);

// The URL checked as a credential destination: an http(s) URL with a host
// and no user information; messages show it redacted.
Status checkSandboxURL(const std::string& url);
// Whether a token from the environment, the cache or a sign-in may go to
// the audience: the plane's built-in endpoints, the platform's audiences
// and the documented environment overrides.
bool ownSandboxAudience(const std::string& audience);

struct Dialled {
  platform::connection::ConnectionPtr conn;
  std::shared_ptr<sandboxToken> token;  // none for plain http
};

// The connection to the plane at `url`; with https, a token is fetched at
// once so a missing sign-in is reported before anything is dialled.
Result<Dialled> dialSandbox(const Context& ctx, Impl& impl, const std::string& url, const std::string& explicitToken);

// A token alone for an HTTP service of the plane.
Result<std::string> resolveSandboxToken(const Context& ctx, Impl& impl, const std::string& explicitToken,
                                        const std::string& audience);

}  // namespace zolva::commands::sandbox
