// `develop init`: signs a newcomer up for Checks and Zuzerevuza in one run:
// the browser sign-in, the Starter organization (found or created), the
// terms, a GitHub account linked to the organization through the
// image-hardening service, the offering turned on, and the offer to connect
// the user's own GitHub account for sessions. Turning the offering on is one
// call that is tried again after each precondition it reports has been met.
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "cli/command.h"
#include "cli/flag.h"
#include "cmdkit/bundle_terms.h"
#include "commands/agent/agent_helpers.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/develop/develop_init.h"
#include "commands/develop/develop_logins.h"
#include "commands/entitlements/entitlements.h"
#include "commands/sandbox/sandbox.h"
#include "commands/starter/onboarding.h"
#include "commands/starter/starter_family.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/endpoint_check.h"
#include "frame/line_reader.h"
#include "frame/style.h"
#include "frame/zolverr.h"
#include "platform/bundles/bundles.h"
#include "platform/connection/connection.h"
#include "platform/facade/facade.h"
#include "platform/hollager/github.h"
#include "platform/iamv2/terms.h"
#include "signin/engine/exchange.h"
#include "signin/engine/session_audiences.h"
#include "signin/githubflow/githubflow.h"
#include "signin/tokens/command_token_source.h"

namespace zolva::commands::develop {

namespace facade = platform::facade;
namespace signup = ::zolva::develop::signup;

// Forwards to the signup library's lookup, so enableSandbox and linkGitHub test server errors the
// same way. An empty result means the error carries no such violation; otherwise the caller can
// read its subject and description, as linkGitHub does to learn which account and which page are
// meant.
std::optional<violation> violationWithCode(const Error& err, int code, const std::string& type) {
  return signup::ViolationWithCode(err, code, type);
}

// The account appears twice, quoted in the sentence and bare inside the command the user is meant
// to copy. The bare copy gets no escaping here, so linkGitHub runs the name through clean before
// calling.
Error alreadyLinkedErr(const std::string& account) {
  return Errorf(
      "The GitHub account {} is already linked to another Zolvane organization. Run this command again and link a "
      "different GitHub account or organization, or unlink this one first with: zolva hollager github unlink "
      "--github-org {}",
      gotext::Quote(account), account);
}

// Drives the sign-up by reacting to errors instead of checking state up front. For an organization
// lacking both the terms and a link, the first enable call reports the terms, the second reports
// the link and the third succeeds. An organization that already has both needs a single call and
// sees no prompts.
Status enableSandbox(const Context& ctx, const sandboxStepsOf<void>& steps) {
  constexpr int kTries = 5;
  for (int i = 0; i < kTries; ++i) {
    Status enabled = steps.enable(ctx);
    if (enabled.ok()) return enabled;
    const Error& err = enabled.error();
    // Only this case and the missing GitHub link can be cured from here, so only they continue the
    // loop. A failure inside either remedy ends the run at once with that remedy's own error.
    if (auto missing = terms::IsTermsNotAccepted(err)) {
      ZOLVA_RETURN_IF_ERROR(steps.acceptTerms(ctx, *missing));
      continue;
    }
    if (violationWithCode(err, rpccode::kFailedPrecondition, "HOLLAGER_GITHUB_LINK_REQUIRED")) {
      ZOLVA_RETURN_IF_ERROR(steps.link(ctx));
      continue;
    }
    // From here on the errors are final: another try would give the same answer, so each known one
    // is turned into a plain sentence and the rest go through zolverr::Proto.
    if (violationWithCode(err, rpccode::kFailedPrecondition, "PLAN_HAS_NO_SANDBOX"))
      return NewError("This organization can't use self-serve Checks and Zuzerevuza. Contact Zolvane to continue.");
    if (violationWithCode(err, rpccode::kFailedPrecondition, "SANDBOX_ENTITLEMENT_REVOKED"))
      return NewError("Checks and Zuzerevuza were turned off for this organization. Contact Zolvane to continue.");
    if (isCode(err, rpccode::kUnimplemented))
      return NewError("This Zolvane environment does not offer self-serve Checks and Zuzerevuza.");
    return zolverr::Proto(err);
  }
  // Reached when all five enable calls reported a curable precondition, for instance a server that
  // keeps asking for terms just accepted. The bound keeps that from prompting forever.
  return NewError("could not turn on Checks and Zuzerevuza after accepting the terms and linking GitHub");
}

// Runs one browser authorization and then links with its result. The state from BeginGitHubOAuth
// goes both into the browser step and into the link request, so the two must come from the same
// begin call. An empty account is passed on as it is and stands for the user who authorizes.
Result<signup::GitHubLink> authorizeAndLinkGitHubOrg(const Context& ctx, printable::Writer w,
                                                     const platform::hollager::GitHubAssociations& gh,
                                                     legalterms::TermsClient& termsClient, const std::string& group,
                                                     const std::string& account, int port) {
  auto begun = signup::BeginGitHubOAuth(ctx, gh, group);
  if (!begun.ok()) return Wrapf(begun.error(), "starting GitHub OAuth");
  ZOLVA_ASSIGN_OR_RETURN(githubflow::Result authorized,
                         githubflow::Obtain(ctx, begun->ClientID, begun->State, port, w));
  // Built once, outside the loop, so accepting terms repeats only the link call and does not send
  // the user through the browser again.
  signup::GitHubLinkRequest req{group, account, authorized.Code, authorized.RedirectURI, authorized.Verifier,
                                begun->State};
  constexpr int kTries = 5;
  for (int i = 0; i < kTries; ++i) {
    auto linked = signup::LinkGitHubOrganization(ctx, gh, req);
    if (linked.ok()) return linked;
    // Missing terms are the only error handled here. The others are returned unwrapped, because
    // linkGitHub inspects them for the violations about an absent app or an account linked
    // elsewhere.
    auto missing = terms::IsTermsNotAccepted(linked.error());
    if (!missing) return linked.error();
    ZOLVA_RETURN_IF_ERROR(promptTerms(ctx, *missing, termsClient, group, "rerun this command in one"));
  }
  return NewError("failed to link GitHub organization after accepting terms");
}

namespace {

// Program text, styled.
style::Trusted heading(std::string_view text) { return style::Highlight().Paint(text); }

// The notice of the terms the offering is provided under, and where the
// governing agreement is.
std::string termsNotice() {
  // If the known documents have no entry under this key, the notice still gets a usable address,
  // that of the general legal site. The text has no closing period, since run prints it as a
  // heading while developInit adds the period for the help text.
  auto it = terms::KnownDocuments().find("msla.v1");
  std::string url = it == terms::KnownDocuments().end() ? std::string(terms::kLegalSite) : it->second.URL;
  return "Checks and Zuzerevuza are pre-release features provided under Zolvane's Master Service and License "
         "Agreement: " +
         url;
}

constexpr char kInitLong[] =
    "Sign up for Zolvane Starter and turn on its monthly allowance of Checks and\nZuzerevuza.\n\nThis command is "
    "interactive. It will:\n\n    1. Sign you in through the browser, registering a new Zolvane\n       identity if "
    "you have none.\n    2. Use your Starter or Team organization, or create a Starter\n       organization if you "
    "have none, after asking your name, company, job\n       title, and whether you want updates. With a business "
    "email address\n       it is named after your email domain. With a personal email address\n       you name it "
    "yourself, at a prompt or with --name, and its registry\n       and package paths use its ID instead of the name. "
    "When you belong to\n       several organizations, or to turn them on in an existing Enterprise\n       "
    "organization, pick one with --parent.\n    3. Ask you to accept the terms Checks and Zuzerevuza are offered "
    "under.\n    4. Link a GitHub account to your organization: your own GitHub user by\n       default, or a GitHub "
    "organization you own. When the Zolvane GitHub\n       App is not installed on it, offer to open the page that "
    "installs it,\n       and link again once you have. When it is already linked to another\n       Zolvane "
    "organization, offer to link a different one.\n    5. Turn on Checks and Zuzerevuza, with the Starter plan's "
    "monthly\n       compute allowance.\n    6. If the organization's sessions act on GitHub as their owner, offer "
    "to\n       connect your own GitHub account (zolva develop github login).\n\nEvery organization's owners can turn "
    "on Checks and Zuzerevuza with the\nStarter allowance; an allowance Zolvane granted the organization is kept\nas "
    "it is. The compute allowance resets on the 1st of each month (UTC).\n\n";

}  // namespace

// Keeps the options pointer without copying what it points to, so the options must outlive this
// object. In developInit they belong to the family object that the run closure holds.
developInitImpl::developInitImpl(const Impl& impl, options::DevelopOptions* options)
    : login(impl), opts(options) {}

// Fills in the login settings, signs in through the browser, saves the tokens and then loads the
// clients. The order matters: the audiences are computed from the login settings, and ensureOrg
// and createOrg use login.Clients, which is loaded last.
Status developInitImpl::signIn(const Context& ctx) {
  // Without an initialized configuration there are no values to read, so the social login falls
  // back to empty and silent to false.
  login.socialLogin = config::Initialized() ? config::Values().Default.SocialLogin : "";
  login.stshttp1Downgrade = gotext::EnvSwitch("ZOLVA_AUTH_STS_HTTP1_DOWNGRADE");
  login.silent = config::Initialized() && config::Values().Output.Silent;
  login.createRefreshToken = true;
  // Kept in a member because ensureOrg saves the renewed access token under the same audiences
  // after creating an organization.
  audiences = signin::sessionAudiences(login);
  signin::BrowserSignIn request;
  request.socialLogin = login.socialLogin;
  request.emailLogin = login.socialLogin == "email";
  // Lets a newcomer without an identity register during this same sign-in, which the help text
  // promises as step 1.
  request.signUp = true;
  request.createRefreshToken = true;
  request.audiences = audiences;
  request.silent = login.silent;
  ZOLVA_ASSIGN_OR_RETURN(signin::Tokens tokens, signin::getZolvaneToken(ctx, login, request));
  ZOLVA_RETURN_IF_ERROR(login.saveTokensWriting(ctx, audiences, tokens.access, true, tokens.refresh,
                                                signin::loginImpl::Answerer::kBrowserSignIn));
  return login.LoadZolvaneClients(ctx);
}

// Picks the organization without asking when exactly one is on the Starter or Team plan. One
// starter plus one enterprise organization gives the starter; two starters, or a single enterprise
// one, give the error that asks for --parent. The name flag is refused first, since nothing will
// be created here.
Result<std::string> developInitImpl::existingOrg(const std::vector<facade::Group>& orgs) {
  if (!name.empty())
    return NewError(
        "you already belong to an organization; pass --parent to turn Checks and Zuzerevuza on in it instead of "
        "--name");
  std::vector<facade::Group> kept;
  for (const auto& g : orgs)
    if (g.Kind == "starter" || g.Kind == "team") kept.push_back(g);
  if (kept.size() == 1) {
    login.Printf("Turning on Checks and Zuzerevuza in your organization {} ({}).\n", gotext::Quote(clean(kept[0].Name)),
                 clean(kept[0].ID));
    return kept[0].ID;
  }
  return NewError(
      "you belong to several organizations, or none on the Starter or Team plan; pass --parent to pick the one to "
      "turn Checks and Zuzerevuza on in");
}

// Creates the Starter organization and returns its ID. Eligibility and the name flag are checked
// before the non-interactive test and before any question, so a bad flag is reported without
// making the user answer the prompts first.
Result<std::string> developInitImpl::createOrg(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(bool unverified, onboarding::starterEligibility(ctx, login));
  ZOLVA_ASSIGN_OR_RETURN(std::string flagName, onboarding::starterNameFlag(login, name, unverified));
  if (opts->NonInteractive)
    return NewError(
        "creating a Starter organization asks a few questions about you; rerun without --non-interactive, or pass "
        "--parent to use an existing organization");
  // The organization name is asked for only when the address is unverified and no name came from
  // the flag. With `--name acme-dev` on a personal address, for example, the other questions are
  // still asked but that one is not.
  ZOLVA_ASSIGN_OR_RETURN(onboarding::onboardingAnswers answers,
                         onboarding::collectOnboardingData(ctx, login, unverified && flagName.empty()));
  // The answers are recorded before the group is created, so a failure to record them leaves no
  // organization behind.
  ZOLVA_RETURN_IF_ERROR(onboarding::recordOnboarding(ctx, login, answers));
  facade::CreateGroupRequest request;
  // The flag wins over the prompted name, and the fixed name is used when both are empty.
  request.Name = !flagName.empty() ? flagName : !answers.OrgName.empty() ? answers.OrgName : "catalog-starter";
  request.Description = "Zolvane Starter";
  request.Verified = true;
  request.Kind = "starter";
  auto created = login.Clients->CreateGroup(ctx, request);
  if (!created.ok()) return zolverr::Proto(created.error());
  login.Printf("Created organization {} ({}).\n\n", gotext::Quote(clean(created->Name)), clean(created->ID));
  if (unverified) onboarding::printUnverifiedOrg(login, *created);
  return created->ID;
}

// Returns the ID of the organization to use, or an empty string when the user passed one in the
// options. In that case run resolves it through selectOrg, so callers must treat empty as "still
// to be chosen" and not as an ID.
Result<std::string> developInitImpl::ensureOrg(const Context& ctx) {
  if (!opts->Instance.empty()) return std::string();
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> orgs, starter::listRootOrgs(ctx, *login.Clients));
  if (!orgs.empty()) return existingOrg(orgs);
  ZOLVA_ASSIGN_OR_RETURN(std::string id, createOrg(ctx));
  // The sign-in's token predates the organization: one that names it.
  auto renewed = signin::stsExchangeRefreshToken(ctx, login, login.refreshExchanger());
  if (!renewed.ok()) return onboarding::reauthError(login.Err, renewed.error());
  Status saved = login.saveTokensWriting(ctx, audiences, renewed->access, false, "");
  if (!saved.ok()) return onboarding::reauthError(login.Err, saved.error());
  return id;
}

