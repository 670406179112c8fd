// The consent gate: decides each forwarded request from this laptop's
// remembered answers, the approvals of this process and, when nothing
// settles it, a question to the session's owner in the session menu. It also
// holds the approvals an attach makes by itself, restricted mode,
// revocation and the reports the menu and the detach text are built from.
//
// Lock order: the gate's lock before the approvals store's, never after;
// the gate's lock is never held while asking, narrating, recording on the
// session or waiting for an answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "develop/forwarding/approvals.h"
#include "develop/forwarding/binding.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/recorder.h"
#include "develop/forwarding/waitgroup.h"
#include "develop/forwarding/with.h"

namespace zolva::forwarding {

using OpClass = std::string;
inline constexpr char kOpFetch[] = "fetch";
inline constexpr char kOpPush[] = "push";
inline constexpr char kOpUse[] = "use";

// What one forwarded request asks for; compared by all three fields.
struct GateKey {
  std::string hostname;
  std::string repo;  // github: "owner/name" in lower case; else empty
  OpClass op;

  // "push to R", "fetch of R" or "use of HOST": how refusals name it.
  std::string What() const;
  // Repo cut at its first "/".
  std::pair<std::string, std::string> repoParts() const;
  friend bool operator<(const GateKey& a, const GateKey& b) {
    return std::tie(a.hostname, a.repo, a.op) < std::tie(b.hostname, b.repo, b.op);
  }
  friend bool operator==(const GateKey& a, const GateKey& b) {
    return a.hostname == b.hostname && a.repo == b.repo && a.op == b.op;
  }
};

// The key of a forwarded request; none for a github request that is not
// git smart-HTTP.
std::optional<GateKey> KeyFor(std::string_view hostname, std::string_view method, std::string_view path,
                              std::string_view query);

using Route = sv1::ForwardRequest_Route;

// -1 unanswered, 0 no, 1 yes for this session, 2 yes and remember.
using Answer = int;
inline constexpr Answer kUnanswered = -1;
inline constexpr Answer kNo = 0;
inline constexpr Answer kYesSession = 1;
inline constexpr Answer kYesRemember = 2;

struct Choice {
  char key;
  Answer answer;
  std::string label;
};

// Allowed is (true, 0, ""); every refusal is (false, 403, message).
struct Decision {
  bool allowed = false;
  int status = 0;
  std::string message;
};

// The gate's time: the wall clock and timers that end a context. Tests
// drive a manual one, so nothing waits for real.
class GateClock {
 public:
  virtual ~GateClock() = default;
  virtual int64_t NowNanos() const = 0;
  // A context that ends once `d` has passed on this clock; its cancel
  // releases it early.
  virtual std::pair<Context, CancelFunc> After(std::chrono::nanoseconds d) const = 0;
  static std::shared_ptr<GateClock> System();
};

inline constexpr int kMaxOpenPrompts = 8;
inline constexpr int kMaxAsksPerWindow = 10;
inline constexpr std::chrono::seconds kAskWindow{60};
inline constexpr std::chrono::seconds kAnswerWait{60};
inline constexpr std::chrono::seconds kRecordLimit{10};
inline constexpr std::chrono::seconds kCooldown{30};

class Gate;

// One open question, for the session menu. The exported fields are set
// once; the rest is guarded by the gate's lock.
class Prompt : public std::enable_shared_from_this<Prompt> {
 public:
  GateKey Key;
  std::string URL;
  bool Own = false;
  std::string SessionRepo;
  Route route{};  // ROUTE_UNSPECIFIED
  std::string ShortID;

  bool Org() const;
  std::vector<Choice> Choices() const;
  // Ctrl-C, line feed, carriage return and Escape answer no.
  std::pair<forwarding::Answer, bool> ChoiceFor(unsigned char key) const;
  std::string RouteHint() const;
  // Ends once the prompt is resolved (an org consent: once recorded).
  const Context& Done() const { return done_; }
  bool Withdrawn() const;
  // How many requests wait on it.
  int Waiting() const;
  // False when the answer is not one of the choices or the prompt can no
  // longer be answered.
  bool Answer(forwarding::Answer answer);

