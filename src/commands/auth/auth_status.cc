// `auth status`: whether the stored token of the audience is usable, and who
// it says the user is. The exit status is the answer; the reason of an
// invalid token is shown in the chosen format, not as an error.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/auth/auth_family.h"
#include "commands/auth/auth_validate.h"
#include "commands/auth/local_time.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/impl.h"
#include "frame/json_value.h"
#include "frame/output.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "primitives/auth/claims.h"
#include "primitives/auth/token.h"
#include "signin/engine/engine.h"
#include "signin/engine/implicit.h"

namespace zolva::commands::authfamily {

namespace {

using platform::bundles::WhoAmI;
struct StatusOptions {
  SignInFlags signIn;
  bool Quick = false;
};

void printRows(const Impl& impl, const std::vector<table::Row>& rows) {
  auto t = table::CreateStandardTable({}, impl.Out);
  for (const auto& row : rows) t->Append(row);
  t->Render();
}

// Text from the issuer or the token, cleaned for the terminal (JSON escapes
// on its own).
std::string shown(std::string_view text) { return style::SanitizeStripNewlines(text); }

// Shows the reason and ends with status 1. The reason may carry the
// issuer's words.
Status showInvalid(const Impl& impl, const std::string& reason) {
  const std::string& format = impl.OutputFormat;
  if (format == "json") {
    (void)impl.PrintJSON(JSONValue::SortedObject({{"reason", reason}, {"valid", false}}));
  } else if (format == "terse") {
    impl.Printf("invalid token: {}\n", reason);
  } else if (format.empty() || format == "table") {
    printRows(impl, {{"Valid", "False"}, {"Reason", shown(reason)}});
  }
  return zolverr::Exit(1);
}

Status showQuickValid(const Impl& impl) {
  const std::string& format = impl.OutputFormat;
  if (format == "json") return impl.PrintJSON(JSONValue::SortedObject({{"valid", true}}));
  if (format == "terse") {
    impl.Print("valid token\n");
    return OkStatus();
  }
  if (format.empty() || format == "table") {
    printRows(impl, {{"Valid", "True"}});
    return OkStatus();
  }
  return Errorf("format option {} is not supported for this command", gotext::Quote(format));
}

std::string timeText(int64_t seconds, int32_t nanos) { return LocalTimeString(seconds, nanos); }

std::string roleOrCaps(const WhoAmI::Capability& entry) {
  if (entry.HasRole && !entry.Role.empty()) return entry.Role;
  return gotext::Join(entry.Capabilities, ", ");
}

std::string capabilityLines(const WhoAmI& who) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& entry : who.Capabilities) lines.emplace_back(entry.Group, roleOrCaps(entry));
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> texts;
  for (const auto& [group, access] : lines) texts.push_back(shown(group) + ": " + shown(access));
  return gotext::Join(texts, "\n");
}

Status showFullValid(const Impl& impl, const WhoAmI& who, const auth::Actor& actor) {
  const std::string& format = impl.OutputFormat;
  std::string audience = gotext::Join(who.Audience, ", ");
  if (format.empty() || format == "table") {
    std::vector<table::Row> rows{{"Valid", "True"}, {"Identity", shown(who.Subject)}};
    if (!who.Email.empty()) rows.push_back({"Email", shown(who.Email)});
    rows.push_back({"Issuer", shown(who.Issuer)});
    rows.push_back({"Audience", shown(audience)});
    rows.push_back({"Upstream Issuer", shown(actor.Issuer)});
    rows.push_back({"Upstream Subject", shown(actor.Subject)});
    rows.push_back({"IssuedAt", timeText(who.IssuedAtSeconds, who.IssuedAtNanos)});
    rows.push_back({"Expiry", timeText(who.ExpirySeconds, who.ExpiryNanos)});
    rows.push_back({"Capabilities", capabilityLines(who)});
    printRows(impl, rows);
    return OkStatus();
  }
  if (format == "json") {
    // Sorted by name, as this document has always been printed.
    JSONValue caps = JSONValue::SortedObject();
    for (const auto& entry : who.Capabilities) caps[entry.Group] = entry.Role;
    JSONValue doc = JSONValue::SortedObject(
        {{"valid", true},
         {"identity", who.Subject},
         {"issuer", who.Issuer},
         {"audience", audience},
         {"actor",
          JSONValue::SortedObject({{"issuer", actor.Issuer}, {"subject", actor.Subject}, {"audience", actor.Audience}})},
         {"issuedAt", timeText(who.IssuedAtSeconds, who.IssuedAtNanos)},
         {"expiry", timeText(who.ExpirySeconds, who.ExpiryNanos)},
         {"capabilities", caps}});
    if (!who.Email.empty()) doc["email"] = who.Email;
    return impl.PrintJSON(doc);
  }
  if (format == "terse") {
    // %q escapes control characters already.
    std::string email = who.Email.empty() ? "" : fmt::format(" email={};", gotext::Quote(who.Email));
    impl.Printf("valid token: id={};{} issuer={}; expiry={}\n", gotext::Quote(who.Subject), email,
                gotext::Quote(who.Issuer), gotext::Quote(timeText(who.ExpirySeconds, who.ExpiryNanos)));
    return OkStatus();
  }
  return zolverr::Exit(1);
}