// Builds the session helper that the GitHub steps borrow for prompting and checks. It points at
// the member `own`, so it must not outlive this object, and a later call overwrites the options an
// earlier helper sees. The callers here each keep their helper local to one function.
std::unique_ptr<developImpl> developInitImpl::sandboxImpl(const std::string& org) {
  auto dev = std::make_unique<developImpl>(login);
  dev->setFormats({"json", "table"});
  // Works on a copy so that setting the organization leaves the command's shared options
  // untouched.
  own = *opts;
  own.Instance = org;
  dev->opts = &own;
  dev->now = [] { return Now(); };
  // A terminal on standard input is not enough: the command must also be reading from it. When a
  // different stream was supplied as input, this is false even in a terminal.
  dev->isTTY = isTerminalFd(STDIN_FILENO) && login.In == &std::cin;
  dev->said = login.Err;
  return dev;
}

bool developInitImpl::interactive(const developImpl& dev) const { return dev.askable(); }

// False means the user was not asked or did not complete the step, and linkGitHub then returns the
// original link error. True means linking is worth another attempt.
Result<bool> developInitImpl::installGitHubApp(const Context& ctx, const std::string& org, const std::string& account,
                                               const std::string& page) {
  // A helper factory set on this object takes the place of the built-in one; the other GitHub
  // steps follow the same pattern.
  auto dev = sandbox ? sandbox(org) : sandboxImpl(org);
  if (!interactive(*dev)) return false;
  login.Printf("\nThe Zolvane GitHub App isn't installed on {} yet. Install it there, then come back here to finish "
               "linking.\n",
               clean(account));
  return dev->githubFixStep(ctx, page, account, false);
}

