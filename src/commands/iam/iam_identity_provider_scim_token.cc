// zolva iam identity-providers scim token: issue, replace and revoke the
// bearer token an identity provider's SCIM connector authenticates with.
// The token goes alone to standard output and into no log.
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/gotext.h"
#include "commands/families.h"
#include "commands/iam/iam_group_family.h"
#include "commands/iam/iam_identity_provider.h"
#include "commands/iam/iam_role.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/identity_provider_picker.h"
#include "frame/json_value_nlohmann.h"
#include "base/sanitize.h"
#include "frame/zolverr.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;

namespace {

// Issues, replaces and revokes the SCIM bearer token of an identity provider. Generate and
// regenerate take the same path: check the output format and expiry, resolve the provider, request
// the token, then print it. The checks must stay ahead of the request, because the plaintext is
// shown once and a format refused afterwards would lose a token already issued. Revoke prints no
// token; it resolves the provider, asks for confirmation and calls the service. Flag values live
// in shared objects, since the handlers read them after the builders have returned.
constexpr char kNeverExpiresHelp[] = "Explicitly issue a token without a planned expiry.";

// Only the default and JSON outputs may carry a one-time token; an expiry
// is a positive duration from now, none otherwise (the service's default).
Result<std::optional<Time>> validateScimTokenExpiry(cli::Command& cmd, Interactive& in, Duration expiresIn) {
  // The allowed formats must be set before AcceptsFormat is asked, as it answers from the state of
  // the same object.
  in.setFormats({"json"});
  if (!in.AcceptsFormat(in.OutputFormat)) {
    return argrules::InvalidArgument(
        fmt::format("output format {} is not supported for this command; use json or the default output",
                    gotext::Quote(in.OutputFormat)),
        cmd);
  }
  if (expiresIn < Duration::zero()) return argrules::InvalidArgument("--expires-in must not be negative", cmd);
  // Zero is also the flag's default, so `--expires-in 0` and no flag at all both yield no expiry.
  if (expiresIn == Duration::zero()) return std::optional<Time>();
  // The duration becomes a fixed point in time on this machine's clock. For example, 8760h is 365
  // days of 24 hours, so the token expires 365 days after this line runs.
  return std::optional<Time>(TimeFromSys(Now().UTC() + expiresIn));
}

// Works on a copy whose offset is set to zero, so the caller's value stays as it was and the text
// is written in UTC.
std::string rfc3339(const Time& t) {
  Time utc = t;
  utc.offset_seconds = 0;
  return FormatRFC3339(utc);
}

Status outputScimToken(Interactive& in, const facade::ScimToken& token) {
  const std::string& format = in.OutputFormat;
  if (format == "json") return in.PrintJSON(RecordJSON(token));
  // By this point the token already exists, so this check is just a last resort;
  // validateScimTokenExpiry has to turn away other formats before the service is called.
  if (!format.empty()) return formatNotImplemented(format);
  // The label goes through Info and the bare token through in.Out, so a script that captures the
  // output stream gets a single line it can use directly.
  in.Info("SCIM bearer token (shown once, store it now):\n");
  const printable::Writer& out = in.Out;
  // Cleared so that a nonzero value after the write comes from the write and not from some earlier
  // call.
  errno = 0;
  // The flush forces the bytes out now. Without it a full disk or closed pipe could show up only
  // after the stream had been tested and success reported.
  out << token.Token << '\n' << std::flush;
  // A failed write has to end in an error, because the token cannot be fetched again. Streams need
  // not set errno, hence the general wording when it is still zero.
  if (!out) {
    std::string why = errno != 0 ? std::strerror(errno) : "the output stream failed";
    return Errorf("write one-time SCIM token: {}; the token was issued but not displayed, so regenerate it before use",
                  why);
  }
  // The endpoint and expiry are printed only when the service returned them, and through Infof, so
  // they do not mix with the token.
  if (!token.EndpointURL.empty()) in.Infof("SCIM endpoint URL: {}\n", style::SanitizeStripNewlines(token.EndpointURL));
  if (token.ExpireTime) in.Infof("Expires: {}\n", rfc3339(*token.ExpireTime));
  return OkStatus();
}

// The expiry flags shared by generate and regenerate. AddFlags registers the addresses of these
// fields, so the object must stay in place for as long as the command can be parsed; both callers
// keep it in a shared_ptr.
struct expiryFlags {
  Duration expiresIn{0};
  bool neverExpires = false;

