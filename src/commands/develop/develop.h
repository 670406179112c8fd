// The develop family (hidden, alias `dev`): the family object every develop
// sub-command shares, the road from an argument to an attached session, and
// the seams where the later parts of the family (creation, consent replay,
// the laptop gate, the Claude and GitHub steps) join it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "commands/options/develop.h"
#include "commands/sandbox/sandbox.h"
#include "develop/attach/attacher.h"
#include "develop/client/client.h"
#include "develop/creds/creds.h"
#include "develop/forwarding/approvals.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/gate.h"
#include "develop/forwarding/with.h"
#include "develop/session/git.h"
#include "develop/session/held.h"
#include "develop/session/session_fwd.h"
#include "develop/workspace/workspace.h"
#include "frame/interactive.h"
#include "base/printable.h"

namespace zolva::cli {
class Command;
}  // namespace zolva::cli

namespace zolva::commands::develop {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
namespace dv = ::zolva::develop;
namespace attach = ::zolva::develop::attach;

using streamWriter = attach::ToolkitWriter;

// A text from a server, a repository, a path or an argument, fit for one line.
std::string clean(std::string_view text);
// Not reaped and not being deleted.
bool live(const sv1::Session& session);

// Whether the stream is an open file whose descriptor is a console.
bool isTerminal(const printable::Writer& stream);
bool isTerminalFd(int fd);

class developSeatSource;
using attach::Seat;

// The environment document a new session is compiled from, with what the
// user is told about it.
struct sessionDocument {
  std::string document;
  sv1::Provenance provenance{};  // PROVENANCE_UNSPECIFIED
  std::string fallback;
  std::string lead;
  std::string note;
};

// What Claude Code's own settings say about Vertex AI.
struct claudeCodeVertex {
  std::string Project, Region, ProjectFrom;
};
struct claudeCodeReading {
  claudeCodeVertex vertex;
  bool usesVertex = false;
  Error err;  // settings files that could not be read
};

// The project and region that new sessions route claude through.
struct vertexPair {
  std::string project, region;
};

// The group's policy and the user's GitHub connection, each with the
// error of its read.
struct githubUser {
  std::optional<dv::PolicyRecord> policy;
  Error policyErr;
  bool allowed = true;
  std::optional<dv::GitHubAuthRecord> auth;
  Error authErr;
  // A GitHub connection that needs a new login: held, but not enrolled or
  // no longer valid.
  bool needsLogin() const;
  std::string missing() const;
  std::string label(const sv1::Session& session) const;
};

// One claude route decision: a Vertex AI route or none, and its message.
struct claudeRouteResult {
  dv::Held<sv1::ClaudeVertex> route;
  std::string message;
};

// What the GitHub authorize step hands back: the code, the redirect URI it
// used and the PKCE verifier.
struct githubAuthorization {
  std::string code, redirectURI, verifier;
};

// One GitHub account the develop App must be installed on.
struct githubInstallNeed {
  std::string account, why;
  bool own = false, ask = false;
};

// The held Claude login as the attach read it, and the session to attach.
struct claudeAttach {
  dv::Boxed<sv1::Session> session;
  dv::Held<sv1::ClaudeUserAuth> user;
  Error readErr;
  Error fatal;
  // The banner's renewal line, "" for none.
  std::string renewal(Time now) const;
};

// Google's redirect as the loopback received it.
struct googleRedirect {
  std::string code, redirectURI, verifier;
};

class developImpl : public Interactive {
 public:
  explicit developImpl(const Impl& impl);
  ~developImpl();

  options::DevelopOptions* opts = nullptr;
  std::shared_ptr<const dv::Client> sessions;
  forwarding::WithSpec with;
  std::shared_ptr<attach::Attacher> attacher;
  attach::Look look;
  std::shared_ptr<sandbox::sandboxToken> token;
  std::function<Status()> forwarderClose;  // empty without a forwarder
  std::shared_ptr<forwarding::Approvals> approvals;
  std::string approvalsPath;
  std::vector<std::string> vouched;
  std::map<std::string, std::vector<forwarding::GitHubRepo>> remotes;
  std::string startIn;
  std::function<Result<int>()> openTTY;
  std::optional<printable::Writer> said;
  dv::Git git;
  std::function<Time()> now;
  bool isTTY = false;
  std::function<Result<std::string>(std::vector<std::string>&)> selectName;