// The two kinds of empty differ. No value means nobody could be asked or reading failed, and
// linkGitHub stops with the already-linked error. An empty string is a real answer, Enter, and
// means the GitHub user who authorizes. The account is printed as given, so it must arrive already
// cleaned.
std::optional<std::string> developInitImpl::linkAnotherGitHubAccount(const Context& ctx, const std::string& org,
                                                                     const std::string& account) {
  auto dev = sandbox ? sandbox(org) : sandboxImpl(org);
  if (!interactive(*dev)) return std::nullopt;
  login.Printf("\nThe GitHub account {} is already linked to another Zolvane organization.\n", gotext::Quote(account));
  login.Printf("To keep it there, link a different one. To move it here, stop with Ctrl-C and unlink it first with: "
               "zolva hollager github unlink --github-org {}\n",
               account);
  login.Printf("GitHub asks which user to authorize as, so you can pick a different one.\n");
  auto reader = prompt::LineReader::For(*login.In);
  auto answer = onboarding::getResponse(
      ctx, login.Out, *reader,
      "GitHub account to link instead (Enter for the GitHub user you authorize as, or an organization name):",
      anyAnswer());
  if (!answer.ok()) return std::nullopt;
  return *answer;
}

// Accepts whatever is typed, including nothing, because Enter is a meaningful answer to both
// GitHub account prompts.
onboarding::Validator<std::string> anyAnswer() {
  return [](const std::string& answer) { return std::make_tuple(answer, true, std::string()); };
}

