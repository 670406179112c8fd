// `develop github login|status|logout`: the user's authorization of the
// plane's develop GitHub App, held by the plane so that sessions act on
// GitHub as their owner; the hint before a creation and the offer at an
// attach; and the installation walk that says which accounts the App must be
// installed on for the checkout here and walks the user through each.
#include <openssl/rand.h>

#include "base/gotext.h"
#include "base/header_key.h"
#include "base/rpc_status.h"
#include "base/url.h"
#include "cli/command.h"
#include "cli/flag.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/develop/develop_logins.h"
#include "commands/reserved/reserved.h"
#include "develop/forwarding/consent.h"
#include "develop/logins/logins.h"
#include "frame/endpoint_check.h"
#include "frame/httpclient.h"
#include "frame/json_value.h"
#include "frame/table.h"
#include "signin/githubflow/githubflow.h"

namespace zolva::commands::develop {

// Connects the user's GitHub account through the plane and tells them where the GitHub App still
// has to be installed. githubLogin obtains an authorization in the browser, hands it to the plane
// and then starts the installation walk. The walk derives from the checkout in the working
// directory which accounts sessions need, compares them with the installed accounts the plane
// reports, and after a login can take the user through the gaps one at a time. An attach reuses
// both parts: it checks installations for a working connection and offers a login for a broken
// one. Trouble in the hints, walk and attach steps is printed or passed over, while the login,
// status and logout commands return the errors they cannot explain.
const Error& ErrGitHubNotConnecting() {
  static const Error e = NewError("this sandbox plane does not connect GitHub accounts to sessions");
  return e;
}

namespace {

constexpr char kGitHubLogin[] = "zolva develop github login";
// The mode sets how far the installation walk goes. After a login it may prompt and wait, and ends
// with a summary; after status it lists and summarises without prompting; before an attach it
// prints just the gaps.
constexpr int kWalkAfterLogin = 0, kWalkBeforeAttach = 1, kWalkAfterStatus = 2;

// 26 characters of the base-32 alphabet from the secure random source.
Result<std::string> newGitHubState() {
  // The alphabet has 32 characters, so masking with 31 picks each one from exactly 8 of the 256
  // byte values, without bias. Byte 33 gives index 1, "B". At 5 bits a character, 26 characters
  // carry 130 bits.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  unsigned char bytes[26];
  // RAND_bytes returns 1 only on success. On any other answer the buffer must not be used, so the
  // login stops here.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return NewError("no secure random bytes for the GitHub login's state");
  std::string s;
  for (unsigned char b : bytes) s.push_back(kAlphabet[b & 31]);
  return s;
}

// "instances/acme" becomes "acme"; a name without the prefix is returned unchanged.
std::string groupOf(const std::string& parent) {
  return gotext::HasPrefix(parent, "instances/") ? parent.substr(10) : parent;
}

// A null record stands for a plane that cannot connect accounts, and it forces user_github to
// false whatever allowed says. Optional keys are left out when empty, and user_id when it is 0.
JSONValue githubView(const dv::GitHubAuthRecord* a, bool allowed) {
  JSONValue j = JSONValue::Object();
  j["supported"] = a != nullptr;
  j["user_github"] = a != nullptr && allowed;
  j["enrolled"] = a && a->enrolled;
  if (a && !a->login.empty()) j["login"] = a->login;
  if (a && a->userID != 0) j["user_id"] = a->userID;
  j["valid"] = a && a->valid;
  if (a && !a->installURL.empty()) j["install_url"] = a->installURL;
  if (a && !a->installedAccounts.empty()) j["installed_accounts"] = JSONValue(a->installedAccounts);
  if (a && !a->appSlug.empty()) j["app_slug"] = a->appSlug;
  return j;
}

// An empty slug gives an empty address, which the walk takes as having no page to open. The slug
// is escaped because it becomes one path segment: "zdev" gives a path of
// /apps/zdev/installations/new.
std::string installPage(const std::string& slug) {
  if (slug.empty()) return "";
  return "https://" + logins().githubWebHost + "/apps/" + PathEscape(slug) + "/installations/new";
}

// GitHub account names ignore case, so "Acme" in the list matches a need for "acme".
bool among(const std::vector<std::string>& accounts, const std::string& account) {
  for (const auto& a : accounts)
    if (gotext::EqualFold(a, account)) return true;
  return false;
}

}  // namespace

// The user's own account reads "@octo" and any other account plain "acme", which tells the two
// apart in the walk's messages.
std::string githubAccountName(const githubInstallNeed& need) {
  return need.own ? "@" + clean(need.account) : clean(need.account);
}

// Returns 0 for unknown and 2 for a repository GitHub does not show; a full 200 answer is
// classified from its body. The request carries no credentials, and GitHub answers 404 to those
// for private and missing repositories alike, so 2 does not prove that the repository exists.
int githubRepoVisibility(const Context& ctx, const std::string& apiBase, const std::string& owner,
                         const std::string& name) {
  // Five seconds and 1 MiB (1 << 20 bytes) bound the request, since its answer only decides
  // whether a hint is printed.
  httplog::Request req({std::chrono::seconds(5), 1 << 20});
  req.url = apiBase + "/repos/" + PathEscape(owner) + "/" + PathEscape(name);
  req.headers = {{"Accept", "application/vnd.github+json"}};
  auto res = httplog::Do(ctx, req);
  if (!res.ok()) return 0;
  if (res->statusCode == 404) return 2;
  // A body cut off at the limit is treated as unknown instead of being parsed in part.
  if (res->statusCode != 200 || res->bodyOverflow) return 0;
  return static_cast<int>(lg::VisibilityOfBody(res->body));
}

// Whether the walk may stop and wait for a person. Besides a terminal it requires that neither
// flag suppresses questions and that the output is not JSON.
bool developImpl::askable() const { return isTTY && !opts->NonInteractive && !opts->Yes && OutputFormat != "json"; }

// Returns the record the plane answered with and whether this group's policy lets sessions use it.
// A single 300-second limit covers both the browser step and the exchange, and each path after its
// creation cancels it.
Result<std::pair<dv::GitHubAuthRecord, bool>> developImpl::githubLogin(const Context& ctx, int port) {
  auto before = sessions->GitHubAuth(ctx, false);
  if (!before.ok()) {
    if (isCode(before.error(), rpccode::kUnimplemented)) return ErrGitHubNotConnecting();
    return before.error();
  }
  // The client ID comes from the plane, and without it no authorization request can be formed, so
  // this is settled before the browser opens.
  if (before->clientID.empty()) return NewError("this sandbox plane names no GitHub App to connect your account through");
  auto [bounded, cancel] = WithTimeout(ctx, std::chrono::seconds(300));
  auto state = newGitHubState();
  if (!state.ok()) {
    cancel();
    return state.error();
  }
  // Only a starting value, as a Result has to hold something; both branches below overwrite it.
  Result<githubAuthorization> authorized = NewError("no authorize step");
  // A replaceable step: when set, it stands in for the browser flow with the same inputs, and its
  // result takes the same path to the plane.
  if (githubAuthorize) {
    authorized = githubAuthorize(bounded, before->clientID, *state, port, Err);
  } else {
    auto got = githubflow::Obtain(bounded, before->clientID, *state, port, Err);
    if (got.ok()) authorized = githubAuthorization{got->Code, got->RedirectURI, got->Verifier};
    else authorized = got.error();
  }
  if (!authorized.ok()) {
    cancel();
    return authorized.error();
  }
  auto done = sessions->ConnectGitHub(bounded, authorized->code, authorized->redirectURI, authorized->verifier);
  cancel();
  if (!done.ok()) {
    if (isCode(done.error(), rpccode::kUnimplemented)) return ErrGitHubNotConnecting();
    return done.error();
  }
  // The account is already connected at this point, so a failed policy read does not undo or fail
  // the login. It leaves the answer at allowed, which selects the first message.
  bool allowed = true;
  if (auto policy = sessions->Policy(ctx); policy.ok()) allowed = policy->allowsUserGitHub();
  std::string login = clean(done->login);
  if (allowed) {
    Infof("Connected GitHub account @{}: the sessions you create from now on act on GitHub as you. Existing sessions "
          "keep the GitHub access they were created with.\n",
          login);
  } else {
    Infof("Connected GitHub account @{}. Group {} bans sessions acting as their owner on GitHub (user_github), so its "
          "sessions will not use it; sessions you create in groups that allow it act on GitHub as you.\n",
          login, clean(groupOf(sessions->Parent())));
  }
  // The walk gets a copy whose missing slug is filled from the earlier read, because the slug is
  // needed to build installation addresses. The record returned to the caller stays as the plane
  // sent it.
  dv::GitHubAuthRecord walked = *done;
  if (walked.appSlug.empty()) walked.appSlug = before->appSlug;
  githubInstallWalk(ctx, walked, kWalkAfterLogin, "");
  return std::make_pair(*done, allowed);
}

// The JSON view is printed after the walk has finished, so it shows the connection as it was made,
// not any installation added during the walk.
Status developImpl::GitHubLogin(const Context& ctx, int port) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(auto made, githubLogin(ctx, port));
  if (OutputFormat == "json") return PrintJSON(githubView(&made.first, made.second));
  return OkStatus();
}

