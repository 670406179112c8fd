// `auth token` prints a platform token for scripts and tools: the cached
// one, a narrowed one, or a delegation grant. `auth token capabilities`
// decodes a token and prints what it carries.
#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/auth/auth_family.h"
#include "commands/auth/auth_token_mint.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/impl.h"
#include "frame/json_value.h"
#include "signin/tokens/grant_flags.h"
#include "signin/tokens/token_claims.h"

namespace zolva::commands::authfamily {

namespace {

// A token is a few kilobytes; anything past this on standard input is not one.
constexpr size_t kMaxStdinToken = 1 << 20;

struct TokenOptions {
  bool Interactive = false;
  tokens::GrantFlags grant;
};

constexpr char kTokenLong[] =
    "Print the local Zolvane Token.\n\n"
    "With --capabilities and/or --scope, a token narrowed to those capabilities and groups is printed instead of "
    "the cached one.\n\n"
    "With --delegate, a grant is minted for a delegate identity: a token whose only audience is the delegation "
    "audience the delegate pins, narrowed to the required --scope and to the capabilities of --role plus "
    "--capabilities. The delegate exchanges the grant for tokens carrying a subset of that access and expiring no "
    "later than the grant; the grant lives at most 60 minutes and no API accepts it itself. A grant cannot carry "
    "more than you hold, and zolva warns before minting one that asks for more. Grants are stateless: there is no "
    "list and no revoke; deleting the delegate stops future exchanges.\n\n"
    "The grant is minted from the cached refresh token when there is one, otherwise from ambient credentials or a "
    "fresh sign-in, and it is never cached. The global --audience keeps selecting the API audience of the cached "
    "token; it is unrelated to the grant's audience.";

constexpr char kTokenExample[] =
    "  # Mint a grant for a delegate, carrying the viewer role on an organization:\n"
    "  zolva auth token --delegate=my-delegate --role=viewer --scope=ORGANIZATION_ID\n\n"
    "  # Show what a grant carries:\n"
    "  zolva auth token --delegate=my-delegate --role=viewer --scope=ORGANIZATION_ID | zolva auth token "
    "capabilities --token -";

// Reads at most one byte more than the limit, which is enough to tell a full-size input from an
// oversized one without reading the rest: 1,048,576 bytes pass, while a longer input fills all
// 1,048,577 and is refused. Empty or blank input comes back as an empty string, not as an error.
Result<std::string> readStdinToken(std::istream& in) {
  std::string data(kMaxStdinToken + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // Input shorter than the buffer is the normal case and sets eofbit and failbit, so testing
  // fail() here would refuse ordinary tokens. Only badbit, a real read error, counts.
  if (in.bad()) return NewError("reading token from stdin: read error");
  data.resize(static_cast<size_t>(in.gcount()));
  if (data.size() > kMaxStdinToken) return NewError("token read from stdin is too large");
  return gotext::TrimSpace(data);
}

// Picks the token by the value of --token: "-" reads standard input, other text is the token
// itself, and an empty value falls back to the local token. An explicit --token= is therefore the
// same as leaving the flag out, while empty standard input goes on to the decoder and does not
// fall back.
Status printCapabilities(cli::Command& c, const std::string& given) {
  std::string tok;
  if (given == "-") {
    ZOLVA_ASSIGN_OR_RETURN(tok, readStdinToken(c.InOrStdin()));
  } else if (!given.empty()) {
    tok = given;
  } else {
    // Only this branch builds an Impl, so decoding a token that was handed over needs neither the
    // cached token nor a sign-in.
    Context ctx = c.GetContext();
    Impl impl = NewImpl(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    ZOLVA_ASSIGN_OR_RETURN(tok, impl.GetToken(ctx));
  }
  ZOLVA_ASSIGN_OR_RETURN(tokens::Claims claims, tokens::DecodeTokenClaims(tok));
  JSONValue doc = JSONValue::SortedObject();
  for (const auto& [group, names] : tokens::CapabilityNames(claims.Capabilities)) doc[group] = names;
  std::string encoded, reason;
  // The JSON is built whole in a string first, so a failed encoding returns an error with nothing
  // written to standard output.
  if (!doc.DumpStrict(2, encoded, reason)) return Errorf("failed to encode capabilities: {}", reason);
  c.OutOrStdout() << encoded << "\n" << std::flush;
  return OkStatus();
}

std::unique_ptr<cli::Command> capabilitiesCmd() {
  // The flag is bound to a raw pointer to this string, so the run callback holds a share of it to
  // keep it alive after this function returns.
  auto given = std::make_shared<std::string>();
  auto cmd = std::make_unique<cli::Command>("capabilities [--token=TOKEN|-]",
                                            "Print the capabilities of the local Zolvane Token.");
  cmd->aliases = {"caps"};
  cmd->long_help =
      "Print the capabilities of the local Zolvane Token, per group, as JSON.\n\n"
      "With --token - the token is read from standard input, which shows what a grant carries. Prefer \"-\" to a "
      "token as the flag's value: a token on the command line is visible to other local users in the process list "
      "and is kept in shell history. The token is decoded, not verified.";
  cmd->args = argrules::NoArgs;
  auto& flag = cmd->LocalFlags().StringVar(
      given.get(), "token", "", "",
      "Decode another token instead of the local one. Use \"-\" to read it from standard input; a token given as "
      "the value is visible in the process list and shell history.");
  flag.annotations[kSensitiveAnnotation] = {"true"};
  cmd->run = [given](cli::Command& c, const cli::Args&) -> Status { return printCapabilities(c, *given); };
  return cmd;
}

// The grant test has to come first, because a grant uses --capabilities and --scope as well. With
// --delegate=d --role=viewer --scope=o, scopes is not empty, so the second test in front would
// return a narrowed platform token in place of the grant.
Result<std::string> tokenFor(const Context& ctx, Impl& impl, const TokenOptions& opts) {
  const tokens::GrantFlags& g = opts.grant;
  if (g.mintsGrant()) return MintGrant(ctx, impl, g);
  if (!g.caps.empty() || !g.scopes.empty()) return DownscopedToken(ctx, impl, g.caps, g.scopes);
  return impl.GetToken(ctx);
}

}  // namespace

std::unique_ptr<cli::Command> TokenCmd() {
  // Flag parsing writes through raw pointers into this object; both callbacks capture the
  // shared_ptr, so it outlives this function and they see the parsed values.
  auto opts = std::make_shared<TokenOptions>();
  auto cmd = std::make_unique<cli::Command>("token", "Print the local Zolvane Token.");
  cmd->long_help = kTokenLong;
  cmd->example = kTokenExample;
  cmd->args = argrules::NoArgs;
  auto& f = cmd->LocalFlags();
  f.BoolVar(&opts->Interactive, "interactive", "", false,
            "Allow browser or device login when needed, even when stderr is redirected.");
  f.StringSliceVar(&opts->grant.caps, "capabilities", "", {},
                   "Request a token narrowed to the given capabilities. With --delegate, capabilities the grant "
                   "carries in addition to --role's.");
  f.StringSliceVar(&opts->grant.scopes, "scope", "", {},
                   "Request a token with scope reduced to the given groups (names or IDs).");
  f.StringVar(&opts->grant.delegate, "delegate", "", "",
              "Mint a grant for this delegate (name or ID). Requires --scope and --role or --capabilities.");
  f.StringSliceVar(&opts->grant.roles, "role", "", {},
                   "With a grant (--delegate), the roles whose capabilities the grant carries.");
  f.StringVar(&opts->grant.grantAudience, "grant-audience", "", "",
              "Mint a grant for this delegation audience (<issuer>/delegation/<name>). Requires --capabilities and "
              "--scope.");
  (void)f.MarkHidden("grant-audience");
  // Bad flag combinations are refused here, before run builds an Impl and starts to obtain a
  // token. The check covers the values as typed; MintGrant checks capabilities and scopes again
  // once names and roles are resolved.
  cmd->pre_run = [opts](cli::Command&, const cli::Args&) -> Status {
    ZOLVA_RETURN_IF_ERROR(opts->grant.validate());
    return tokens::ValidateDownscopeFlags(opts->grant.caps, opts->grant.scopes);
  };
  cmd->run = [opts](cli::Command& c, const cli::Args&) -> Status {
    Context ctx = c.GetContext();
    Impl impl = NewImpl(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    // Has to be set before tokenFor, which obtains the token through this Impl.
    impl.allowInteractive = opts->Interactive;
    ZOLVA_ASSIGN_OR_RETURN(std::string tok, tokenFor(ctx, impl, *opts));
    // No newline follows the token, so a pipe or a captured file holds exactly its bytes.
    impl.Printf("{}", tok);
    return OkStatus();
  };
  cmd->AddCommand(capabilitiesCmd());
  return cmd;
}

}  // namespace zolva::commands::authfamily