// Makes up to three attempts to link an account, each a complete browser authorization. Between
// attempts the user may install the app or name another account. For example, the first can fail
// for want of the app, the second because the account is linked elsewhere, and the third can
// succeed with a different account.
Status developInitImpl::linkGitHub(const Context& ctx, const platform::hollager::GitHubAssociations& gh,
                                   legalterms::TermsClient& termsClient, const std::string& org) {
  login.Printf("\nChecks run on a GitHub account that has the Zolvane GitHub App installed.\n"
               "Most people start with their own GitHub user; you can link a GitHub\n"
               "organization later with `zolva hollager github link`. You must own the\n"
               "account: be the user, or an owner of the organization.\n");
  std::string account = githubOrg;
  // In non-interactive mode without the flag nothing is asked and the account stays empty, which
  // selects the authorizing GitHub user.
  if (account.empty() && !opts->NonInteractive) {
    auto reader = prompt::LineReader::For(*login.In);
    auto answer = onboarding::getResponse(
        ctx, login.Out, *reader,
        "GitHub account to link (Enter for your own GitHub user, or an organization name):", anyAnswer());
    if (!answer.ok()) return Wrapf(answer.error(), "reading the GitHub account");
    account = *answer;
  }
  login.Printf("\nIf GitHub asks you to authorize single sign-on for your organizations,\n"
               "linking your own GitHub user doesn't need it, so you can click Continue.\n");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Each attempt gets its own five minutes, covering the browser step and any terms prompt
    // inside it. The limit is cancelled before the follow-up questions, which use the outer
    // context, so time spent installing the app does not count against it.
    auto [bounded, cancel] = WithTimeout(ctx, std::chrono::seconds(300));
    auto linked = authorizeAndLink ? authorizeAndLink(bounded, login.Out, gh, termsClient, org, account, port)
                                   : authorizeAndLinkGitHubOrg(bounded, login.Out, gh, termsClient, org, account, port);
    cancel();
    if (linked.ok()) {
      // With an empty account the user never typed a name, so the one the service returns is
      // preferred for the message.
      std::string shown = linked->Organization.empty() ? account : linked->Organization;
      login.Printf("Linked GitHub account {} (installation {}).\n", gotext::Quote(clean(shown)),
                   linked->InstallationID);
      return OkStatus();
    }
    const Error& err = linked.error();
    // The violation's description carries the page that installs the app, so without one there is
    // nothing to open and the error falls through. On the third attempt it falls through too,
    // because no attempt would be left after the install.
    if (auto v = violationWithCode(err, rpccode::kFailedPrecondition, "HOLLAGER_GITHUB_APP_NOT_INSTALLED");
        v && !v->description.empty() && attempt < 3) {
      // The name shown comes from the violation if it has one, then from the requested account,
      // and last from a generic phrase for a user who just pressed Enter.
      std::string named = !v->subject.empty() ? v->subject : !account.empty() ? account : "your GitHub user";
      ZOLVA_ASSIGN_OR_RETURN(bool done, installGitHubApp(ctx, org, named, v->description));
      if (!done) return err;
      continue;
    }
    if (auto v = violationWithCode(err, rpccode::kAlreadyExists, "HOLLAGER_GITHUB_ALREADY_LINKED")) {
      std::string taken = clean(!v->subject.empty() ? v->subject : account);
      // On the last attempt a new account could no longer be tried, so the user gets the error
      // with the unlink command and no further question.
      if (attempt == 3) return alreadyLinkedErr(taken);
      auto other = linkAnotherGitHubAccount(ctx, org, taken);
      if (!other) return alreadyLinkedErr(taken);
      // Replaces the account for the next attempt; an empty answer switches to the authorizing
      // GitHub user.
      account = *other;
      continue;
    }
    return err;
  }
  return NewError("could not link a GitHub account");
}