// Asks for the record with the flag set, as the other reads that feed the installation walk do. An
// unreadable policy is only a warning, so the connection is still shown.
Status developImpl::GitHubStatus(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  auto auth = sessions->GitHubAuth(ctx, true);
  if (!auth.ok() && isCode(auth.error(), rpccode::kUnimplemented)) {
    if (OutputFormat == "json") return PrintJSON(githubView(nullptr, false));
    Infof("{}.\n", ErrGitHubNotConnecting().Message());
    return OkStatus();
  }
  if (!auth.ok()) return auth.error();
  auto policy = sessions->Policy(ctx);
  if (!policy.ok()) Warnf("{}\n", clean(policy.error().Message()));
  // An unreadable policy counts as allowed in the JSON view, while the table below shows "unknown"
  // for the same case.
  bool allowed = !policy.ok() || policy->allowsUserGitHub();
  if (OutputFormat == "json") return PrintJSON(githubView(&*auth, allowed));
  // The order separates three sources of the answer: no policy read, a policy silent on
  // user_github, and one that sets it. A silent policy gives "allowed (default)", and one that
  // sets it to false gives "banned".
  std::string user = !policy.ok() ? "unknown"
                     : !policy->hasUserGitHub ? "allowed (default)"
                     : policy->userGitHub      ? "allowed"
                                                  : "banned";
  std::string account = !auth->enrolled ? "-" : auth->login.empty() ? "-" : "@" + auth->login;
  std::string app = auth->appSlug.empty() ? "-" : auth->appSlug;
  std::string state = !auth->enrolled ? "not connected: zolva develop github login"
                      : auth->valid   ? "connected"
                                        : "expired or revoked: zolva develop github login";
  std::vector<std::string> row = {groupOf(sessions->Parent()), user, account, app, state};
  // Cleaned in one place because the account, slug and group come from the plane and go straight
  // to the terminal.
  for (auto& cell : row) cell = clean(cell);
  auto tbl = table::CreateStandardTable({"GROUP", "USER GITHUB", "GITHUB ACCOUNT", "GITHUB APP", "STATE"}, Out);
  tbl->Append(std::move(row));
  tbl->Render();
  // The walk would say nothing useful without a working authorization. JSON output has returned by
  // now, so the walk's text cannot mix with it.
  if (auth->enrolled && auth->valid) githubInstallWalk(ctx, *auth, kWalkAfterStatus, "");
  return OkStatus();
}