  // The options the attach engine is built with once an attach knows its
  // working folder and terminal (set by connect).
  std::optional<attach::Options> engine;
  // The terminal opened for the attach's questions, and its descriptor.
  std::unique_ptr<attach::Writer> tty;
  int ttyFd = -1;

  printable::Writer saidTo() const { return said ? *said : Err; }
  bool interactive() const { return isTTY && !opts->NonInteractive; }
  // The message writer, formatted; no newline added.
  template <class... A>
  void Infof(printable::FormatString<A...> f, A&&... a) const {
    saidTo().Printf(f, std::forward<A>(a)...) << std::flush;
  }
  // One banner line, cleaned, with the family's prefix.
  void banner(const std::string& line);
  // To the message writer, and to the attach's terminal when one is open:
  // cleaned, its line breaks kept, or the program's own.
  void tell(const std::string& text);
  void tell(const style::Trusted& text);
  // What a narrated line starts with: two spaces, and where lines are
  // drawn a bar, dim where colours show.
  style::Trusted gutter() const;
  std::string wrapped(const std::string& text) const;
  void narrateNote(const std::string& note);

  // The road from an argument to a session.
  Status Open(const Context& ctx, const std::string& arg);
  Result<dv::Boxed<sv1::Session>> resolveOne(const Context& ctx, const std::string& arg, bool liveOnly);
  Result<dv::Ref> parseRef(const Context& ctx, const std::string& arg);
  Result<dv::Boxed<sv1::Session>> pick(const dv::Sessions& sessions, const std::string& label);
  Result<dv::Boxed<sv1::Session>> choose(const dv::Sessions& sessions, const std::string& prompt);
  Status reattach(const Context& ctx, const sv1::Session& session);
  Result<dv::Boxed<sv1::Session>> withOnExisting(const Context& ctx, const sv1::Session& session);

  // The connection and one attach.
  Status connect(const Context& ctx);
  Status attachSession(const Context& ctx, const sv1::Session& session, const dv::Workspace* plan);
  Status Attach(const Context& ctx, const std::string& arg);
  Status detached(const Context& ctx, const sv1::Session& session, const attach::Detach& record);
  Status serveHeadless(const Context& ctx, const sv1::Session& session);
  std::function<void()> openScreen();
  void closeForwarder();
  Result<std::optional<dv::Workspace>> planFromLabel(const Context& ctx, const sv1::Session& session);
  // The reference pointed at the remote whose repository `match` accepts.
  std::pair<dv::Ref, bool> remoteFor(const Context& ctx, const std::function<bool(const std::string&)>& match,
                                     dv::Ref ref);

  // The checkout's remote and the remembered answers the road needs.
  Result<dv::Ref> useGitRemote(const Context& ctx, dv::Ref ref);
  void vouchCheckout(const Context& ctx, const dv::Ref& ref);
  void pruneSessionAnswers(const dv::Sessions& sessions);
  std::shared_ptr<forwarding::Approvals> approvalStore();

  // The laptop gate.
  std::shared_ptr<forwarding::Gate> gate;
  std::unique_ptr<forwarding::Recorder> recorder;
  std::string instanceID() const;
  forwarding::GateSession gateSession(const Context& ctx, const sv1::Session& session);
  std::string laptopRepository(const Context& ctx, const sv1::Session& session);
  dv::Creds creds(const Context& ctx, const sv1::Session& session);
  forwarding::Gate* laptopGate(const Context& ctx, const sv1::Session& session);
  Status prepareGate(const Context& ctx, const sv1::Session& session, bool menu, bool approveSeat,
                     const githubUser& gh);
  // The policy the remotes banner names: org_github read as bound when unset or unreadable.
  std::shared_ptr<const sv1::InstancePolicy> remotesPolicy(const Context& ctx, const sv1::Session& session,
                                                           const githubUser& gh);
  Result<dv::Ref> chooseRemote(const Context& ctx, dv::Ref ref);
  githubUser readGitHubUser(const Context& ctx);

