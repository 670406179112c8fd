#include "commands/auth/auth_family.h"
#include "commands/root.h"

namespace zolva::commands::authfamily {

void SignInFlags::AddFlags(cli::Command& cmd, const std::string& identityHelp) {
  auto& f = cmd.LocalFlags();
  f.BoolVar(&Headless, "headless", "", false, "Skip browser authentication and use device flow.");
  f.StringVar(&Identity, "identity", "", "",
              identityHelp.empty() ? "The unique ID of the identity to assume when logging in." : identityHelp);
  f.StringVar(&IdentityProvider, "identity-provider", "", "",
              "The unique ID of the customer managed identity provider to authenticate with. Mutually exclusive "
              "with --org-name.");
  auto& token = f.StringVar(&IdentityToken, "identity-token", "", "", "Use an explicit passed identity token or token path.");
  token.annotations[kSensitiveAnnotation] = {"true"};
  f.StringVar(&OrgName, "org-name", "", "",
              "Organization to use for authentication. If configured the organization's custom identity provider "
              "will be used. Mutually exclusive with --identity-provider.");
  f.StringVar(&SocialLogin, "social-login", "", "",
              "Which of the default identity providers to use for authentication. Must be one of: email, google, "
              "github, gitlab");
  cmd.MarkFlagsMutuallyExclusive({"identity-provider", "org-name"});
}

}  // namespace zolva::commands::authfamily