// The login and slug are read first, as the deletion is about to drop the record they come from.
// If the read fails both stay empty and the messages fall back to general wording.
Status developImpl::GitHubLogout(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  std::string login, slug;
  if (auto auth = sessions->GitHubAuth(ctx, false); auth.ok()) {
    login = clean(auth->login);
    slug = auth->appSlug;
  }
  Status gone = sessions->DeleteGitHubUser(ctx);
  if (!gone.ok()) {
    // No connected account is the state the user asked for, so it ends in success and a second
    // logout does not fail.
    if (isCode(gone.error(), rpccode::kNotFound)) {
      Infof("No GitHub account is connected.\n");
      return OkStatus();
    }
    if (isCode(gone.error(), rpccode::kUnimplemented)) {
      Infof("{}.\n", ErrGitHubNotConnecting().Message());
      return OkStatus();
    }
    return gone;
  }
  if (!login.empty()) Infof("Disconnected GitHub account @{}; the session plane deleted the tokens it held.\n", login);
  else Infof("Disconnected your GitHub account; the session plane deleted the tokens it held.\n");
  // With an empty slug the name becomes "the GitHub App", so the sentence still reads well.
  Infof("To revoke {}'s authorization of your account as well, do so at https://{}/settings/apps/authorizations.\n",
        githubAppName(slug), logins().githubWebHost);
  return OkStatus();
}