// A courtesy step after the offering is already on. It returns nothing and its failures produce at
// most a warning, so they cannot turn a completed sign-up into a failed command.
void developInitImpl::connectGitHubUser(const Context& ctxIn, const std::string& org) {
  auto dev = sandbox ? sandbox(org) : sandboxImpl(org);
  // Derived so that this optional step does not start another sign-in.
  Context ctx = sandbox::withNoLogin(ctxIn);
  if (!dev->connect(ctx).ok()) return;
  githubUser gh = dev->readGitHubUser(ctx);
  bool needs = gh.needsLogin();
  // Already connected with no authorization error: there is nothing to offer, and only the app
  // installation is checked.
  if (gh.allowed && !needs && !gh.authErr) {
    dev->githubInstallCheck(ctx, 0, "");
    return;
  }
  // Sessions that do not act as the user need no connection, and an authorization error without a
  // needed login is not something this offer would settle.
  if (!gh.allowed || !needs) return;
  if (!dev->isTTY || opts->NonInteractive) return;
  login.Printf("\n");
  auto offered = dev->offerGitHubLogin(
      ctx,
      fmt::format("Sessions in group {} can act on GitHub as you, and {}. Connect your GitHub account now?", clean(org),
                  gh.missing()),
      port);
  if (!offered.ok())
    login.Warnf("github: {}; connect it later with {}\n", clean(offered.error().Message()), "zolva develop github login");
}

