// The seat source: the default and requested scope of a grant from what the
// user holds, the user's develop delegate, and grants minted from the cached
// sign-in; plus the family's seat and its automatic approval on attach.
#include "commands/develop/develop_seat.h"

#include <algorithm>

#include "base/gotext.h"
#include "commands/develop/develop.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "platform/facade/identities.h"
#include "primitives/auth/token.h"
#include "signin/engine/engine.h"
#include "signin/engine/exchange.h"
#include "signin/tokens/delegates.h"
#include "signin/tokens/narrowed.h"
#include "signin/tokens/token_claims.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::develop {
namespace {

constexpr char kDelegateDescription[] =
    "Acts for you in your zolva develop sessions, only on the delegation grants your attached zolva mints. Delete it "
    "to stop every session's Zolvane identity.";

std::string cleanText(std::string_view s) { return style::SanitizeStripNewlines(s); }

std::string groupShown(const SeatGroup& g) { return cleanText(g.Name.empty() ? g.ID : g.Name); }

bool inside(const std::string& group, const std::string& org) {
  return group == org || gotext::HasPrefix(group, org + "/");
}

}  // namespace

const std::vector<std::string>& seatDefaultCapabilities() {
  static const std::vector<std::string> names = [] {
    const char* listed[] = {
        "mcp.tool.call", "groups.list", "group_invites.list", "roles.list", "role_bindings.list",
        "record_signatures.list", "sboms.list", "vuln_reports.list", "account_associations.list", "identity.list",
        "identity_providers.list", "subscriptions.list", "repo.list", "manifest.list", "tag.list",
        "manifest.metadata.list", "referrers.list", "apk.list", "version.list", "vuln_report.list",
        "build_report.list", "registry.entitlements.list", "registry.settings.list", "registry.overlays.list",
        "libraries.entitlements.list", "libraries.artifacts.list", "libraries.cache.list",
        "libraries.aws_marketplace.subscriptions.list", "libraries.request_groups.list",
        "libraries.remote_registries.list", "advisories.list", "registry.deployments.list", "policies.policy.list",
        "policies.binding.list", "policies.decision.list", "policies.override.list", "packages.entitlements.list",
        "hollager.entitlement.list", "hollager.scan.list", "hollager.scan.get", "skills.entitlements.list",
        "skills.list", "libraries.policy.list", "libraries.policy.binding.list", "libraries.policy.block_event.list",
        "actions.list", "telemetry.containers.list", "entitlements.get", "sandbox.run.list", "sandbox.run.create",
        "sandbox.run.cancel"};
    std::vector<std::string> out;
    for (const char* name : listed) {
      capabilities::Capability cap = capabilities::Parse(name);
      // A capability this build does not know or that is retired is not asked for.
      if (static_cast<int>(cap) == 0 || capabilities::Deprecated(cap)) continue;
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
  }();
  return names;
}

bool holds(const heldCapabilities& held, const std::string& group, const std::string& capability) {
  capabilities::Capability want = capabilities::Parse(capability);
  if (static_cast<int>(want) == 0) return false;
  for (const auto& [key, set] : held) {
    if (!inside(group, key)) continue;
    if (std::find(set.values.begin(), set.values.end(), want) != set.values.end()) return true;
  }
  return false;
}

Result<SeatScope> seatDefaultScope(const std::string& org, const std::string& orgName, const heldCapabilities& held) {
  SeatScope scope;
  for (const std::string& name : seatDefaultCapabilities())
    if (holds(held, org, name)) scope.Capabilities.push_back(name);
  if (scope.Capabilities.empty())
    return zolva::Errorf("your login holds none of the MCP, read or Checks capabilities at the session's organization {}",
                         org);
  scope.Groups.push_back({org, orgName});
  return scope;
}

Result<SeatScope> requestedScope(const Context& ctx, const std::string& org, const groupValidator& validate,
                                 const heldCapabilities& held, const SeatScope& defaults,
                                 const std::vector<std::string>& addCapabilities,
                                 const std::vector<std::string>& addGroups) {
  SeatScope out = defaults;
  for (const std::string& entry : addCapabilities) {
    std::string name = gotext::TrimSpace(entry);
    if (name.empty() || std::find(out.Capabilities.begin(), out.Capabilities.end(), name) != out.Capabilities.end())
      continue;
    out.Capabilities.push_back(name);
  }
  for (const std::string& entry : addGroups) {
    std::string value = gotext::TrimSpace(entry);
    if (value.empty()) continue;
    auto found = validate(ctx, value);
    if (!found.ok()) return Wrapf(found.error(), "widen: group {}", gotext::Quote(value));
    if (!inside(found->ID, org)) {
      return zolva::Errorf(
          "widen: group {}: {} is outside the session's organization {}; a delegation grant reaches only groups "
          "inside the organization its delegate lives in, and your develop delegate lives in the session's",
          gotext::Quote(value), groupShown(*found), org);
    }
    bool known = std::any_of(out.Groups.begin(), out.Groups.end(), [&](const SeatGroup& g) { return g.ID == found->ID; });
    if (!known) out.Groups.push_back(*found);
  }
  std::vector<std::string> ids;
  for (const auto& g : out.Groups) ids.push_back(g.ID);
  if (Status valid = tokens::ValidateDownscopeFlags(out.Capabilities, ids); !valid.ok())
    return Wrap(valid.error(), "widen");
  for (const auto& g : out.Groups) {
    for (const std::string& name : out.Capabilities) {
      if (!holds(held, g.ID, name)) {
        return zolva::Errorf("you do not hold {} at {}: a delegation grant carries each of its capabilities at every one "
                             "of its groups",
                             cleanText(name), groupShown(g));
      }
    }
  }
  return out;
}

Result<std::string> sessionOrg(const sv1::Session& session) {
  const std::string name = dv::RecordOf(session).name;
  if (gotext::HasPrefix(name, "instances/")) {
    std::string rest = name.substr(10);
    std::string group = rest.substr(0, rest.find('/'));
    if (uidp::Valid(group)) return std::string(uidp::Root(group));
  }
  return zolva::Errorf("session {} does not live under a group ID, so its organization is unknown", cleanText(name));
}

const Error& ErrNoLiveLogin() {
  static const Error e = NewError("no live Zolvane login on this machine: run `zolva auth login`");
  return e;
}

developSeatSource::developSeatSource(Impl impl) : plat(std::move(impl)) {}

Result<std::string> developSeatSource::liveToken(const Context& ctx) {
  constexpr auto margin = std::chrono::seconds(30);
  auto cached = [&]() -> std::optional<std::string> {
    if (token::RemainingLife(plat.tokenKind, plat.Audience, margin).count() <= 0) return std::nullopt;
    auto got = token::Load(plat.tokenKind, plat.Audience);
    if (!got.ok()) return std::nullopt;
    return *got;
  };
  if (auto t = cached()) return *t;
  std::unique_lock<std::mutex> held(tokenRefreshLock());
  if (auto t = cached()) return *t;
  if (token::RemainingLife("refresh-token", plat.Audience, std::chrono::nanoseconds(0)).count() <= 0 ||
      !signin::assumedIdentity(plat).empty())
    return ErrNoLiveLogin();
  auto renewed = signin::stsExchangeRefreshToken(ctx, plat, nullptr);
  if (!renewed.ok()) {
    return WrapText(ErrNoLiveLogin(), fmt::format("{} (renewing it from your refresh token: {})",
                                                  ErrNoLiveLogin().Message(), cleanText(renewed.error().Message())));
  }
  if (Status fit = signin::checkIssuedToken(renewed->access, plat.Audience); !fit.ok()) {
    return WrapText(ErrNoLiveLogin(), fmt::format("{} (renewing it from your refresh token: {})",
                                                  ErrNoLiveLogin().Message(), cleanText(fit.error().Message())));
  }
  if (Status saved = token::Save(renewed->access, plat.tokenKind, plat.Audience); !saved.ok())
    return Wrap(saved.error(), "caching your renewed platform token");
  return renewed->access;
}

Result<developSeatSource::Clients> developSeatSource::loadClients(const Context& ctx) {
  if (auto live = liveToken(ctx); !live.ok()) return live.error();
  ZOLVA_RETURN_IF_ERROR(plat.LoadZolvaneClients(ctx));
  identities_ = platform::facade::IdentitiesOf(*plat.Clients);
  auto picker = interactive::NewGroupForImpl(plat, false);
  Clients c;
  c.identities = identities_.get();
  c.validate = [picker](const Context& ctx, const std::string& value) -> Result<SeatGroup> {
    ZOLVA_ASSIGN_OR_RETURN(auto g, picker->Validate(ctx, value));
    return SeatGroup{g.ID, g.Name};
  };
  return c;
}

Result<SeatPlan> developSeatSource::planLocked(const Context& ctx, const sv1::Session& session,
                                               const std::vector<std::string>& caps,
                                               const std::vector<std::string>& groups) {
  ZOLVA_ASSIGN_OR_RETURN(std::string live, token ? token(ctx) : liveToken(ctx));
  auto claims = tokens::DecodeTokenClaims(live);
  if (!claims.ok()) return Wrap(claims.error(), "reading your identity from your login");
  if (claims->Subject.empty()) return NewError("your login carries no subject");
  if (claims->Subject != dv::RecordOf(session).owner) {
    if (dv::RecordOf(session).owner.empty()) return NewError("the session names no owner, so no login can act for it");
    return zolva::Errorf("you are logged in to zolva as {}, but the session belongs to {}: only its owner's login can act "
                         "for it",
                         cleanText(claims->Subject), cleanText(dv::RecordOf(session).owner));
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string org, sessionOrg(session));
  ZOLVA_ASSIGN_OR_RETURN(Clients c, clients ? clients(ctx) : loadClients(ctx));
  auto found = c.validate(ctx, org);
  if (!found.ok()) return Wrapf(found.error(), "looking up the session's organization {} as you", org);
  if (found->ID != org)
    return zolva::Errorf("looking up the session's organization {} found {} instead", org, cleanText(found->ID));
  ZOLVA_ASSIGN_OR_RETURN(SeatScope defaults, seatDefaultScope(org, found->Name, claims->Capabilities));
  ZOLVA_ASSIGN_OR_RETURN(SeatScope requested,
                         requestedScope(ctx, org, c.validate, claims->Capabilities, defaults, caps, groups));
  Delegate d;
  if (delegate) {
    ZOLVA_ASSIGN_OR_RETURN(d, delegate(ctx, c, claims->Subject, org));
  } else {
    auto made = tokens::FindOrCreateDelegate(ctx, *c.identities, plat.Issuer, claims->Subject, org, kDelegateDescription);
    if (!made.ok()) return Wrapf(made.error(), "your develop delegate in {}", org);
    ZOLVA_ASSIGN_OR_RETURN(d.audience, tokens::DelegateAudience(plat.Issuer, claims->Subject, &made->identity));
    d.id = made->identity.ID;
    d.name = made->identity.Name;
  }
  audience_ = d.audience;
  identity_ = {d.id, d.name};
  owner_ = {claims->Subject, claims->Email};
  return SeatPlan{defaults, requested};
}

Result<SeatPlan> developSeatSource::Plan(const Context& ctx, const sv1::Session& session) {
  std::lock_guard<std::mutex> lock(mu_);
  if (plan_) return *plan_;
  ZOLVA_ASSIGN_OR_RETURN(SeatPlan plan, planLocked(ctx, session, {}, {}));
  plan_ = plan;
  return plan;
}

Result<SeatPlan> developSeatSource::PlanWider(const Context& ctx, const sv1::Session& session,
                                              const std::vector<std::string>& caps,
                                              const std::vector<std::string>& groups) {
  std::lock_guard<std::mutex> lock(mu_);
  return planLocked(ctx, session, caps, groups);
}

Result<SeatGrant> developSeatSource::Mint(const Context& ctx, const SeatScope& scope) {
  const std::vector<std::string>& caps = scope.Capabilities;
  const std::vector<SeatGroup>& groups = scope.Groups;
  std::string audience;
  SeatIdentity identity, owner;
  {
    std::lock_guard<std::mutex> lock(mu_);
    audience = audience_;
    identity = identity_;
    owner = owner_;
  }
  if (audience.empty()) return NewError("no develop delegate yet: approve zolvane on this terminal first");
  std::vector<std::string> ids;
  for (const auto& g : groups) ids.push_back(g.ID);
  Result<std::string> minted = mint ? mint(ctx, audience, caps, ids)
                                    : tokens::grantTokenNoLogin(ctx, plat, nullptr, audience, caps, ids);
  if (!minted.ok()) return minted.error();
  auto claims = tokens::DecodeTokenClaims(*minted);
  if (!claims.ok() || !claims->Expiry) return NewError("the issuer's grant carries no expiry");
  std::string compact;
  for (char ch : *minted)
    if (!std::isspace(static_cast<unsigned char>(ch))) compact += ch;
  SeatGrant grant;
  grant.Token = compact;
  grant.Identity = identity.ID;
  grant.IdentityName = identity.Name;
  grant.Owner = owner;
  grant.Expiry = std::chrono::system_clock::time_point(std::chrono::seconds(*claims->Expiry));
  return grant;
}

std::shared_ptr<developSeatSource> newDevelopSeatSource(const Context& ctx, std::istream& in, printable::Writer out,
                                                        printable::Writer err) {
  return std::make_shared<developSeatSource>(NewImpl(ctx, in, out, err));
}

std::shared_ptr<Seat> developImpl::developSeat(const Context& ctx) {
  if (!seat) {
    if (!seatSource) seatSource = newDevelopSeatSource(ctx, *In, Out, Err);
    seat = attach::NewSeat(seatSource, gate);
  }
  return seat;
}

Status developImpl::instanceOrg(const sv1::Session& session) const {
  ZOLVA_ASSIGN_OR_RETURN(std::string org, sessionOrg(session));
  std::string instance = instanceID();
  std::string root = uidp::Valid(instance) ? std::string(uidp::Root(instance)) : instance;
  if (org != root) {
    return zolva::Errorf("session {} lives in organization {}, not this instance's; approve it on the Credentials screen",
                         clean(dv::RecordOf(session).name), org);
  }
  return OkStatus();
}

void developImpl::approveSeat(const Context& ctx, const sv1::Session& session, bool menu) {
  if (!gate || with.none || !gate->AutoApproveZolvane(&session)) return;
  auto s = developSeat(ctx);
  Status done = instanceOrg(session);
  Result<SeatPlan> plan = done.ok() ? s->Source()->Plan(ctx, session) : Result<SeatPlan>(done.error());
  if (plan.ok()) done = s->ApproveDefault(plan->Default);
  else done = plan.error();
  if (!done.ok()) {
    (void)gate->Withdraw(forwarding::kZolvaneHostname);
    if (Is(done.error(), ErrNoLiveLogin())) {
      Infof("{}zolvane: not on: log in with zolva auth login\n", gutter());
    } else {
      Warnf("zolvane: not on: {}\n", clean(done.error().Message()));
    }
    return;
  }
  const SeatGroup& first = plan->Default.Groups.front();
  std::string hint = menu ? "~. → Credentials" : "zolva develop creds " + dv::RecordOf(session).shortID + " --revoke zolvane";
  banner("zolvane: zolva and MCP act as you with read, Checks and MCP capabilities at " +
         (first.Name.empty() ? first.ID : first.Name) + " (turn off: " + hint + ")");
}

}  // namespace zolva::commands::develop