// Prints nothing when the policy bans the feature, when the connection works, or when the record
// could not be read. The last holds because needsLogin is false without a record, which also makes
// the dereference below valid.
void developImpl::githubLoginHint(const Context& ctx) {
  githubUser gh = readGitHubUser(ctx);
  if (!gh.allowed || !gh.needsLogin()) return;
  // A reason is added only for a connection that stopped working. Someone who never connected just
  // sees the invitation.
  std::string why = gh.auth->enrolled ? " (" + gh.missing() + ")" : "";
  Infof("github: sessions can act as you on GitHub{}: run {}\n", why, kGitHubLogin);
}

// False means the user declined, true that the account is now connected, and an error that the
// prompt or the login failed.
Result<bool> developImpl::offerGitHubLogin(const Context& ctx, const std::string& question, int port) {
  ZOLVA_ASSIGN_OR_RETURN(bool yes, ConfirmationPromptCustom(question, "Do you want to continue?", "yes", 1));
  if (!yes) return false;
  ZOLVA_RETURN_IF_ERROR(githubLogin(ctx, port));
  return true;
}

// Returns a state and never an error, so GitHub trouble cannot stop an attach from here. A working
// connection gets an installation check, a broken one on a terminal gets the offer to log in, and
// in every other case the state is returned as read.
githubUser developImpl::attachGitHubUser(const Context& ctx, const sv1::Session& session) {
  githubUser gh = readGitHubUser(ctx);
  dv::SessionRecord s = dv::RecordOf(session);
  bool owner = s.githubOwner;
  if (owner && gh.allowed && !gh.needsLogin() && !gh.authErr) {
    // The check only informs, so it runs under a five-second limit to keep a slow answer from
    // holding up the attach.
    if (const std::string& repo = s.repository; !repo.empty()) {
      auto [bounded, cancel] = WithTimeout(ctx, std::chrono::seconds(5));
      githubInstallCheck(bounded, kWalkBeforeAttach, repo);
      cancel();
    }
    return gh;
  }
  if (owner && gh.allowed && gh.needsLogin() && isTTY && !opts->NonInteractive && OutputFormat != "json") {
    // The port given here, 8989, is also the default of the login command's --port.
    auto made = offerGitHubLogin(
        ctx,
        fmt::format("This session acts on GitHub as you, and {}, so its git and gh requests are refused. Connect your "
                    "GitHub account now?",
                    gh.missing()),
        8989);
    // A failed login becomes a warning and the attach goes on with the old state, as it does after
    // a refusal. After a successful one the state is read again, so that the caller's banner names
    // the new account.
    if (!made.ok()) Warnf("github: {}\n", clean(made.error().Message()));
    else if (*made) return readGitHubUser(ctx);
  }
  return gh;
}