bool tokenIsFresh(const Impl& impl) {
  return token::RemainingLife(token::kOIDCToken, impl.Audience, signin::kRenewMargin).count() > 0;
}

std::string expiredReason(const Impl& impl) {
  return fmt::format("token for audience {} has expired", gotext::Quote(impl.Audience));
}

Status quickCheck(const Impl& impl) {
  auto tok = token::Load(token::kOIDCToken, impl.Audience);
  if (!tok.ok()) return showInvalid(impl, tok.error().Message());
  if (token::RemainingLife(token::kOIDCToken, impl.Audience, std::chrono::seconds(0)).count() > 0)
    return showQuickValid(impl);
  return showInvalid(impl, expiredReason(impl));
}

// Renews a token that has run out as the frame's token supply would, but
// never waits for a person: the cached refresh token or ambient credentials
// only. A renewal that would need a sign-in reads as the expired token.
Status renewWithoutPerson(const Context& ctx, const Impl& impl) {
  std::unique_lock<std::mutex> held(tokenRefreshLock());
  if (tokenIsFresh(impl)) return OkStatus();
  if (!signin::autoLoginAllowed()) return NewError(expiredReason(impl));
  Status renewed = signin::openLoginBrowser(ctx, impl, /*deferPerson=*/true);
  if (renewed.ok() || !(Is(renewed.error(), signin::ErrNeedsPerson()) ||
                        Is(renewed.error(), signin::errNoCredentialsNonInteractive())))
    return renewed;
  return NewError(expiredReason(impl));
}

Status fullCheck(Impl& impl, const Context& ctx) {
  auto tok = token::Load(token::kOIDCToken, impl.Audience);
  if (!tok.ok()) return showInvalid(impl, tok.error().Message());
  if (!tokenIsFresh(impl)) {
    if (Status s = renewWithoutPerson(ctx, impl); !s.ok()) return showInvalid(impl, s.error().Message());
  }
  if (Status s = impl.LoadZolvaneClients(ctx); !s.ok()) return showInvalid(impl, s.error().Message());

  Result<WhoAmI> who = ValidateToken(ctx, impl);
  if (!who.ok()) return showInvalid(impl, StatusValidateFailure(impl, ctx, who.error()));

  auto current = token::Load(token::kOIDCToken, impl.Audience);
  if (!current.ok()) return zolverr::Exit(1);
  auto actor = auth::ExtractActor(*current);
  if (!actor.ok()) return zolverr::Exit(1);
  if (Status s = showFullValid(impl, *who, *actor); !s.ok()) return zolverr::IsExit(s.error()) ? s : zolverr::Exit(1);
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> StatusCmd() {
  auto opts = std::make_shared<StatusOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::Status.Use({output::OutputOptions::Use({"json", "table", "terse"})}),
                                            "Inspect the local Zolvane Token.");
  opts->signIn.AddFlags(*cmd);
  cmd->LocalFlags().BoolVar(&opts->Quick, "quick", "", false,
                            "Whether to perform quick offline token checks (vs. calling the Validate API).");
  cmd->run = [opts](cli::Command& c, const cli::Args&) -> Status {
    Context ctx = c.GetContext();
    Impl impl = NewImpl(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    return opts->Quick ? quickCheck(impl) : fullCheck(impl, ctx);
  };
  return cmd;
}

}  // namespace zolva::commands::authfamily