// The order is fixed by what each step needs: sign-in provides the clients, ensureOrg the
// organization and its renewed token, and only then are the platform clients built. Turning the
// offering on comes next, and the GitHub user connection follows once that has succeeded.
Status developInitImpl::run(cli::Command& cmd) {
  Context ctx = cmd.GetContext();
  login.Printf("\n{}\n\n", heading("Welcome to Zolvane Checks and Zuzerevuza!"));
  login.Print("This command signs you in, sets up a Starter organization, and turns on\n");
  login.Print("Checks and Zuzerevuza with the Starter plan's monthly compute allowance.\n\n");
  login.Printf("{}\n\n", heading(termsNotice()));
  ZOLVA_RETURN_IF_ERROR(signIn(ctx));
  ZOLVA_ASSIGN_OR_RETURN(std::string org, ensureOrg(ctx));

  ZOLVA_ASSIGN_OR_RETURN(auto clients, newPlatformClients(cmd, tokens::NewCommandTokenSource(cmd, "")));
  // Closes the clients on every return path below, early errors included. The features client,
  // associations and terms client are declared later and so are destroyed first, before the
  // connection they use is closed.
  struct closer {
    std::shared_ptr<platform::bundles::Clients> c;
    ~closer() { (void)c->Close(); }
  } closeClients{clients};
  // Happens when the options named an organization. The value given there is handed to selectOrg,
  // and from here on org holds the final choice.
  if (org.empty()) {
    Interactive picker(login);
    ZOLVA_ASSIGN_OR_RETURN(org, selectOrg(picker, ctx, opts->Instance,
                                          "Which organization should Checks and Zuzerevuza be turned on in?"));
  }
  const auto& conn = clients->Connection();
  std::shared_ptr<legalterms::TermsClient> ownTerms = legalterms::BundleTermsClient(clients);
  legalterms::TermsClient& termsClient = *ownTerms;
  platform::hollager::GitHubAssociations associations(conn);
  std::unique_ptr<facade::FeaturesClient> features = facade::NewFeaturesClient(conn);

  // The callbacks capture locals by reference, which works because enableSandbox calls them before
  // run returns. They are set up after org is settled, since all three act on it.
  sandboxStepsOf<std::vector<facade::FeatureEntitlement>> steps;
  steps.enable = [&](const Context& c) { return features->EnableSandbox(c, org); };
  steps.acceptTerms = [&](const Context& c, const std::vector<terms::Document>& missing) -> Status {
    std::vector<std::string> ids;
    for (const auto& d : missing) ids.push_back(d.ID);
    // The statements for the missing documents are printed before the prompt, so the user reads
    // them before being asked to accept.
    for (const auto& text : termsStatements(ids)) login.Printf("\n{}\n\n", style::KeepLines(text));
    return promptTerms(c, missing, termsClient, org, "rerun `zolva develop init` in one");
  };
  steps.link = [&](const Context& c) { return linkGitHub(c, associations, termsClient, org); };
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::FeatureEntitlement> enabled, enableSandbox(ctx, steps));

  login.Printf("\n{}\n\n", heading("Checks and Zuzerevuza are on."));
  ZOLVA_RETURN_IF_ERROR(entitlements::printFeatureEntitlements(login.Out, enabled, std::chrono::system_clock::now()));
  connectGitHubUser(ctx, org);
  login.Printf("\n{}\n", heading("What next?"));
  login.Print("The compute allowance resets on the 1st of each month (UTC).\n\n");
  login.Print("Checks: add a check under .zolvane/ci/ in a repository the GitHub App\n");
  login.Print("is installed on, and open a pull request.\n\n");
  login.Print("Zuzerevuza: open a session on a repository, and run its checks there:\n\n");
  login.Printf("  zolva develop --parent {}\n", clean(org));
  login.Print("  zolva develop check\n\n");
  return OkStatus();
}