// Used when the plane cannot say where the App is installed. As the gaps are then unknown, it
// explains both routes, organization and own account, instead of naming needs.
void developImpl::githubInstallHint(const std::string& slug, const std::string& login, const std::string& installURL) {
  std::string app = githubAppName(slug);
  // The name opens a sentence: "the zdev GitHub App" becomes "The zdev GitHub App". The cast is
  // needed because toupper is undefined for negative char values.
  if (!app.empty()) app[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(app[0])));
  Infof("{} is not installed on @{}. Sessions reach only the repositories it is installed on:\n", app, login);
  if (!slug.empty()) {
    Infof("  - An organization's repositories: an owner of the organization installs it, and a member can request "
          "it, at\n      {}\n",
          clean(installPage(slug)));
  } else {
    Infof("  - An organization's repositories: an owner of the organization installs it, and a member can request "
          "it.\n");
  }
  Infof("  - Your own repositories and forks, which pushing from a session to a fork needs: install it on @{} at\n"
        "      {}\n",
        login, clean(installURL));
}

// Reads the record afresh with the flag set, since the caller's copy was read without it. Errors
// and unusable connections are passed over in silence; the attach reports those itself.
void developImpl::githubInstallCheck(const Context& ctx, int mode, const std::string& repository) {
  auto auth = sessions->GitHubAuth(ctx, true);
  if (!auth.ok() || !auth->enrolled || !auth->valid) return;
  githubInstallWalk(ctx, *auth, mode, repository);
}

// The hook, when set, answers in place of the network request and must use the same codes, of
// which 2 is the one tested.
int developImpl::repoVisibility(const Context& ctx, const forwarding::GitHubRepo& repo) {
  if (githubVisibility) return githubVisibility(ctx, repo);
  return githubRepoVisibility(ctx, logins().githubAPI, repo.owner, repo.name);
}

// Yields at most two needs: the base repository's owner and the push target's owner. Say login
// octo works on a checkout of acme/app, which is not publicly visible, and pushes to octo/app: the
// result is acme, then @octo. If the branch pushes to acme/app instead, the second is dropped, as
// one installation need per owner is enough.
std::vector<githubInstallNeed> developImpl::githubInstallNeeds(const Context& ctx, const std::string& login,
                                                               const std::string& installURL,
                                                               const std::string& repository) {
  std::vector<githubInstallNeed> needs;
  dv::Ref here;
  here.Kind = dv::Kind::Directory;
  here.Dir = ".";
  auto local = git.Local(ctx, here);
  // Outside a checkout no repository can be derived. A general walk then falls back to the user's
  // own account, provided there is an address to install from, while a check for a named
  // repository has nothing to compare and returns no needs.
  if (!local.ok() || local->Toplevel.empty()) {
    if (installURL.empty() || !repository.empty()) return needs;
    needs.push_back({login, "your own repositories and forks, which pushing from a session needs", true, true});
    return needs;
  }
  const std::string& top = local->Toplevel;
  std::string base;
  // A session's repository that is no remote of this checkout ends the search: this directory's
  // push target says nothing about that session.
  if (!repository.empty()) {
    bool named = false;
    for (const auto& remote : git.GitHubRemotes(ctx, top))
      if (gotext::EqualFold(remote.Repository, repository)) named = true;
    if (!named) return needs;
    base = repository;
  } else if (auto remote = git.BaseRemote(ctx, top)) {
    base = remote->Repository;
  }
  const auto& catalog = forwarding::Catalog::Default();
  std::string baseOwner;
  // baseOwner is set only when the base produced a need. For a publicly visible acme/app it stays
  // empty, so a push target under acme is still examined below and listed for pushing.
  if (!base.empty()) {
    if (auto parsed = catalog.ParseGitHubRepo(base); parsed.ok() && repoVisibility(ctx, *parsed) == 2) {
      needs.push_back({parsed->owner, parsed->owner + "/" + parsed->name + ", which sessions on this checkout read",
                       gotext::EqualFold(parsed->owner, login), true});
      baseOwner = parsed->owner;
    }
  }
  // A push target under the user's own account is something they can install themselves, so it may
  // be prompted for. One under another owner is reported without a prompt.
  if (auto push = git.PushRemote(ctx, top)) {
    auto parsed = catalog.ParseGitHubRepo(push->Repository);
    if (parsed.ok() && (baseOwner.empty() || !gotext::EqualFold(parsed->owner, baseOwner))) {
      std::string repo = parsed->owner + "/" + parsed->name;
      if (gotext::EqualFold(parsed->owner, login))
        needs.push_back({parsed->owner, "your fork " + repo + ", for pushing", true, true});
      else
        needs.push_back({parsed->owner, repo + ", which this branch pushes to", false, false});
    }
  }
  return needs;
}