  // Creation of a new session.
  Status create(const Context& ctx, const dv::Ref& ref);
  Status createDirectory(const Context& ctx, const dv::Ref& ref);
  Status checkWith(const std::string& repository);
  Result<dv::ConsentEntries> createConsent(const std::string& repository,
                                           const std::vector<forwarding::Binding>& remote);
  std::vector<forwarding::Binding> remoteBindings(const std::string& repository,
                                                  const std::vector<forwarding::GitHubRepo>& remotes);
  Result<dv::Boxed<sv1::Session>> createSession(const Context& ctx, dv::CreateRequest req);
  Result<dv::Boxed<sv1::Session>> createWithSeat(const Context& ctx, dv::CreateRequest req);
  dv::Boxed<sv1::Session> afterCreate(const Context& ctx, const sv1::Session& session,
                                      const std::vector<forwarding::Binding>& replayed);
  std::string withNarration(const std::vector<forwarding::Binding>& remote) const;
  void narrateServerMessage(const sv1::Session& session);
  style::Trusted createdLine(const sv1::Session& session) const;

  // The environment documents of new sessions.
  Result<sessionDocument> repositoryDocument(const Context& ctx, const dv::Ref& ref);
  Result<sessionDocument> directoryDocument(const Context& ctx, const dv::Ref& ref);
  sessionDocument repositoryFallback();
  std::vector<std::string> toolPackages() const;
  Result<std::string> defaultDoc() const;
  sessionDocument withToolNote(sessionDocument doc) const;
  sessionDocument generated(const std::string& ownPath, const std::string& word, std::string bytes,
                            const dv::Ref& ref);
  Result<std::string> chooseEnvironment(const dv::Ref& ref);
  Result<sessionDocument> generateDocument(const Context& ctx, const std::string& ownPath, const dv::Ref& ref);

  // Consent replay of remembered answers.
  std::vector<forwarding::Binding> replayBindings(const std::string& repository,
                                                  const std::vector<forwarding::GitHubRepo>& remotes);
  std::vector<forwarding::Binding> dialogReplay(const Context& ctx, const sv1::Session& session);
  dv::Boxed<sv1::Session> replay(const Context& ctx, const sv1::Session& session,
                                 const std::vector<forwarding::Binding>& given);
  dv::Boxed<sv1::Session> backfillDenies(const Context& ctx, const sv1::Session& session);

  // The claude route over Vertex AI; each hook unset in normal runs.
  std::function<vertexPair()> vertex;
  std::function<bool(const Context&)> claudeLoggedIn;
  std::function<claudeCodeReading()> claudeCode;
  std::function<std::pair<std::string, bool>(const Context&)> adcProject;
  std::function<std::string(const std::string&)> getenv;
  std::function<Status(const std::string&, const std::string&)> saveVertex;
  std::atomic<std::shared_ptr<const vertexPair>> savedVertex;
  vertexPair vertexConfig() const;
  Status checkVertexConfig() const;
  claudeCodeReading claudeCodeVertexReading() const;
  bool hasClaude(const Context& ctx) const;
  bool ownerClaude(const Context& ctx) const;
  std::pair<std::string, bool> googleProject(const Context& ctx) const;
  std::pair<std::string, std::string> googleProjectFrom(const Context& ctx) const;
  std::string env(const std::string& name) const;
  Result<claudeRouteResult> routeWith(const Context& ctx, const claudeCodeReading& code) const;
  Result<dv::Held<sv1::ClaudeVertex>> newClaudeVertex(const Context& ctx);

  // The seat: the user's identity as delegation grants.
  std::shared_ptr<developSeatSource> seatSource;
  std::shared_ptr<Seat> seat;
  // What the menu's Credentials and claude route pages write through.
  std::unique_ptr<dv::Creds> menuCreds;
  std::shared_ptr<attach::VertexSetup> menuVertex;
  std::shared_ptr<Seat> developSeat(const Context& ctx);
  Status instanceOrg(const sv1::Session& session) const;
  void approveSeat(const Context& ctx, const sv1::Session& session, bool menu);

