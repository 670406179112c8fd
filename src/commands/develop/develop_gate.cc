// The laptop gate of the develop family: which repository this laptop
// vouches for, the consent gate built once per run with what it approves
// before an attach, the repository a checkout with several GitHub remotes
// opens on, and the group's policy and GitHub connection the banners name.
#include "base/gotext.h"
#include "base/rpc_status.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_logins.h"
#include "commands/develop/develop_seat.h"
#include "commands/develop/develop_vertex.h"
#include "develop/forwarding/consent.h"
#include "frame/zolverr.h"

namespace zolva::commands::develop {
namespace {

// Settles what this laptop approves for a session before an attach. A session's repository counts
// only when this laptop has vouched for it or the checkout in the working directory has a matching
// remote; that answer goes into the gate's session key. The gate is built lazily from the key and
// kept for the run, then prepareGate narrows it, lets it approve, prints the banners and hands the
// engine the credentials and settings that go with it. GitHub policy and connection are read
// separately into a githubUser, which those banners use. chooseRemote stands apart and settles
// which repository a local checkout is opened on.
const forwarding::Catalog& catalog() { return forwarding::Catalog::Default(); }

}  // namespace

// Emptiness is tested on the cleaned slug, so one that cleans to nothing also gets the generic
// name. "zdev" gives "the zdev GitHub App".
std::string githubAppName(const std::string& slug) {
  std::string s = clean(slug);
  return s.empty() ? "the GitHub App" : "the " + s + " GitHub App";
}

// False when no record was read, so a failed read never looks like a missing login. Callers may
// dereference auth after a true result.
bool githubUser::needsLogin() const { return auth && !(auth->enrolled && auth->valid); }

// An absent record reads the same as an account that was not enrolled. For an enrolled account
// with login "octo" the text is "your GitHub authorization (@octo) expired or was revoked"; an
// empty login drops the parenthesis.
std::string githubUser::missing() const {
  if (!auth || !auth->enrolled) return "you have not connected a GitHub account";
  std::string login = clean(auth->login);
  return "your GitHub authorization" + (login.empty() ? "" : " (@" + login + ")") + " expired or was revoked";
}

// Empty for a session that does not act as its owner. Otherwise the policy ban is tested first and
// outranks a working connection, then the record, then the read error. A valid login "octo"
// through slug "zdev" gives "this session acts as you (@octo) on GitHub, through the zdev GitHub
// App".
std::string githubUser::label(const sv1::Session& session) const {
  if (!dv::RecordOf(session).githubOwner) return "";
  if (!allowed) return "refused: your organization has turned off sessions acting as their owner on GitHub; start a new session";
  if (auth && auth->enrolled && auth->valid) {
    std::string login = clean(auth->login);
    return "this session acts as you" + (login.empty() ? "" : " (@" + login + ")") + " on GitHub, through " +
           githubAppName(auth->appSlug);
  }
  // A record that gets this far is either not enrolled or no longer valid, so missing() has a
  // reason to name.
  if (auth) return "refused: " + missing() + " (zolva develop github login)";
  if (authErr) {
    // Only an unimplemented call proves the refusal. Any other error leaves the connection
    // unknown, so the text keeps the session's identity and says the read failed.
    if (auto st = FindRpcStatus(authErr); st && st->code == rpccode::kUnimplemented)
      return "refused: this sandbox plane does not connect GitHub accounts to sessions";
    return "this session acts as you on GitHub, through " + githubAppName("") + " (your connection could not be read)";
  }
  return "this session acts as you on GitHub, through " + githubAppName("");
}

// The two reads are independent and their errors are kept in the result instead of returned, so a
// caller still gets the half that worked. When the policy read fails, allowed keeps the value
// githubUser starts with.
githubUser developImpl::readGitHubUser(const Context& ctx) {
  githubUser gh;
  if (!sessions) return gh;
  auto policy = sessions->Policy(ctx);
  if (policy.ok()) {
    gh.policy = *policy;
    gh.allowed = policy->allowsUserGitHub();
  } else {
    gh.policyErr = policy.error();
  }
  auto auth = sessions->GitHubAuth(ctx, false);
  if (auth.ok()) gh.auth = *auth;
  else gh.authErr = auth.error();
  return gh;
}

// "instances/" is 10 characters, so "instances/acme" yields "acme". A parent without the prefix is
// returned whole, and no client gives an empty string.
std::string developImpl::instanceID() const {
  if (!sessions) return "";
  const std::string& parent = sessions->Parent();
  return gotext::HasPrefix(parent, "instances/") ? parent.substr(10) : parent;
}

// At most one of repository and deny_repository is filled: the first when this laptop vouches for
// the session's repository, the second when it does not. Both stay empty for a session without a
// repository.
forwarding::GateSession developImpl::gateSession(const Context& ctx, const sv1::Session& session) {
  dv::SessionRecord s = dv::RecordOf(session);
  forwarding::GateSession key;
  key.instance = instanceID();
  key.short_id = s.shortID;
  key.name = s.name;
  key.repository = laptopRepository(ctx, session);
  if (key.repository.empty()) key.deny_repository = forwarding::SessionRepository(session);
  // The map is looked up by the ApprovalRepo form, the same form laptopRepository compares, so
  // different spellings of one repository meet. Other remotes are added only for a vouched
  // repository with a workspace.
  if (!key.repository.empty() && s.hasWorkspace) {
    auto it = remotes.find(forwarding::ApprovalRepo(key.repository));
    if (it != remotes.end())
      for (const auto& repo : it->second) key.remotes.push_back(repo.String());
  }
  return key;
}

// Returns the session's own spelling of its repository, or an empty string when nothing here
// vouches for it. An unreadable checkout counts as not vouched, not as an error.
std::string developImpl::laptopRepository(const Context& ctx, const sv1::Session& session) {
  std::string repository = forwarding::SessionRepository(session);
  if (repository.empty()) return "";
  std::string key = forwarding::ApprovalRepo(repository);
  // Checked before the working directory, so a repository already vouched for needs no git read.
  for (const std::string& url : vouched)
    if (forwarding::ApprovalRepo(url) == key) return repository;
  dv::Ref here;
  here.Kind = dv::Kind::Directory;
  here.Dir = ".";
  auto local = git.Local(ctx, here);
  if (!local.ok()) return "";
  // An empty URL is excluded before the comparison, so a remote without one cannot match.
  auto [ref, matched] = remoteFor(
      ctx, [&](const std::string& url) { return !url.empty() && forwarding::ApprovalRepo(url) == key; }, *local);
  if (!matched) return "";
  vouchCheckout(ctx, ref);
  return repository;
}

// The client, gate and store are borrowed raw pointers, so the result must not outlive this
// object. Gate is null until laptopGate has run, which is why prepareGate calls that first.
dv::Creds developImpl::creds(const Context& ctx, const sv1::Session& session) {
  dv::Creds c;
  c.Client = sessions.get();
  c.Gate = gate.get();
  c.Approvals = approvalStore().get();
  c.Session = gateSession(ctx, session);
  return c;
}

// The first session passed in fixes the gate's key for the run; later calls return the same gate
// whatever session they give. The pointer stays owned by this object.
forwarding::Gate* developImpl::laptopGate(const Context& ctx, const sv1::Session& session) {
  if (!gate) {
    forwarding::GateConfig config;
    config.session = gateSession(ctx, session);
    config.approvals = approvalStore().get();
    // Held in a member because the config takes only a raw pointer to it, and the gate lives past
    // this call.
    recorder = sessions->Recorder(dv::RecordOf(session).name);
    config.record = recorder.get();
    config.narrate = [this](const std::string& line) { tell(clean(line) + "\n"); };
    gate = forwarding::NewGate(std::move(config));
    // The attach asks this gate before it forwards a request.
    if (engine) engine->Gate = gate;
  }
  return gate.get();
}

// Null unless the consent for GitHub comes from the organization. A policy already read into gh is
// reused, and the plane is asked only when gh holds neither a policy nor an error, so a failed
// read is not repeated here.
std::shared_ptr<const sv1::InstancePolicy> developImpl::remotesPolicy(const Context& ctx, const sv1::Session& session,
                                                                      const githubUser& gh) {
  if (forwarding::Consented(catalog(), session, forwarding::kGitHubHostname).first != dv::kSourceOrg) return nullptr;
  std::optional<dv::PolicyRecord> policy = gh.policy;
  bool failed = static_cast<bool>(gh.policyErr);
  if (!policy && !failed) {
    auto read = sessions->Policy(ctx);
    if (read.ok()) policy = *read;
    else failed = true;
  }
  return dv::BoundWhenUnset(failed || !policy ? nullptr : &*policy);
}

// Order matters: the gate is narrowed before any automatic approval, so approvals are made under
// the restriction. The engine part comes last because creds() copies the gate pointer.
Status developImpl::prepareGate(const Context& ctx, const sv1::Session& session, bool menu, bool approveSeatToo,
                                const githubUser& gh) {
  forwarding::Gate* g = laptopGate(ctx, session);
  // An explicit none leaves no binding at all. A session shaped as none, or one with that choice
  // stored, keeps the GitHub bindings it carries itself; if those cannot be read, kept stays empty
  // and the restriction is as tight as the first case.
  if (with.none) {
    g->RestrictToOwn({});
  } else if (forwarding::NoneShape(catalog(), session) || (approvalStore() && approvals->ChoseNone(gateSession(ctx, session)))) {
    std::vector<forwarding::Binding> kept;
    if (auto read = forwarding::SessionBindings(session, forwarding::kGitHubHostname); read.ok()) kept = *read;
    g->RestrictToOwn(kept);
  }
  g->AutoApproveClaude();
  bool githubOwner = dv::RecordOf(session).githubOwner;
  // A session acting as its owner gets only the label; the own and remotes approvals below are
  // skipped for it.
  if (githubOwner) {
    banner("github: " + gh.label(session));
  } else {
    if (g->AutoApproveOwn(&session)) banner(g->OwnBanner(menu));
    // The policy is needed just for the banner and may cost a call, so it is fetched only when
    // some remote was approved.
    std::vector<forwarding::Binding> approved = g->AutoApproveRemotes(&session);
    if (!approved.empty()) {
      std::shared_ptr<const sv1::InstancePolicy> policy = remotesPolicy(ctx, session, gh);
      std::string text = g->RemotesBanner(&session, policy.get(), approved, menu);
      if (!text.empty()) banner(text);
    }
  }
  if (approveSeatToo) approveSeat(ctx, session, menu);
  if (engine) {
    // The attach uploads the grants of what this terminal approves; the
    // menu's pages write through the family's editor and Vertex settings.
    engine->Seat = developSeat(ctx);
    // Made once: an attacher built earlier keeps pointing at it.
    if (!menuCreds) menuCreds = std::make_unique<dv::Creds>(creds(ctx, session));
    engine->Creds = menuCreds.get();
    if (!menuVertex) menuVertex = std::make_shared<vertexSetup>(this);
    engine->Vertex = menuVertex;
    // Enrolled is enough here, valid is not required: an expired account is still named to the
    // engine, while the label above reports its state.
    if (githubOwner && gh.auth && gh.auth->enrolled) {
      engine->GitHubUser = gh.auth->login;
      engine->GitHubUserApp = gh.auth->appSlug;
    }
  }
  return OkStatus();
}

// A directory outside a checkout, or one without GitHub remotes, comes back unchanged. With one
// repository it is taken without asking, even when ref names another or none. With several, a
// terminal user picks and a non-interactive run keeps ref as it was.
Result<dv::Ref> developImpl::chooseRemote(const Context& ctx, dv::Ref ref) {
  if (ref.Toplevel.empty()) return ref;
  std::vector<dv::RemoteRepository> repos = dv::Repositories(git.GitHubRemotes(ctx, ref.Toplevel));
  if (repos.empty()) return ref;
  const std::string host = catalog().hosts().github_web;
  const dv::RemoteRepository* chosen = &repos.front();
  if (repos.size() > 1) {
    if (!interactive()) {
      if (!ref.Repository.empty()) {
        // The choice made for the user is said in every format.
        StateInfof("This checkout has remotes on {} {} repositories; using origin's {} (choose another with "
                   "--git-remote)\n",
                   repos.size(), host, clean(ref.Repository));
      } else {
        StateInfof("This checkout has remotes on {} {} repositories and origin is none of them; the session has no "
                   "repository (choose one with --git-remote)\n",
                   repos.size(), host);
      }
      return ref;
    }
    Infof("This checkout has remotes on {} {} repositories; pick the session's (or pass --git-remote):\n",
          repos.size(), host);
    std::vector<std::string> entries;
    for (const auto& r : repos)
      entries.push_back(clean(fmt::format("{}  ({})", r.Repository, gotext::Join(r.Remotes, ", "))));
    // Appended after the repositories, so the index of each earlier entry still equals its index
    // in repos.
    const std::string none = "Upload this directory on no repository (no github endpoint; the whole directory uploads)";
    entries.push_back(none);
    // selectName works on a copy so that entries keeps its order. With repos {a, b} the list is
    // {a, b, none}, and a pick equal to entries[1] maps back to repos[1].
    std::vector<std::string> shown = entries;
    ZOLVA_ASSIGN_OR_RETURN(std::string picked, selectName(shown));
    if (picked == none) {
      // Both names are cleared along with setting the flag, so that no earlier default such as
      // origin survives the choice.
      ref.Repository.clear();
      ref.Remote.clear();
      ref.NoRepository = true;
      return ref;
    }
    chosen = nullptr;
    for (size_t i = 0; i < repos.size(); ++i)
      if (entries[i] == picked) chosen = &repos[i];
    if (!chosen) return zolverr::SelectionCanceled(picked);
  }
  // Nothing is switched when ref already names the chosen repository. Otherwise the first remote
  // listed for it is used, and the vouching follows the switch so that it sees the new ref.
  if (chosen->Repository != ref.Repository) {
    ZOLVA_ASSIGN_OR_RETURN(ref, git.UseRemote(ctx, ref, chosen->Remotes.front()));
    vouchCheckout(ctx, ref);
  }
  return ref;
}

}  // namespace zolva::commands::develop