// Converts the wire message to the record form and continues in the overload below.
void developImpl::githubInstallWalk(const Context& ctx, const sv1::GitHubUserAuth& auth, int mode,
                                    const std::string& repository) {
  githubInstallWalk(ctx, dv::RecordOf(auth), mode, repository);
}

// Prints each missing installation, prompts for it where the mode allows, and closes with a
// summary. Installed accounts are kept in a local copy that is replaced after every step the user
// completes, so later needs and the summary see the new state.
void developImpl::githubInstallWalk(const Context& ctx, const dv::GitHubAuthRecord& auth, int mode,
                                    const std::string& repository) {
  const std::string& slug = auth.appSlug;
  std::string login = clean(auth.login);
  std::vector<std::string> installed = auth.installedAccounts;
  // An unknown list is not an empty one: treating it as empty would report each need as missing.
  // Only a login gets the general hint instead.
  if (!auth.installationsKnown) {
    if (mode == kWalkAfterLogin && !auth.installURL.empty()) githubInstallHint(slug, login, auth.installURL);
    return;
  }
  std::vector<githubInstallNeed> needs = githubInstallNeeds(ctx, auth.login, auth.installURL, repository);
  std::string app = githubAppName(slug);
  for (const auto& need : needs) {
    if (among(installed, need.account)) continue;
    // The organization page is built from the slug. For the user's own account the address the
    // plane supplied takes precedence when there is one.
    std::string address = installPage(slug);
    if (need.own && !auth.installURL.empty()) address = auth.installURL;
    std::string who = githubAccountName(need);
    Infof("github: {} is not installed on {}, needed for {}: {} at {}\n", app, who, clean(need.why),
          need.own ? "you install it" : "an owner of " + who + " installs it, and a member can request it",
          clean(address));
    // The line above is printed in every mode; from here on a person must be present, the need
    // must be one to prompt for, and there must be a page to open.
    if (mode != kWalkAfterLogin || !askable() || !need.ask || address.empty()) continue;
    // Declining the prompt or ending the input leaves the loop, not the function, so the remaining
    // needs go unprompted but the summary still counts them.
    if (!githubFixStep(ctx, address, need.account, !need.own)) break;
    auto again = sessions->GitHubAuth(ctx, true);
    if (!again.ok()) {
      Warnf("github: could not check the installations again: {}\n", clean(again.error().Message()));
    } else if (again->installationsKnown) {
      // The whole list is replaced, not extended, so an installation removed in the meantime is
      // noticed too.
      installed = again->installedAccounts;
      if (among(installed, need.account)) Infof("github: installed on {}.\n", who);
      else Infof("github: still not installed on {}.\n", who);
    } else {
      Warnf("github: could not check the installations again: GitHub did not answer\n");
    }
  }
  // An attach has already shown its gaps and stays quiet when there are none, so the summary would
  // only add noise.
  if (mode == kWalkBeforeAttach || needs.empty()) return;
  // Sorted by the latest list, not by what the loop printed. With acme installed and octo not, the
  // line ends "is installed on acme, not yet on @octo."
  std::vector<std::string> present, missing;
  for (const auto& need : needs) (among(installed, need.account) ? present : missing).push_back(githubAccountName(need));
  if (missing.empty())
    Infof("github: {} is installed on {}.\n", app, gotext::Join(present, " and "));
  else if (!present.empty())
    Infof("github: {} is installed on {}, not yet on {}.\n", app, gotext::Join(present, " and "),
          gotext::Join(missing, " or "));
  else
    Infof("github: {} is not installed on {} yet.\n", app, gotext::Join(missing, " or "));
}