  // develop check and develop creds.
  Status Check(const Context& ctx, const std::string& arg, const std::string& check);
  // The family's attacher, built from the engine's options when none is
  // set yet; and that attacher as the engine over the Sessions API.
  Result<std::shared_ptr<attach::Attacher>> builtAttacher();
  Result<std::shared_ptr<attach::SessionAttacher>> sessionAttacher();
  std::function<void()> serveCheck(const Context& ctx, const sv1::Session& session);
  Status CredsRead(const Context& ctx, const std::string& arg, int32_t limit);
  Status CredsWrite(const Context& ctx, const std::string& arg, const std::vector<std::string>& revoke, bool forget,
                    const std::vector<std::pair<std::string, sv1::EndpointConsent_Source>>& writes);
  Status forgetRepository(const forwarding::GateSession& key, const sv1::Session& session);

  // The outside logins: Claude, Google and GitHub held by the plane. Each
  // hook is unset in normal runs.
  std::function<Result<std::string>(const Context&, const std::string& url)> claudePaste;
  std::function<Status(const std::string&)> claudeOpen, googleOpen, githubOpen;
  // Whether the laptop's claude uses Claude Code's own stored login.
  std::function<bool(const Context&)> claudeStoredLogin;
  std::function<Result<githubAuthorization>(const Context&, const std::string& clientID, const std::string& state,
                                            int port, printable::Writer out)>
      githubAuthorize;
  std::function<int(const Context&, const forwarding::GitHubRepo&)> githubVisibility;
  Time clock() const { return now ? now() : Now(); }
  // The GitHub connection an attach's GitHub step read, for its gate.
  std::optional<githubUser> attachedGitHub;

  Status ClaudeLogin(const Context& ctx);
  Result<dv::ClaudeAuthRecord> claudeLogin(const Context& ctx);
  Result<std::string> claudePasteFromTerminal(const Context& ctx, const std::string& url);
  Status ClaudeStatus(const Context& ctx);
  Status ClaudeLogout(const Context& ctx);
  std::string claudeOfferFile() const;
  bool claudeDeclined() const;
  void rememberClaudeDeclined() const;
  bool usesClaudeLogin(const Context& ctx) const;
  claudeAttach attachClaudeUser(const Context& ctx, const sv1::Session& session);
  dv::Boxed<sv1::Session> switchClaudeToOwner(const Context& ctx, const sv1::Session& session);
  std::vector<std::string> claudeBanner(const sv1::Session& session, const claudeAttach& user) const;

  Status GCPLogin(const Context& ctx, int port, bool noBrowser);
  Result<dv::GoogleAuthRecord> googleLogin(const Context& ctx, int port, bool noBrowser);
  Result<googleRedirect> googleLoopback(const Context& ctx, const std::string& clientID, int port, bool noBrowser);
  Status GCPStatus(const Context& ctx);
  Status GCPLogout(const Context& ctx);

  Status GitHubLogin(const Context& ctx, int port);
  Result<std::pair<dv::GitHubAuthRecord, bool>> githubLogin(const Context& ctx, int port);
  Status GitHubStatus(const Context& ctx);
  Status GitHubLogout(const Context& ctx);
  void githubLoginHint(const Context& ctx);
  Result<bool> offerGitHubLogin(const Context& ctx, const std::string& question, int port);
  githubUser attachGitHubUser(const Context& ctx, const sv1::Session& session);
  void githubInstallHint(const std::string& slug, const std::string& login, const std::string& installURL);
  void githubInstallCheck(const Context& ctx, int mode, const std::string& repository);
  void githubInstallWalk(const Context& ctx, const sv1::GitHubUserAuth& auth, int mode, const std::string& repository);
  void githubInstallWalk(const Context& ctx, const dv::GitHubAuthRecord& auth, int mode, const std::string& repository);
  std::vector<githubInstallNeed> githubInstallNeeds(const Context& ctx, const std::string& login,
                                                    const std::string& installURL, const std::string& repository);
  int repoVisibility(const Context& ctx, const forwarding::GitHubRepo& repo);
  bool githubFixStep(const Context& ctx, const std::string& url, const std::string& account, bool memberWait);
  bool walkGitHubRefusal(const Context& ctx, const Error& err);
  Status openGitHubURL(const Context& ctx, const std::string& url);
  // A terminal that may be asked: console input, no --non-interactive, no
  // --yes, output not json.
  bool askable() const;