 private:
  friend class Gate;
  Gate* g_ = nullptr;
  uint64_t gen_ = 0;
  Context done_;
  CancelFunc close_;
  int waiters_ = 0;
  bool resolved_ = false;
  bool allowed_ = false;
  forwarding::Answer answer_ = kUnanswered;
};

using PromptPtr = std::shared_ptr<Prompt>;

// Where questions go: the attach engine's prompt queue. Ask returns at once.
class Asker {
 public:
  virtual ~Asker() = default;
  virtual void Ask(PromptPtr prompt) = 0;
};

using Narrator = std::function<void(const std::string&)>;

struct GateConfig {
  GateSession session;
  Approvals* approvals = nullptr;  // none: the machine keeps no remembered answers
  Recorder* record = nullptr;
  Narrator narrate;
  std::shared_ptr<GateClock> clock;  // none: the system clock
  const Catalog* catalog = nullptr;  // none: the default catalog
};

struct ServedHost {
  std::string Hostname;
  std::vector<std::string> Repos;
};

class Gate {
 public:
  explicit Gate(GateConfig config);
  // Waits for the background recordings.
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void SetAsker(std::shared_ptr<Asker> asker);
  uint64_t openGeneration();
  void closeGeneration(uint64_t gen);
  Decision decide(const Context& ctx, uint64_t gen, Route route, const GateKey& key);
  std::pair<bool, Decision> consentOrg(const Context& ctx, uint64_t gen, bool orgAppInstalled, const GateKey& key);
  // Waits until the answers being recorded on the session are.
  void Wait();

  // Approvals an attach makes by itself.
  bool AutoApproveClaude();
  bool AutoApproveOwn(const sv1::Session* session);
  std::vector<Binding> AutoApproveRemotes(const sv1::Session* session);
  bool AutoApproveZolvane(const sv1::Session* session);
  std::string OwnBanner(bool menu);
  std::string RemotesBanner(const sv1::Session* session, const sv1::InstancePolicy* policy,
                            const std::vector<Binding>& bindings, bool menu);

  std::vector<std::string> ApproveWithSpec(const WithSpec& spec, bool remember);
  void RestrictToOwn(const std::vector<Binding>& bindings);
  Status Approve(const GateKey& key);
  Status Withdraw(const std::string& hostname);
  Status Revoke(const std::string& hostname, const std::string& text);
  Status RevokeFor(const std::string& hostname, const std::string& text, const GateSession& session);
  bool RevokeDenies(const std::string& hostname, const std::string& text, const GateSession& session) const;
  bool AutoApproved(const std::string& hostname, const std::string& text, const GateSession& session) const;

  // Reports.
  bool Allowed(const GateKey& key);
  std::vector<Binding> GitHubScopes(const sv1::Session* session);
  std::pair<bool, std::vector<std::string>> InProcess(const std::string& hostname);
  std::vector<ServedHost> Served();
  static std::string ServedPhrase(const std::vector<ServedHost>& hosts);
  std::vector<std::string> Remembered(const std::string& hostname);
  Status RememberDeny(const std::string& hostname, const std::string& text);
  std::string OwnRepo() const;

 private:
  friend class Prompt;
  struct Cooldown {
    int64_t until = 0;
    bool timeout = false;
  };
  struct PromptKey {
    GateKey key;
    uint64_t gen;
    bool org;
    friend bool operator<(const PromptKey& a, const PromptKey& b) {
      return std::tie(a.key, a.gen, a.org) < std::tie(b.key, b.gen, b.org);
    }
  };
  // Asking's outcome: a refusal, or the prompt the request waited on.
  struct Held {
    std::optional<Decision> refusal;
    PromptPtr prompt;
  };
  using Lock = std::unique_lock<std::mutex>;

  int64_t now() const { return clock_->NowNanos(); }
  Held holdLocked(Lock& lock, const Context& ctx, uint64_t gen, Route route, const GateKey& key);
  bool answer(Prompt& p, forwarding::Answer a);
  bool answerOrg(Prompt& p, forwarding::Answer a);
  void resolveLocked(Prompt& p, forwarding::Answer a, bool allowed, bool close);
  void withdrawLocked(Prompt& p);
  void leave(const PromptPtr& p, bool timedOut);
  PromptPtr newPromptLocked(const GateKey& key, uint64_t gen, Route route);