  void AddFlags(cli::Command& cmd, const char* expiresHelp) {
    cmd.LocalFlags().DurationVar(&expiresIn, "expires-in", "", Duration::zero(), expiresHelp);
    cmd.LocalFlags().BoolVar(&neverExpires, "never-expires", "", false, kNeverExpiresHelp);
    // Together the two flags give three cases: a positive duration sends an expiry,
    // --never-expires sends none with the flag true, and neither sends none with the flag false.
    // Only the last leaves the lifetime to the service's default.
    cmd.MarkFlagsMutuallyExclusive({"expires-in", "never-expires"});
  }
};

std::unique_ptr<cli::Command> scimTokenGenerate(const std::shared_ptr<identityProviderImpl>& impl) {
  auto o = std::make_shared<expiryFlags>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::NewUsage("generate").Use({"IDENTITY_PROVIDER", outputFragment({"json"})}),
      "Generate the first SCIM bearer token for an identity provider.");
  cmd->long_help =
      "Generate the first SCIM bearer token for an identity provider. Provisioning stays off until SCIM is explicitly "
      "enabled for the identity provider. The plaintext token is shown exactly once; only its SHA-256 digest is "
      "stored. If a token already exists (even expired or revoked), regenerate it instead.";
  cmd->example = R"(  # Generate a SCIM token that expires in a year
  zolva iam identity-providers scim token generate my-idp --expires-in 8760h)";
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    // Runs before the provider is resolved and before anything is issued, so a bad flag costs no
    // token.
    ZOLVA_ASSIGN_OR_RETURN(std::optional<Time> expiry, validateScimTokenExpiry(c, in, o->expiresIn));
    ZOLVA_ASSIGN_OR_RETURN(facade::IdentityProvider p, in.IdentityProvider().Validate(ctx, args[0]));
    // Both values are passed because an empty expiry is ambiguous by itself: neverExpires tells
    // "no expiry wanted" from "use the default".
    auto token = impl->Providers().GenerateScimToken(ctx, p.ID, expiry, o->neverExpires);
    if (!token.ok()) return zolverr::Proto(token.error());
    // If printing fails, its error is returned and the reminder below is skipped, so the advice to
    // regenerate is the last thing the user reads.
    ZOLVA_RETURN_IF_ERROR(outputScimToken(in, *token));
    in.Info("SCIM provisioning remains disabled for this identity provider until explicitly enabled.\n");
    return OkStatus();
  };
  o->AddFlags(*cmd, "How long until the token expires (maximum two years). Unset defaults to one year.");
  return cmd;
}