// The address may come from the plane or from a refusal, so its scheme and host are compared
// exactly before any browser or hook receives it. A URL that does not parse is rejected the same
// way.
Status developImpl::openGitHubURL(const Context& ctx, const std::string& url) {
  auto parsed = ParseURL(url);
  if (!parsed.ok() || parsed->scheme != "https" || parsed->host != logins().githubWebHost)
    return zolva::Errorf("{} is not an address on {}", gotext::Quote(url), logins().githubWebHost);
  if (githubOpen) return githubOpen(url);
  return OpenBrowser(ctx, url);
}

// True means the user pressed Enter to say the step is done; whether it really is remains for the
// caller to check. A failed prompt or the end of input gives false.
bool developImpl::githubFixStep(const Context& ctx, const std::string& url, const std::string& account,
                                bool memberWait) {
  auto yes = ConfirmationPromptCustom("It is done on GitHub, at " + clean(url), "Open it in your browser?", "yes", 1);
  if (!yes.ok()) return false;
  // Answering no skips only the browser. The wait below still follows, because the user may open
  // the page in another way.
  if (*yes) {
    if (Status opened = openGitHubURL(ctx, url); !opened.ok())
      Warnf("github: could not open a browser ({}); open {} yourself\n", clean(opened.error().Message()), clean(url));
  }
  if (memberWait)
    Infof("A member's request waits for an owner of {} to approve it; stop here with Ctrl-C and run this command again "
          "once they have.\n",
          clean(account));
  Infof("Press Enter once it is done (Ctrl-C to stop): ");
  char c;
  // Reads up to and including the newline, so text typed before Enter is discarded and does not
  // leak into the next prompt. At end of input the loop stops and the step counts as not done.
  while (In->get(c))
    if (c == '\n') return true;
  return false;
}

// True only when the error is a GitHub refusal and the user went through the step for it. An
// unrecognised error, or a run that may not prompt, returns false before anything is printed.
bool developImpl::walkGitHubRefusal(const Context& ctx, const Error& err) {
  auto refusal = forwarding::GitHubRefusalOf(forwarding::Catalog::Default(), err);
  if (!refusal || !askable()) return false;
  Infof("github: {}\n", clean(refusal->Text()));
  // For these refusals there is no page to send the user to, so the explanation printed above is
  // all they get.
  if (refusal->reason == "GITHUB_NO_ACCESS" || refusal->url.empty()) return false;
  // Just the missing installation can depend on an organization's owner, so only that reason
  // prints the note about waiting for approval.
  return githubFixStep(ctx, refusal->url, refusal->owner, refusal->reason == "GITHUB_APP_NOT_INSTALLED");
}