  void followNone();
  void restrictLocked(const std::vector<Binding>& bindings);
  bool unrestrict();
  bool deniedHere(const GateKey& key);
  bool rememberedAllow(const GateKey& key);
  bool rememberedOrgAllow(const GateKey& key);
  bool fileAllows(const GateKey& key);
  bool rememberedCovers(const GateKey& key, bool forGrant, const Approval& e) const;
  bool approvedLocked(const GateKey& key) const;
  bool keptLocked(const GateKey& key) const;
  bool keptScopeLocked(const Binding& b) const;
  bool isOwn(const GateKey& key) const;
  bool isOwnScope(const Binding& b) const;
  void approveLocked(const std::string& hostname, const Binding& b);
  void grantLocked(const std::string& hostname, const std::optional<Approval>& entry, const Binding& b);
  void servedLocked(const GateKey& key);

  std::pair<std::optional<Approval>, Error> rememberAnswer(const GateKey& key, bool sessionOnly);
  Error rememberOrgAllow(const GateKey& key);
  void recordAnswer(const GateKey& key, forwarding::Answer a);
  Error recordOrg(const Context& ctx, const GateKey& key);
  void background(std::function<void()> task);

  // Refusals and the commands they name.
  std::string allowCommand(const GateKey& key) const;
  std::string takeBackCommand(const GateKey& key) const;
  std::string narrationWhat(const GateKey& key) const;
  void narrateOnce(const GateKey& key, const std::string& what, const std::string& reason,
                   const std::string& command);
  void narrate(const std::string& line) const;
  Decision noTerminal(const GateKey& key, bool org) const;
  Decision declined(const GateKey& key, bool org) const;
  Decision remembered(const GateKey& key, bool org) const;
  Decision noAnswer(const GateKey& key, bool org) const;
  Decision unrecorded(const GateKey& key) const;
  Decision tooMany() const;

  std::vector<Binding> remoteBindings();
  std::vector<Binding> recordBindings(const sv1::Session* session) const;
  bool explicitNone(const sv1::Session* session, std::string_view hostname) const;
  std::string turnOffHint(bool menu, const std::string& scope) const;

  const GateConfig cfg_;
  const GateSession sess_;
  const Catalog& catalog_;
  const std::shared_ptr<GateClock> clock_;
  GitHubRepo own_;
  bool hasOwn_ = false;
  GitHubRepo recordOwn_;
  bool hasRecordOwn_ = false;
  std::vector<GitHubRepo> remotes_;

  mutable std::mutex mu_;
  std::shared_ptr<Asker> asker_;
  std::map<std::string, std::vector<Binding>> approved_;
  std::map<GateKey, Cooldown> cooldown_;
  std::map<PromptKey, PromptPtr> prompts_;
  std::vector<int64_t> asked_;
  std::set<GateKey> told_;
  uint64_t gen_ = 0;
  std::set<uint64_t> live_;
  std::map<std::string, std::set<std::string>> served_;
  bool claude_ = false, ownAuto_ = false, remotesAuto_ = false, zolvaneAuto_ = false;
  Binding ownApproved_;
  bool restricted_ = false;
  int64_t restrictedAt_ = 0;
  std::vector<Binding> keep_;
  std::vector<Binding> since_;

  WaitGroup wg_;  // the background recordings
};

std::shared_ptr<Gate> NewGate(GateConfig config);

// Whether taking the credential back must be remembered as a refusal: the
// model or identity endpoint as a whole, a github scope of the checkout's
// repository or of one of its remotes (which are approved without asking),
// or, for a session this laptop vouches for no repository of, any grant of
// one named repository.
bool RevokeDenies(const Catalog& catalog, const std::string& hostname, const std::string& text,
                  const GateSession& session);
// Whether an attach approves the credential by itself.
bool AutoApproved(const Catalog& catalog, const std::string& hostname, const std::string& text,
                  const GateSession& session);

// The checkout remotes this laptop serves by itself: fetch and push of each,
// less what a remembered deny takes away; a remote with both denied is left
// out.
std::vector<Binding> RemoteBindings(Approvals* store, const std::vector<GitHubRepo>& remotes,
                                    const GateSession& session);

}  // namespace zolva::forwarding
