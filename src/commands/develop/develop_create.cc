// Creating a session: for a repository the plane fetches itself, or for a
// local directory the attach uploads; the create request with its document,
// consent, replayed bindings, claude route and git identity, the lines that
// say what is being created, and the consent steps that follow.
#include "base/gotext.h"
#include "base/rpc_status.h"
#include "commands/develop/develop.h"
#include "develop/session/phrases.h"
#include "develop/workspace/workspace.h"
#include "frame/style.h"

namespace zolva::commands::develop {
namespace {

namespace fw = forwarding;

// Both entry points, create and createDirectory, take the same path: fit the --with entries,
// gather the document, consent, claude route and bindings to replay, fill one request, send it,
// settle consent on the new session, then attach. The with member is shared state: checkWith
// rewrites it first, and the consent, the narration and afterCreate all read the fitted value.
// Nothing exists on the plane until createSession runs, so failures before it simply return;
// afterwards the session handed back by each step replaces the one before.
const fw::Catalog& catalog() { return fw::Catalog::Default(); }

// These phrases carry their own leading space or comma and are empty when unset, so the creating
// line can join them without separators.
std::string checkPhrase(const options::DevelopOptions& o) { return o.Check.empty() ? "" : " with check " + clean(o.Check); }
std::string cachePhrase(const options::DevelopOptions& o) { return o.Cache ? ", asking for caches" : ""; }

// Each half is optional: name N with email E gives ", as N <E>", and either alone gives ", as N"
// or ", as <E>". Emptiness is tested after clean, so a value that cleans to nothing counts as
// absent.
std::string asIdentity(const dv::Held<sv1::GitIdentity>& id) {
  if (!id) return "";
  auto [rawName, rawEmail] = dv::NameAndEmail(*id);
  std::string name = clean(rawName), email = clean(rawEmail);
  if (!name.empty() && !email.empty()) return fmt::format(", as {} <{}>", name, email);
  if (!name.empty()) return ", as " + name;
  if (!email.empty()) return ", as <" + email + ">";
  return "";
}

// Holds the fields that depend on flags alone, so both forms of create send the same values for
// them. The --check value travels as the job.
void fillCommon(dv::CreateRequest& req, const options::DevelopOptions& o) {
  req.Job = o.Check;
  req.DisplayName = o.Name;
  req.KeepRunning = o.KeepAlways;
  req.ParkWhenIdle = o.KeepPark;
  req.AgentContexts = o.AgentContexts;
  req.Cache = o.Cache;
}

// The document's lead and note stay behind, because they are text for the terminal and not part of
// the request.
void fillDocument(dv::CreateRequest& req, const sessionDocument& doc) {
  req.InlineConfig = doc.document;
  req.Provenance = doc.provenance;
  req.Fallback = doc.fallback;
}

}  // namespace

// Must run before createConsent, withNarration and afterCreate, since it narrows the with member
// in place. A github entry that --with all implied is dropped with a notice, while github scopes
// still present after the fitting are an error when the repository does not parse as a GitHub one.
Status developImpl::checkWith(const std::string& repository) {
  auto [fitted, dropped] = with.ForRepository(catalog(), repository);
  with = fitted;
  const std::string& host = catalog().hosts().github_web;
  if (dropped) Infof("--with all: github:* does not apply to a session not on a {} repository\n", host);
  if (!with.github.empty()) {
    auto parsed = catalog().ParseGitHubRepo(repository);
    if (!parsed.ok())
      return Wrapf(parsed.error(), "--with: github scopes need a session on a {} repository", host);
  }
  return OkStatus();
}

// The bindings are looked up under this instance and repository, the same key createConsent uses
// for its deny check. They feed the consent entries and the narration; the bindings to replay are
// gathered separately.
std::vector<fw::Binding> developImpl::remoteBindings(const std::string& repository,
                                                     const std::vector<fw::GitHubRepo>& remoteRepos) {
  fw::GateSession key;
  key.instance = instanceID();
  key.repository = repository;
  return fw::RemoteBindings(approvalStore().get(), remoteRepos, key);
}

// The seat is the session's zolvane entry. It is on by default and goes off in two cases: --with
// none, or a deny remembered for this instance and repository. Without an approval store there is
// no deny to read, so only --with none turns it off.
Result<dv::ConsentEntries> developImpl::createConsent(const std::string& repository,
                                                                     const std::vector<fw::Binding>& remote) {
  bool seat = !with.none;
  if (seat) {
    if (fw::Approvals* store = approvalStore().get()) {
      fw::GateSession key;
      key.instance = instanceID();
      key.repository = repository;
      seat = !store->Denies(fw::kZolvaneHostname, "", fw::kOpUse, key);
    }
  }
  auto entries = dv::CreateEntries(with, seat, repository, remote);
  if (!entries.ok()) return Wrap(entries.error(), "--with");
  return entries;
}

// Retries once without the zolvane entry when the deployment refuses it. The request is taken by
// value, so the removal stays in this call: each retry from createSession starts with the seat in
// place again.
Result<dv::Boxed<sv1::Session>> developImpl::createWithSeat(const Context& ctx, dv::CreateRequest req) {
  auto made = sessions->Created(ctx, req);
  if (made.ok()) return made;
  auto status = FindRpcStatus(made.error());
  // Only an unimplemented status whose message mentions delegation grants means the seat was
  // refused. The match is on the server's wording, so a change to that wording turns the fallback
  // off and the error goes to the caller.
  if (!status || status->code != rpccode::kUnimplemented ||
      status->message.find("delegation grants") == std::string::npos)
    return made;
  // If the request had no zolvane entry to drop, a second try would be the same request, so the
  // first error stands.
  if (!dv::DropHostname(req.EndpointConsent, fw::kZolvaneHostname)) return made;
  // Said in every format: the session is made without the seat.
  StateInfof("zolvane: this deployment does not serve your identity to sessions\n");
  return sessions->Created(ctx, req);
}

// Makes at most four attempts: the first, then up to three more, each only after walkGitHubRefusal
// has taken the error and returned true. An unset hook, or one that returns false, ends the loop
// with the last error, and a fourth failure is returned without another walk.
Result<dv::Boxed<sv1::Session>> developImpl::createSession(const Context& ctx, dv::CreateRequest req) {
  if (seams().githubLoginHint) seams().githubLoginHint(*this, ctx);
  Result<dv::Boxed<sv1::Session>> made = createWithSeat(ctx, req);
  for (int retry = 0; retry < 3 && !made.ok(); ++retry) {
    if (!seams().walkGitHubRefusal || !seams().walkGitHubRefusal(*this, ctx, made.error())) break;
    made = createWithSeat(ctx, req);
  }
  return made;
}

// Runs once the session exists, so trouble remembering --with is a warning and not a failure. The
// --with entries are remembered before the denies are backfilled, and the gate is built last, from
// the session that the backfill returned.
dv::Boxed<sv1::Session> developImpl::afterCreate(const Context& ctx, const sv1::Session& created,
                                                 const std::vector<fw::Binding>& replayed) {
  dv::Boxed<sv1::Session> session = replay(ctx, created, replayed);
  if (with.Empty()) return backfillDenies(ctx, *session);
  fw::Approvals* store = approvalStore().get();
  Status remembered = fw::RememberWith(catalog(), store, with, gateSession(ctx, session));
  if (!remembered.ok()) Warnf("--with: not remembered on this laptop: {}\n", clean(remembered.error().Message()));
  session = backfillDenies(ctx, *session);
  fw::Gate* g = laptopGate(ctx, *session);
  (void)g->ApproveWithSpec(with, remembered.ok() && store);
  return session;
}

// Builds only the tail of the creating line. A fetch-only binding for OWNER/REPO gives ", reaching
// this checkout's remotes OWNER/REPO (fetch only)", and an owner of * prints as * alone. With
// --with none the remotes are left out.
std::string developImpl::withNarration(const std::vector<fw::Binding>& remote) const {
  std::string out;
  if (!with.Empty()) {
    std::vector<std::string> spelled;
    for (const auto& s : with.Spellings()) spelled.push_back(clean(s));
    out += ", with " + gotext::Join(spelled, ", ");
  }
  if (!remote.empty() && !with.none) {
    std::vector<std::string> parts;
    for (const auto& b : remote) {
      std::string p = b.owner == "*" ? "*" : clean(b.owner + "/" + b.repo);
      if (!b.push) p += " (fetch only)";
      parts.push_back(p);
    }
    out += ", reaching this checkout's remotes " + gotext::Join(parts, ", ");
  }
  return out;
}

void developImpl::narrateServerMessage(const sv1::Session& session) {
  if (std::string message = dv::RecordOf(session).message; !message.empty()) Warnf("{}\n", clean(message));
}

style::Trusted developImpl::createdLine(const sv1::Session& session) const {
  style::Trusted label = style::Trusted::Cleaned(clean(dv::Label(session)));
  style::Trusted id = style::Trusted::Cleaned("(" + clean(dv::RecordOf(session).shortID) + ")");
  if (look.Colour) {
    label = style::Trusted::Painted(style::Sgr().Add({1}), label);
    id = style::Trusted::Painted(style::Sgr().Add({2}), id);
  }
  style::Trusted line = "Created " + label + " " + id;
  if (look.On) line = (look.Colour ? style::Pass("✓") : style::Trusted("✓")) + " " + line;
  return line;
}

// The repository form has no checkout, so the consent, the replay and the narration get no
// remotes, and the attach gets no workspace plan.
Status developImpl::create(const Context& ctx, const dv::Ref& ref) {
  ZOLVA_RETURN_IF_ERROR(checkWith(ref.Repository));
  std::string revision;
  // Failing to read the head is not fatal: the revision stays empty, the line says "the default
  // branch", and the server picks the commit.
  if (auto head = git.RemoteHead(ctx, ref.Repository); head.ok()) {
    revision = *head;
  } else {
    // An interrupt ends the command here: nothing is created, and nothing
    // says it is.
    if (Error stopped = ctx.Err()) return stopped;
    Warnf("{}; the server will resolve the default branch\n", clean(head.error().Message()));
  }
  std::string shownHead = revision.empty() ? "the default branch" : dv::Short(revision);
  ZOLVA_ASSIGN_OR_RETURN(sessionDocument doc, repositoryDocument(ctx, ref));
  ZOLVA_ASSIGN_OR_RETURN(auto consent, createConsent(ref.Repository, {}));
  ZOLVA_ASSIGN_OR_RETURN(auto vertexRoute, newClaudeVertex(ctx));
  std::vector<fw::Binding> replayed = replayBindings(ref.Repository, {});
  dv::CreateRequest req;
  fillCommon(req, *opts);
  fillDocument(req, doc);
  req.Repository = ref.Repository;
  req.Revision = revision;
  req.EndpointConsent = std::move(consent);
  req.ReplayBindings = replayed;
  req.ClaudeVertex = vertexRoute;
  if (opts->GitIdentity) req.GitIdentity = dv::Identity(git, ctx, "");
  // The reads above look for something and find nothing once interrupted.
  if (Error stopped = ctx.Err()) return stopped;
  // doc.lead brings its own leading space here, as in " from FILE", and is empty when the
  // repository's own configuration is left to the plane.
  Infof("Creating a session for {} at {}{}{}{}{}{} …\n", clean(ref.Repository), shownHead, checkPhrase(*opts),
        cachePhrase(*opts), doc.lead, withNarration({}), asIdentity(req.GitIdentity));
  ZOLVA_ASSIGN_OR_RETURN(dv::Boxed<sv1::Session> session, createSession(ctx, req));
  session = afterCreate(ctx, *session, replayed);
  Infof("{}\n", createdLine(*session));
  narrateNote(doc.note);
  narrateServerMessage(*session);
  return attachSession(ctx, *session, nullptr);
}

// Works on a copy of the ref, because chooseRemote may replace it. Everything after that point
// must use ref and not in, or the request would name a different repository from the one the
// consent was built for.
Status developImpl::createDirectory(const Context& ctx, const dv::Ref& in) {
  ZOLVA_ASSIGN_OR_RETURN(sessionDocument doc, directoryDocument(ctx, in));
  dv::Ref ref = in;
  auto plan = dv::PlanWorkspace(ctx, git, ref);
  if (!plan.ok()) return Wrapf(plan.error(), "{}", clean(ref.Dir));
  if (opts->GitRemote.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(ref, chooseRemote(ctx, ref));
  }
  ZOLVA_RETURN_IF_ERROR(checkWith(ref.Repository));
  std::vector<fw::GitHubRepo> remoteRepos;
  if (!ref.Repository.empty()) {
    // The remotes map is keyed by the approval spelling of the repository, hence ApprovalRepo. A
    // missing key or an empty repository leaves the list empty, and the session then gets no
    // remote bindings from it.
    auto it = remotes.find(fw::ApprovalRepo(ref.Repository));
    if (it != remotes.end()) remoteRepos = it->second;
  }
  std::vector<fw::Binding> remote = remoteBindings(ref.Repository, remoteRepos);
  ZOLVA_ASSIGN_OR_RETURN(auto consent, createConsent(ref.Repository, remote));
  ZOLVA_ASSIGN_OR_RETURN(auto vertexRoute, newClaudeVertex(ctx));
  std::vector<fw::Binding> replayed = replayBindings(ref.Repository, remoteRepos);
  dv::CreateRequest req;
  fillCommon(req, *opts);
  fillDocument(req, doc);
  // Each path through directoryDocument yields a document, so a directory session has no use for a
  // fallback.
  req.Fallback.clear();
  req.Repository = ref.Repository;
  req.Revision = ref.Revision;
  req.Directory = ref.Label;
  req.EndpointConsent = std::move(consent);
  req.ReplayBindings = replayed;
  req.ClaudeVertex = vertexRoute;
  if (opts->GitIdentity) req.GitIdentity = dv::Identity(git, ctx, ref.Label);
  // A base hint needs both local history and a repository to compare it with, so a directory
  // lacking either sends none.
  if (plan->HasHistory() && !ref.Repository.empty())
    req.BaseHint = dv::BaseHint(git, ctx, ref.Label, ref.Remote, ref.Repository);
  if (Error stopped = ctx.Err()) return stopped;
  Infof("Creating a session for {} ({}){}{} from {}{}{} …\n", clean(ref.Dir), clean(dv::CheckoutNote(ref)),
        checkPhrase(*opts), cachePhrase(*opts), doc.lead, withNarration(remote), asIdentity(req.GitIdentity));
  ZOLVA_ASSIGN_OR_RETURN(dv::Boxed<sv1::Session> session, createSession(ctx, req));
  session = afterCreate(ctx, *session, replayed);
  Infof("{}\n", createdLine(*session));
  narrateNote(doc.note);
  narrateServerMessage(*session);
  // The plan is a local of this function, so the pointer is good only until attachSession returns.
  return attachSession(ctx, *session, &*plan);
}

}  // namespace zolva::commands::develop
