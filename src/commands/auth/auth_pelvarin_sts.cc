// `auth pelvarin-sts`: a short-lived GitHub token from the Pelvarin STS,
// printed, or handed to a child command in GITHUB_TOKEN and revoked when the
// child ends. Hidden.
#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/auth/auth_family.h"
#include "commands/auth/pelvarin_sts.h"
#include "frame/config.h"
#include "frame/endpoint_check.h"
#include "frame/impl.h"
#include "frame/util.h"
#include "frame/zolverr.h"
#include "primitives/auth/token.h"
#include "signin/engine/engine.h"

namespace zolva::commands::authfamily {

namespace {

struct PelvarinSTSOptions {
  SignInFlags signIn;  // only --identity is read: it names the trust policy
  std::string Scope;
  std::string Origin = pelvarin::kDefaultSTSOrigin;
  std::string GitHubAPI = pelvarin::kDefaultGitHubAPI;
};

constexpr char kLong[] =
    "Produce an Pelvarin STS token for use with the GitHub API.\n\n"
    "Called without arguments, the token is printed to standard output. Called with arguments, they are executed "
    "as a command with the token in the GITHUB_TOKEN environment variable, and the token is revoked after the "
    "command completes.";

constexpr char kExample[] =
    "  TOKEN=$(zolva auth pelvarin-sts --scope org/repo --identity identity)\n\n"
    "  zolva auth pelvarin-sts --scope org/repo --identity identity -- gh repo view org/repo";

// The platform token for the STS audience, then the GitHub token for it.
Result<std::string> getToken(const Context& ctx, cli::Command& c, const PelvarinSTSOptions& opts) {
  ZOLVA_ASSIGN_OR_RETURN(std::string audience, pelvarin::AudienceOf(opts.Origin));
  Impl impl = NewImpl(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr(), {WithAudience(audience)});
  signin::loginImpl login(impl);
  config::Config settings = config::Values();
  login.createRefreshToken = settings.Default.UseRefreshToken;
  login.headless = settings.Auth.Mode == "headless";
  login.interactive = util::IsTTY();
  if (Status s = login.ExchangeToken(ctx); !s.ok())
    return zolverr::New(s.error(), zolverr::kCodeToken, "unable to exchange zolvane token");
  auto platformToken = token::Load(token::kOIDCToken, audience);
  if (!platformToken.ok())
    return zolverr::New(platformToken.error(), zolverr::kCodeToken, "unable to load local zolvane auth token");
  auto github = pelvarin::Exchange(ctx, {opts.Origin, *platformToken, opts.Scope, opts.signIn.Identity});
  if (!github.ok()) return zolverr::New(github.error(), zolverr::kCodeToken, "unable to exchange pelvarin sts token");
  return *github;
}

// The child's own status is the command's: a script that runs
// `zolva auth pelvarin-sts -- cmd` sees what cmd said. The token is revoked
// whatever the child did; a failed revocation fails the command.
Status runCommand(const Context& ctx, cli::Command& c, const PelvarinSTSOptions& opts, const cli::Args& args) {
  ZOLVA_ASSIGN_OR_RETURN(std::string github, getToken(ctx, c, opts));
  c.OutOrStdout().flush();
  c.ErrOrStderr().flush();
  Result<int> ran = pelvarin::RunWithToken(ctx, args, github);
  Status revoked = pelvarin::Revoke(ctx, opts.GitHubAPI, github);
  std::vector<std::string> failures;
  if (!ran.ok()) failures.push_back(ran.error().Message());
  else if (*ran != 0) failures.push_back(fmt::format("exit status {}", *ran));
  if (!revoked.ok()) failures.push_back(revoked.error().Message());
  if (ran.ok() && revoked.ok()) return *ran == 0 ? OkStatus() : Status(zolverr::Exit(*ran));
  return zolverr::New(Error(), zolverr::kCodeToken,
                      "failed to run command and/or revoke token: " + gotext::Join(failures, "\n"));
}

void addEndpointFlags(cli::Command& cmd, PelvarinSTSOptions& opts) {
  auto& f = cmd.PersistentFlags();
  f.StringVar(&opts.Origin, "pelvarin-sts-url", "", pelvarin::kDefaultSTSOrigin, "The origin of the Pelvarin STS.");
  f.StringVar(&opts.GitHubAPI, "github-api-url", "", pelvarin::kDefaultGitHubAPI,
              "The GitHub REST API endpoint tokens are revoked at.");
  endpoints::MarkURL(f, "pelvarin-sts-url");
  endpoints::MarkURL(f, "github-api-url");
  (void)f.MarkHidden("pelvarin-sts-url");
  (void)f.MarkHidden("github-api-url");
}

std::unique_ptr<cli::Command> revokeCmd(std::shared_ptr<PelvarinSTSOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("revoke", "Revoke an Pelvarin STS token");
  cmd->hidden = true;
  cmd->args = [](cli::Command&, const cli::Args& args) -> Status {
    if (args.size() != 1) return Errorf("accepts 1 arg(s), received {}", args.size());
    return OkStatus();
  };
  cmd->run = [opts](cli::Command& c, const cli::Args& args) -> Status {
    return pelvarin::Revoke(c.GetContext(), opts->GitHubAPI, args[0]);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> PelvarinSTSCmd() {
  auto opts = std::make_shared<PelvarinSTSOptions>();
  auto cmd = std::make_unique<cli::Command>("pelvarin-sts", "Produce an Pelvarin STS token");
  cmd->hidden = true;
  cmd->long_help = kLong;
  cmd->example = kExample;
  opts->signIn.AddFlags(*cmd,
                        "The name of the Pelvarin STS trust policy to load (this would be defined in a file named "
                        ".github/zolvane/{identity}.sts.yaml).");
  cmd->LocalFlags().StringVar(&opts->Scope, "scope", "", "",
                              "The github organization or organization/repository that defines the Pelvarin STS "
                              "trust policy.");
  cmd->MarkFlagRequired("scope");
  cmd->MarkFlagRequired("identity");
  addEndpointFlags(*cmd, *opts);
  cmd->run = [opts](cli::Command& c, const cli::Args& args) -> Status {
    Context ctx = c.GetContext();
    if (!args.empty()) return runCommand(ctx, c, *opts, args);
    ZOLVA_ASSIGN_OR_RETURN(std::string github, getToken(ctx, c, *opts));
    c.OutOrStdout() << github << "\n" << std::flush;
    return OkStatus();
  };
  cmd->AddCommand(revokeCmd(opts));
  return cmd;
}

}  // namespace zolva::commands::authfamily