std::unique_ptr<cli::Command> scimTokenRegenerate(const std::shared_ptr<identityProviderImpl>& impl) {
  struct Opts {
    expiryFlags expiry;
    Duration overlap{0};
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::NewUsage("regenerate").Use({"IDENTITY_PROVIDER", outputFragment({"json"})}),
      "Regenerate the SCIM bearer token for an identity provider.");
  cmd->long_help =
      "Regenerate the SCIM bearer token, whether the current one is live, expired, or revoked. A live token keeps "
      "authenticating for the overlap window (at most 24h) while the IdP connector is reconfigured with the new one. "
      "The new plaintext token is shown exactly once. If the current token may be exposed, do not rely on the "
      "overlap: revoke it, or regenerate with --overlap 0 for an immediate cutover.";
  cmd->example = R"(  # Regenerate with a one-hour overlap for the previous token
  zolva iam identity-providers scim token regenerate my-idp --overlap 1h

  # Cut over immediately and issue a token that expires in a year
  zolva iam identity-providers scim token regenerate my-idp --overlap 0 --expires-in 8760h)";
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    ZOLVA_ASSIGN_OR_RETURN(std::optional<Time> expiry, validateScimTokenExpiry(c, in, o->expiry.expiresIn));
    // Only the sign is checked here; other values go on to the service as given.
    if (o->overlap < Duration::zero()) return argrules::InvalidArgument("--overlap must not be negative", c);
    ZOLVA_ASSIGN_OR_RETURN(facade::IdentityProvider p, in.IdentityProvider().Validate(ctx, args[0]));
    // Zero is both the flag's default and a meaningful value, so the value alone cannot show
    // whether the user set it. Without the flag the service gets no overlap and applies its own
    // default; `--overlap 0` sends zero for an immediate cutover, and `--overlap 1h` sends one
    // hour.
    std::optional<Duration> overlap;
    if (c.Flags().Changed("overlap")) overlap = o->overlap;
    auto token = impl->Providers().RegenerateScimToken(ctx, p.ID, overlap, expiry, o->expiry.neverExpires);
    if (!token.ok()) return zolverr::Proto(token.error());
    return outputScimToken(in, *token);
  };
  // The zero registered here is a placeholder that is never sent unless the user typed it, as the
  // run step tests Changed first.
  cmd->LocalFlags().DurationVar(&o->overlap, "overlap", "", Duration::zero(),
                                "How long a live previous token keeps authenticating (at most 24h). 0 cuts over "
                                "immediately; unset defaults to one hour.");
  o->expiry.AddFlags(*cmd, "How long until the new token expires (maximum two years). Unset defaults to one year.");
  return cmd;
}

std::unique_ptr<cli::Command> scimTokenRevoke(const std::shared_ptr<identityProviderImpl>& impl) {
  auto yes = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cli::Command>("revoke IDENTITY_PROVIDER [--yes]",
                                            "Revoke the SCIM bearer token for an identity provider.");
  cmd->long_help =
      "Immediately invalidate the identity provider's SCIM bearer tokens (current and regeneration-overlap). No SCIM "
      "request can authenticate until a new token is issued, so inbound provisioning stops at once. Regenerate to "
      "install a fresh credential.";
  cmd->args = argrules::ExactArgs(1);
  // Passes --yes to the shared interactive object ahead of run, where confirmChange uses that
  // object.
  cmd->pre_run = [impl, yes](cli::Command&, const cli::Args&) -> Status {
    impl->in->SetAssumeYes(*yes);
    return OkStatus();
  };
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    ZOLVA_ASSIGN_OR_RETURN(facade::IdentityProvider p, in.IdentityProvider().Validate(ctx, args[0]));
    // The provider is resolved before this so that the prompt can show its name, which reveals a
    // mistyped ID. An error status here returns before the token is touched.
    ZOLVA_RETURN_IF_ERROR(confirmChange(in, "You are about to revoke the SCIM bearer token for identity provider " +
                                                style::SanitizeStripNewlines(p.Name) +
                                                ". Inbound provisioning will stop immediately."));
    Status revoked = impl->Providers().RevokeScimToken(ctx, p.ID);
    if (!revoked.ok()) return zolverr::Proto(revoked.error());
    in.Infof("Revoked SCIM token for identity provider {}\n", p.ID);
    return OkStatus();
  };
  // The pre-run's captured copy of `yes` owns the bool that this raw pointer refers to.
  cmd->LocalFlags().BoolVar(yes.get(), "yes", "y", false, "Skip confirmation prompt");
  return cmd;
}

}  // namespace

// All three children get the same family object, and so reach the service through the same
// Providers() accessor.
std::unique_ptr<cli::Command> scimTokenGroup(const std::shared_ptr<identityProviderImpl>& impl) {
  auto cmd = GroupNode(reserved::NewUsage("token"), "Manage the SCIM provisioning bearer token for an identity provider.");
  cmd->AddCommand(scimTokenGenerate(impl));
  cmd->AddCommand(scimTokenRegenerate(impl));
  cmd->AddCommand(scimTokenRevoke(impl));
  return cmd;
}

}  // namespace zolva::commands::iam