std::unique_ptr<cli::Command> developInit(std::shared_ptr<family> fam) {
  struct initFlags {
    std::string name, githubOrg;
    int port = 8989;
  };
  // Shared ownership is needed because the flag values are written during parsing and read in the
  // run closure, both after this function has returned.
  auto flags = std::make_shared<initFlags>();
  auto cmd = std::make_unique<cli::Command>("init", "Sign up for Zolvane Starter with Checks and Zuzerevuza.");
  cmd->long_help = std::string(kInitLong) + termsNotice() + ".";
  cmd->example =
      "  # Sign up, answering the prompts\n  zolva develop init\n\n"
      "  # Name the new organization and the GitHub organization to link\n"
      "  zolva develop init --name acme-dev --github-org acme\n\n"
      "  # Turn Checks and Zuzerevuza on in an organization you already have\n"
      "  zolva develop init --parent acme";
  cmd->args = argrules::NoArgs;
  auto& f = cmd->LocalFlags();
  f.StringVar(&flags->name, "name", "", "",
              "Name of the organization to create when you have none and sign up with a personal email address. It "
              "can't look like a domain name. Ignored for an organization named after your email domain.");
  f.StringVar(&flags->githubOrg, "github-org", "", "",
              "GitHub account login to link: an organization, or your own user. Defaults to the GitHub user you "
              "authorize as.");
  f.IntVar(&flags->port, "port", "", 8989, "Local loopback port for the GitHub OAuth callback.");
  endpoints::MarkPort(f, "port");
  cmd->run = [fam, flags](cli::Command& c, const cli::Args&) -> Status {
    // Checked before anything is printed or the browser opens. With an organization given nothing
    // will be created, so a name could only be silently ignored.
    if (!fam->opts.Instance.empty() && !flags->name.empty())
      return NewError("--name names an organization to create; it cannot be combined with --parent");
    // A fresh object for each run, built on the command's own streams, so sign-in state and the
    // chosen organization do not carry over between runs.
    developInitImpl init(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()), &fam->opts);
    init.name = flags->name;
    init.githubOrg = flags->githubOrg;
    init.port = flags->port;
    return init.run(c);
  };
  return cmd;
}

}  // namespace zolva::commands::develop
