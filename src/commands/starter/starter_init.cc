// zolva starter init: signs a newcomer in (registering the identity), asks
// the onboarding questions, creates the free starter organization and
// renews the local token so that it carries the new membership.
#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/starter/onboarding.h"
#include "commands/starter/starter_family.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/style.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "signin/engine/exchange.h"

namespace zolva::commands::starter {

namespace {

namespace facade = platform::facade;

// Runs a fixed chain: sign in and save the tokens, load the clients, refuse identities that
// already belong somewhere, create the organization, then renew the access token. One loginImpl
// carries the state through all of it, serving as the plain Impl for the later checks and prints.
// The first failure ends the chain, and steps already done are not undone: a failed renewal leaves
// the organization in place. createOrg has an order of its own, settling eligibility and the name
// flag before it asks any question.
constexpr char kFallbackName[] = "catalog-starter";

// The text cleaned, then styled.
style::Trusted highlight(std::string_view text) { return style::Highlight().Paint(clean(text)); }

void printWelcome(const Impl& impl) {
  impl.Printf("\n{}\n\n", highlight("Welcome to Zolvane!"));
  impl.Print(
      "This command will set up a new catalog starter organization for your team.\n"
      "Catalog starter organizations are free, and entitle your team to a\n"
      "limited number of Zolvane images of your choice. Some platform\n"
      "features are not available to starter organizations.\n\n"
      "Sign in with a verified email address using:\n"
      "  - Email and password\n"
      "  - Google\n"
      "  - GitHub, using your verified primary email address.\n\n");
}

// Picks the provider (on a terminal), signs in at the browser with a new
// identity allowed, and keeps both tokens for the command's audience.
Status signIn(const Context& ctx, signin::loginImpl& login) {
  // The configured provider goes into the field before the chooser runs, and the request below
  // reads the field only afterwards, so a choice made in between counts.
  login.socialLogin = config::Values().Default.SocialLogin;
  ZOLVA_RETURN_IF_ERROR(login.chooseIdentityProviderFrom(ctx, {"Email and password", "Google", "GitHub"}));
  signin::BrowserSignIn request;
  request.socialLogin = login.socialLogin;
  // renewToken later exchanges the refresh token of this session, so one has to be requested here
  // and saved with the access token.
  request.createRefreshToken = true;
  request.signUp = true;
  // Derived from the chosen provider: "email" sets it, any other value leaves it false.
  request.emailLogin = login.socialLogin == "email";
  request.silent = login.silent;
  ZOLVA_ASSIGN_OR_RETURN(signin::Tokens tokens, signin::getZolvaneToken(ctx, login, request));
  return login.saveTokensWriting(ctx, {login.Audience}, tokens.access, true, tokens.refresh,
                                 signin::loginImpl::Answerer::kBrowserSignIn);
}

// Verified organizations and those of a kind that has its own plan.
Status refuseExistingMembership(const Context& ctx, Impl& impl) {
  // Compared exactly with the kind the server reports; a kind outside this list blocks only
  // through the Verified flag.
  static const std::vector<std::string> blockingKinds = {"starter", "team", "customer"};
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> listed, listRootOrgs(ctx, *impl.Clients));
  std::vector<std::string> names;
  for (const auto& g : listed) {
    bool blocking = std::find(blockingKinds.begin(), blockingKinds.end(), g.Kind) != blockingKinds.end();
    // Either condition is enough: an unverified "team" blocks and so does a verified group of
    // another kind, while an unverified group of another kind does not. All blocking names are
    // gathered, so the error lists them together.
    if (g.Verified || blocking) names.push_back(clean(g.Name));
  }
  if (names.empty()) return OkStatus();
  return Errorf(
      "unable to create catalog starter organization: this identity already belongs to one or more organization: {}",
      gotext::Join(names, ", "));
}

// Runs before the token is renewed, so a failed renewal is reported after these congratulations.
void printCreated(const Impl& impl, const facade::Group& org, bool unverified) {
  impl.Printf("\n{}\n\n", highlight(fmt::format(
                              "Congratulations! You have created the catalog starter organization {}",
                              gotext::Quote(org.Name))));
  auto table = table::CreateStandardTable({"UIDP", "Name", "Description"}, impl.Out);
  table->Append({clean(org.ID), clean(org.Name), clean(org.Description)});
  table->Render();
  impl.Print("\n");
  if (unverified) onboarding::printUnverifiedOrg(impl, org);
  impl.Printf("{}\n", highlight("What next?"));
  impl.Print("In a few minutes your organization should be ready to use.\n\n");
  impl.Printf(
      "When ready, you can add images to your organization (up to your starter quota). Visit {} to browse images "
      "and add images to your organization.\n",
      impl.Console);
  impl.Print("You can check on provisioning progress and your entitled images at any time with:\n\n");
  impl.Print("  zolva starter status\n\n");
  impl.Print("Or, add images through zolva with:\n\n");
  impl.Print("  zolva starter add-images\n\n");
}

// Prints the error and the advice itself and returns only an exit with status 1. Used for a failed
// CreateGroup alone; the earlier steps of createOrg hand their errors back unprinted.
Error creationFailed(const Impl& impl, const Error& err) {
  const printable::Writer& w = impl.Err;
  zolverr::PrintError(w, zolverr::Proto(err), "");
  w << "A starter organization matching your email domain may or may not already exist.\n\n"
    << "You may attempt to request access by running:\n\n"
    << "  zolva starter request-access\n\n"
    << std::flush;
  return zolverr::Exit(1);
}

// Nothing is created until the eligibility check, the flag check, the questions and the recording
// have all succeeded, so a failure in any of them leaves no organization behind.
Status createOrg(const Context& ctx, Impl& impl, const std::string& nameFlag) {
  ZOLVA_ASSIGN_OR_RETURN(bool unverified, onboarding::starterEligibility(ctx, impl));
  // Checked before the questions, so a refused --name fails before the user has typed any answers.
  ZOLVA_ASSIGN_OR_RETURN(std::string flagName, onboarding::starterNameFlag(impl, nameFlag, unverified));
  // The name is asked for only at a personal-address signup that gave no --name. For a business
  // address OrgName stays empty.
  ZOLVA_ASSIGN_OR_RETURN(onboarding::onboardingAnswers answers,
                         onboarding::collectOnboardingData(ctx, impl, flagName.empty() && unverified));
  ZOLVA_RETURN_IF_ERROR(onboarding::recordOnboarding(ctx, impl, answers));

  facade::CreateGroupRequest request;
  // The flag wins, then the answer, then the fallback. Flag my-team gives my-team; no flag and
  // answer lab gives lab; neither, as with a business address, sends "catalog-starter".
  request.Name = !flagName.empty() ? flagName : !answers.OrgName.empty() ? answers.OrgName : kFallbackName;
  request.Description = kFallbackName;
  // Sent for both sorts of signup: `unverified` changes the name and the printed notes, not this
  // field.
  request.Verified = true;
  request.Kind = "starter";
  auto created = impl.Clients->CreateGroup(ctx, request);
  if (!created.ok()) return creationFailed(impl, created.error());
  printCreated(impl, *created, unverified);
  return OkStatus();
}

// The token of the sign-in predates the organization: mint one that
// carries it from the session.
Status renewToken(const Context& ctx, signin::loginImpl& login) {
  auto renewed = signin::stsExchangeRefreshToken(ctx, login, login.refreshExchanger());
  // The organization exists by now, so the user is told how to log in again instead of being sent
  // through init a second time.
  if (!renewed.ok()) return onboarding::reauthError(login.Err, renewed.error());
  // Saves only the new access token: no refresh token is passed, where signIn passed the one it
  // had received.
  Status saved = login.saveTokensWriting(ctx, {login.Audience}, renewed->access, false, "");
  if (!saved.ok()) return onboarding::reauthError(login.Err, saved.error());
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> starterInit(const std::shared_ptr<starterImpl>& s) {
  auto cmd = std::make_unique<cli::Command>("init", "Initialize a new catalog starter organization.");
  cmd->long_help =
      "Initialize a new catalog starter organization.\n\nA catalog starter organization gives a team free access to "
      "a small set of\nZolvane images for evaluation. Each starter org is entitled to a\nlimited number of images of "
      "your choice (base or application); the\nexact quota is shown by 'zolva starter status'. Other Zolvane\n"
      "platform features may be unavailable to starter organizations; refer\nto the documentation for the current "
      "scope.\n\nThis command is interactive. It will:\n\n    1. Prompt you to authenticate with a supported "
      "identity provider.\n    2. Register a new Zolvane identity for your email address.\n    3. Create a new "
      "starter organization. With a business email address it\n       is named after your email domain. With a "
      "personal email address you\n       name it yourself, at a prompt or with --name, and its registry and\n"
      "       package paths use its ID instead of the name.\n\nOnce your organization exists, the Zolvane platform "
      "will automatically\nentitle it to choose images to be added. It should be ready within a\nfew minutes.\n\n"
      "Authentication requirements:\n\n    * Use a business email address to get an organization named after your\n"
      "      company's domain. Where personal email providers (Gmail, Yahoo, etc.)\n      are accepted, the "
      "organization isn't tied to any domain.\n    * Authenticate with a verified email address using GitHub, "
      "Google,\n      or email and password. For GitHub, this must be your primary email.\n\nIf this command fails "
      "and you think the organization already exists,\nyou may follow up by running 'zolva starter request-access'\n"
      "to request access.";
  cmd->args = argrules::NoArgs;
  // The flag writes through a plain pointer into the shared state. The run below captures the same
  // shared pointer, which keeps that string alive as long as the command.
  cmd->LocalFlags().StringVar(&s->orgName, "name", "", "",
                              "Name of the organization, when you sign up with a personal email address. It can't "
                              "look like a domain name. Ignored for an organization named after your email domain.");
  cmd->run = [s](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    // Valid only because the group's pre-run has already made the login object.
    signin::loginImpl& login = *s->login;
    login.stshttp1Downgrade = gotext::EnvSwitch("ZOLVA_AUTH_STS_HTTP1_DOWNGRADE");
    // Must be set before signIn, which copies it into the browser request.
    login.silent = config::Values().Output.Silent;
    printWelcome(login);
    ZOLVA_RETURN_IF_ERROR(signIn(ctx, login));
    ZOLVA_RETURN_IF_ERROR(login.LoadZolvaneClients(ctx));
    // Needs the clients loaded just above, and comes before createOrg so that a member is turned
    // away without answering questions.
    ZOLVA_RETURN_IF_ERROR(refuseExistingMembership(ctx, login));
    ZOLVA_RETURN_IF_ERROR(createOrg(ctx, login, s->orgName));
    return renewToken(ctx, login);
  };
  return cmd;
}

}  // namespace zolva::commands::starter