std::unique_ptr<cli::Command> developGitHub(std::shared_ptr<family> fam) {
  auto group = std::make_unique<cli::Command>(reserved::GitHub.Use(),
                                              "Connect your GitHub account to development sessions.");
  group->aliases = reserved::GitHub.Aliases();
  group->disable_flags_in_use_line = true;
  group->long_help =
      "Connect your GitHub account once with login, and the sessions you create from then on act on GitHub as you: "
      "every git and gh request such a session makes is served with your own GitHub account, through the sandbox "
      "plane's develop GitHub App (status names it; it is not the App that runs CI), as far as the App's "
      "permissions, its installations, and your own access allow. That holds in every group whose policy does not "
      "ban it (user_github, see zolva develop policy); a group that bans it creates sessions that use their github "
      "source and bindings instead. A session keeps the GitHub identity it was created with: logging in or out "
      "never changes an existing session's, and a session that acts as you refuses git and gh requests after you "
      "log out. The connection refreshes itself until you log out or GitHub revokes it.\n\nNo token is written to "
      "this machine or shown: the control plane keeps the account's authorization, sealed, and hands it to no one "
      "but the requests your own sessions make.";

  // The flag set keeps a raw pointer to this integer, and the login handler's shared copy keeps it
  // alive after this function returns.
  auto port = std::make_shared<int>(8989);
  auto login = std::make_unique<cli::Command>(reserved::Login.Use({"[--port PORT]", "[--output=json]"}),
                                              "Connect your GitHub account to development sessions.");
  login->long_help =
      "Open a browser to authorize the sandbox plane's develop GitHub App as your GitHub account, and hand the "
      "authorization to the sandbox plane: the sessions you create from then on act on GitHub as you, in every "
      "group whose policy does not ban it. Logging in does not depend on any group's policy, and changes no "
      "existing session. An earlier connection is replaced. If the App is not installed on your own account, how to "
      "install it is printed: sessions reach only repositories where it is installed. An owner of an organization "
      "installs it there, and a member can request it; pushing to your own repositories and forks needs it on your "
      "own account. An organization that requires SAML single sign-on needs an active single sign-on session in the "
      "browser first.";
  login->LocalFlags().IntVar(port.get(), "port", "", 8989, "Local loopback port for the GitHub OAuth callback.");
  endpoints::MarkPort(login->LocalFlags(), "port");
  // The port is dereferenced when the command runs, so it holds the parsed value and not the
  // default.
  login->run = [fam, port](cli::Command& c, const cli::Args&) { return fam->impl->GitHubLogin(c.GetContext(), *port); };

  auto status = std::make_unique<cli::Command>(reserved::Status.Use({"[--output=json|table]"}),
                                               "Show the GitHub account connected to your development sessions.");
  status->long_help =
      "Show the GitHub account connected to your development sessions, the GitHub App it is connected through, "
      "whether its authorization still works, and whether the group's policy allows sessions to act on GitHub as "
      "their owner (user_github), and which accounts the App must be installed on for sessions on the checkout in "
      "the working directory: the repository it is a copy of, and the fork its branch pushes to, with where each "
      "missing one is installed.";
  // The implementation is looked up through the family at run time, not when the command tree is
  // built.
  status->run = [fam](cli::Command& c, const cli::Args&) { return fam->impl->GitHubStatus(c.GetContext()); };

  auto logout = std::make_unique<cli::Command>(reserved::Logout.Use(),
                                               "Disconnect your GitHub account from development sessions.");
  logout->long_help =
      "Disconnect your GitHub account: the sandbox plane forgets its authorization and asks GitHub to revoke the "
      "token it held. Sessions that act on GitHub as you then refuse git and gh requests until you log in again, and "
      "the sessions you create meanwhile use their github source and bindings. Allowed whatever the group's policy "
      "says.";
  logout->run = [fam](cli::Command& c, const cli::Args&) { return fam->impl->GitHubLogout(c.GetContext()); };

  return withLoginCommands(std::move(group), std::move(login), std::move(status), std::move(logout));
}

}  // namespace zolva::commands::develop