  // Listing, renaming and deleting sessions.
  Status List(const Context& ctx);
  Status renderList(const printable::Writer& out, const dv::Sessions& sessions, bool wide, bool all);
  Status Rename(const Context& ctx, const std::string& arg, const std::string& name);
  Status Delete(const Context& ctx, const std::string& arg);
  Status PolicyGet(const Context& ctx);
  Status PolicySet(const Context& ctx, const dv::PolicyUpdate& update);
  Status printPolicy(const dv::PolicyRecord& policy);

 private:
  Result<dv::Sessions> listMatching(const Context& ctx, const dv::Ref& ref, bool liveOnly);
  Status afterAttach(const Context& ctx, const sv1::Session& session, const Error& result);
};

// The family's place for the parts built in later steps: each is one call,
// and until its part lands it does the least that keeps the road sound.
struct Seams {
  // Creates a session for a repository (`create`) or a directory
  // (`createDirectory`) and attaches to it.
  std::function<Status(developImpl&, const Context&, const dv::Ref&)> create;
  std::function<Status(developImpl&)> checkVertexConfig;
  // Writes this laptop's remembered denies onto the session (consent replay).
  std::function<Result<dv::Boxed<sv1::Session>>(developImpl&, const Context&, const sv1::Session&)> backfillDenies;
  // Prepares the consent gate of an attach (menu reachable, approve the seat).
  std::function<Status(developImpl&, const Context&, const sv1::Session&, bool menu)> prepareGate;
  // The credential editor's Allow for --with on an existing session.
  std::function<Status(developImpl&, const Context&, const sv1::Session&, sv1::Session* updated,
                       std::vector<std::string>* lines)>
      allowWith;
  // The Claude part: a possibly updated session and its banner lines.
  std::function<Result<dv::Boxed<sv1::Session>>(developImpl&, const Context&, const sv1::Session&,
                                                std::vector<std::string>* banner)>
      attachClaudeUser;
  // The GitHub part: the group's policy and the user's GitHub connection.
  std::function<void(developImpl&, const Context&, const sv1::Session&)> attachGitHubUser;
  // The attach engine over the Sessions API, built with the final options.
  std::function<Result<std::shared_ptr<attach::Attacher>>(developImpl&, attach::Options)> newAttacher;
  // The engine's texts and settings that live beside it.
  std::function<std::string(const attach::Detach&, attach::Time)> detachLine;
  std::function<Result<char>(std::string_view)> parseEscape;
  std::function<std::string()> memoryPath;
  // The laptop forwarder: its closer, or none.
  std::function<std::function<Status()>(developImpl&)> newForwarder;
  // Serves the laptop's credentials without a shell (headless).
  std::function<Status(developImpl&, const Context&, const sv1::Session&)> serveNoShell;
  // Serves the laptop's credentials without a shell for a check run, until
  // the context ends; the writer takes the serving's own lines.
  std::function<Status(developImpl&, const Context&, const std::string& name, printable::Writer narration)>
      serveCheckNoShell;
  // Before a creation: the hint that the user's GitHub account could act.
  std::function<void(developImpl&, const Context&)> githubLoginHint;
  // After a refused creation: whether the GitHub refusal was dealt with
  // and the creation should be tried again.
  std::function<bool(developImpl&, const Context&, const Error&)> walkGitHubRefusal;
  // Whether the family's attacher serves the laptop's credentials itself
  // (the attach engine over the Sessions API).
  std::function<bool(developImpl&)> grpcAttacher;
};
Seams& seams();

// ExitError anywhere in an error's chain, or none.
const attach::ExitError* exitErrorOf(const Error& err);
// The error without its ExitError parts, or none.
Error withoutExit(const Error& err);
// When a kept or held session stops on its own; the zero time for none.
Time headlessDeadline(const sv1::Session& session);

}  // namespace zolva::commands::develop
