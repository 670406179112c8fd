// The gate's decisions and prompts: a request goes through remembered
// denies, remembered allows, this process's approvals and, failing those,
// one question shared by every request that waits on the same key.
#include "develop/forwarding/gate.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/header_key.h"
#include "base/rfc3339.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {

// resolveLocked rebuilds the prompt's map key from this, so route must not change once the prompt
// is in prompts_.
bool Prompt::Org() const { return route == sv1::ForwardRequest::ORG_CONSENT; }

namespace {

class SystemClock final : public GateClock {
 public:
  // Wall-clock time, because followNone compares the gate's times with creation dates read from
  // the approvals.
  int64_t NowNanos() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::pair<Context, CancelFunc> After(std::chrono::nanoseconds d) const override {
    return WithTimeout(Context::Background(), d);
  }
};

constexpr int64_t nanos(std::chrono::nanoseconds d) { return d.count(); }

// Waits for the first of `a` and `b` to end, or `ctx`.
void waitFirst(const Context& ctx, const Context& a, const Context& b) {
  // w ends with ctx and is also cancelled by whichever of a and b ends first. The function does
  // not report which one it was, so callers look at Done themselves. Both hooks are removed before
  // returning, so that they do not pile up on a long-lived context.
  auto [w, cancel] = WithCancel(ctx);
  CancelFunc ua = a.OnDone(cancel);
  CancelFunc ub = b.OnDone(cancel);
  w.Wait();
  ua();
  ub();
  cancel();
}

// `ctx` cut short after `d` on the gate's clock.
std::pair<Context, CancelFunc> limited(const Context& ctx, const GateClock& clock, std::chrono::nanoseconds d) {
  // The caller must run the returned function when the work is over: it detaches the timer, stops
  // it and releases the context.
  auto [c, cancel] = WithCancel(ctx);
  auto [timer, stop] = clock.After(d);
  CancelFunc unhook = timer.OnDone(cancel);
  return {c, [cancel, stop, unhook] {
            unhook();
            stop();
            cancel();
          }};
}

Decision refusal(std::string message) { return {false, 403, std::move(message)}; }
Decision allow() { return {true, 0, ""}; }

// A push can be allowed for the session only. The other prompts offer a remembered yes instead, so
// a stray key on a push prompt cannot leave a lasting permission.
const std::vector<Choice>& pushChoices() {
  static const std::vector<Choice> c = {{'p', kYesSession, "yes, for this session"}, {'n', kNo, "no"}};
  return c;
}
const std::vector<Choice>& otherChoices() {
  static const std::vector<Choice> c = {{'y', kYesRemember, "yes, and remember for this repository"},
                                        {'n', kNo, "no"}};
  return c;
}

}  // namespace

std::shared_ptr<GateClock> GateClock::System() {
  static const std::shared_ptr<GateClock> clock = std::make_shared<SystemClock>();
  return clock;
}

// Keys.

std::string GateKey::What() const {
  if (op == kOpPush) return "push to " + repo;
  if (op == kOpFetch) return "fetch of " + repo;
  return "use of " + hostname;
}

// Splits at the first slash: "acme/web" gives "acme" and "web". Without a slash the whole text
// becomes the owner and the name stays empty.
std::pair<std::string, std::string> GateKey::repoParts() const {
  size_t slash = repo.find('/');
  if (slash == std::string::npos) return {repo, ""};
  return {repo.substr(0, slash), repo.substr(slash + 1)};
}

std::optional<GateKey> KeyFor(std::string_view hostname, std::string_view method, std::string_view path,
                              std::string_view query) {
  // Outside GitHub the path plays no part, so one answer covers every request to that hostname.
  if (hostname != kGitHubHostname) return GateKey{std::string(hostname), "", kOpUse};
  std::optional<GitRequest> git = ParseGitRequest(method, path, query);
  // A GitHub request that does not parse as a git operation has no key, so there is nothing to ask
  // the owner about; the caller has to deal with the empty result.
  if (!git) return std::nullopt;
  // GitHub names ignore case, so lowercasing lets "Acme/Web" and "acme/web" share one prompt,
  // cooldown and approval. Any operation other than a receive-pack counts as a fetch.
  return GateKey{kGitHubHostname, gotext::ToLower(git->owner + "/" + git->repo),
                 git->operation == kReceivePack ? kOpPush : kOpFetch};
}

// Prompts.

std::vector<Choice> Prompt::Choices() const { return Key.op == kOpPush ? pushChoices() : otherChoices(); }

std::pair<Answer, bool> Prompt::ChoiceFor(unsigned char key) const {
  // In ASCII these are Ctrl-C, line feed, carriage return and Escape. They mean no on every
  // prompt, so pressing Enter by habit cannot grant anything. The second value is false for a key
  // that means nothing here.
  if (key == 3 || key == 10 || key == 13 || key == 27) return {kNo, true};
  for (const Choice& c : Choices())
    if (static_cast<unsigned char>(c.key) == key) return {c.answer, true};
  return {kNo, false};
}

std::string Prompt::RouteHint() const {
  switch (route) {
    case sv1::ForwardRequest::SOURCE: return "the session sources this credential from your laptop";
    case sv1::ForwardRequest::BINDING: return "a binding on the session sends this repository to your laptop";
    case sv1::ForwardRequest::ESCALATED: return "GitHub refused it anonymously";
    case sv1::ForwardRequest::UNBOUND_PUSH: return "pushes are never tried anonymously";
    case sv1::ForwardRequest::ORG_CONSENT: return "the org App serves it once you allow it";
    default: return "";
  }
}

bool Prompt::Withdrawn() const {
  // The prompt's state is guarded by the gate's mutex through a plain pointer, so a prompt must
  // not be used after its gate is gone.
  std::lock_guard<std::mutex> held(g_->mu_);
  return resolved_ && answer_ == kUnanswered;
}

int Prompt::Waiting() const {
  std::lock_guard<std::mutex> held(g_->mu_);
  return waiters_;
}

// Refuses an answer this prompt did not offer, such as a remembered yes for a push. False also
// comes back when the prompt was already resolved or its generation has closed.
bool Prompt::Answer(forwarding::Answer a) {
  bool offered = false;
  for (const Choice& c : Choices()) offered = offered || c.answer == a;
  if (!offered) return false;
  return Org() ? g_->answerOrg(*this, a) : g_->answer(*this, a);
}

// The gate.

std::shared_ptr<Gate> NewGate(GateConfig config) { return std::make_shared<Gate>(std::move(config)); }

Gate::Gate(GateConfig config)
    : cfg_(std::move(config)),
      sess_(cfg_.session),
      catalog_(cfg_.catalog ? *cfg_.catalog : Catalog::Default()),
      clock_(cfg_.clock ? cfg_.clock : GateClock::System()) {
  // own_ is set only from the session's own repository. recordOwn_ may fall back to the deny
  // repository and serves recordAnswer alone, so the fallback does not widen what counts as own.
  if (Result<GitHubRepo> own = catalog_.ParseGitHubRepo(sess_.repository); own.ok()) {
    own_ = *own;
    hasOwn_ = true;
  }
  const std::string& vouched = !sess_.repository.empty() ? sess_.repository : sess_.deny_repository;
  if (Result<GitHubRepo> r = catalog_.ParseGitHubRepo(vouched); r.ok()) {
    recordOwn_ = *r;
    hasRecordOwn_ = true;
  }
  for (const std::string& text : sess_.remotes) {
    GitHubRepo remote;
    if (Result<GitHubRepo> r = catalog_.ParseGitHubRepo(text); r.ok()) {
      remote = *r;
    } else {
      // Text the catalog's parser rejects may still be a bare owner/name pair; both halves must be
      // valid segments or the remote is skipped.
      size_t slash = text.find('/');
      if (slash == std::string::npos) continue;
      remote = {text.substr(0, slash), text.substr(slash + 1)};
      if (!validSegment(remote.owner) || !validSegment(remote.name)) continue;
    }
    // The own repository and repeats are left out, so remotes_ lists other repositories once each.
    if (hasOwn_ && remote.Equal(own_)) continue;
    bool seen = false;
    for (const GitHubRepo& r : remotes_) seen = seen || r.Equal(remote);
    if (!seen) remotes_.push_back(remote);
  }
}

// Background tasks capture this, so the members must outlive them.
Gate::~Gate() { Wait(); }

void Gate::SetAsker(std::shared_ptr<Asker> asker) {
  std::lock_guard<std::mutex> held(mu_);
  asker_ = std::move(asker);
}

// The counter only grows, so a closed generation's number is not handed out again and its late
// requests cannot pass for live ones.
uint64_t Gate::openGeneration() {
  std::lock_guard<std::mutex> held(mu_);
  live_.insert(++gen_);
  return gen_;
}

void Gate::closeGeneration(uint64_t gen) {
  std::lock_guard<std::mutex> held(mu_);
  live_.erase(gen);
  // Collected first because withdrawLocked erases from prompts_, which would break the loop over
  // it. The copies also keep the prompts alive while they are withdrawn.
  std::vector<PromptPtr> gone;
  for (const auto& [pk, p] : prompts_)
    if (p->gen_ == gen && !p->resolved_) gone.push_back(p);
  for (const PromptPtr& p : gone) withdrawLocked(*p);
}

void Gate::Wait() { wg_.Wait(); }

void Gate::background(std::function<void()> task) { wg_.Go(std::move(task)); }

// Denies come before allows, so a remembered no beats both a remembered yes and an approval given
// in this process. followNone runs first because it may drop approvals the later steps would
// otherwise use.
Decision Gate::decide(const Context& ctx, uint64_t gen, Route route, const GateKey& key) {
  followNone();
  if (deniedHere(key)) {
    narrateOnce(key, narrationWhat(key), "you declined it on this laptop", takeBackCommand(key));
    return remembered(key, false);
  }
  // Worked out before mu_ is taken: rememberedAllow locks mu_ itself, and locking it twice in one
  // thread would hang.
  const bool rememberedYes = rememberedAllow(key);
  Lock lock(mu_);
  if (approvedLocked(key) || rememberedYes) {
    servedLocked(key);
    return allow();
  }
  Held held = holdLocked(lock, ctx, gen, route, key);
  if (held.refusal) return *held.refusal;
  // holdLocked comes back with the lock released on every path, so it is taken again before the
  // prompt's result is read.
  lock.lock();
  if (held.prompt->allowed_) {
    servedLocked(key);
    return allow();
  }
  if (held.prompt->answer_ == kUnanswered) return noAnswer(key, false);
  return declined(key, false);
}

std::pair<bool, Decision> Gate::consentOrg(const Context& ctx, uint64_t gen, bool orgAppInstalled,
                                           const GateKey& key) {
  // The org App path exists for GitHub repositories only; anything else, or an App that is not
  // installed, is refused without a question.
  if (!orgAppInstalled || key.hostname != kGitHubHostname || key.repo.empty()) return {false, noTerminal(key, true)};
  followNone();
  if (deniedHere(key)) {
    narrateOnce(key, narrationWhat(key) + " for the org App", "you declined it on this laptop", takeBackCommand(key));
    return {false, remembered(key, true)};
  }
  if (rememberedOrgAllow(key)) {
    // A remembered yes is not enough here: the consent must also reach the session's record, and
    // the request is refused when that write fails.
    if (recordOrg(ctx, key)) return {false, unrecorded(key)};
    return {true, Decision{}};
  }
  Lock lock(mu_);
  Held held = holdLocked(lock, ctx, gen, sv1::ForwardRequest::ORG_CONSENT, key);
  if (held.refusal) return {false, *held.refusal};
  lock.lock();
  const Prompt& p = *held.prompt;
  // For the org App, allowed_ turns true only after the record was written. A yes whose write
  // failed therefore falls through to the last line and is reported as unrecorded, not as
  // declined.
  if (p.allowed_) return {true, Decision{}};
  if (p.answer_ == kUnanswered) return {false, noAnswer(key, true)};
  if (p.answer_ == kNo) return {false, declined(key, true)};
  return {false, unrecorded(key)};
}

// Enter with lock held; it is released on return. The result is either a refusal or a prompt that
// has closed, whose fields the caller then reads under mu_.
Gate::Held Gate::holdLocked(Lock& lock, const Context& ctx, uint64_t gen, Route route, const GateKey& key) {
  const bool org = route == sv1::ForwardRequest::ORG_CONSENT;
  const std::string what = narrationWhat(key) + (org ? " for the org App" : "");
  if (!asker_) {
    lock.unlock();
    narrateOnce(key, what, "no terminal to ask on", allowCommand(key));
    return {noTerminal(key, org), nullptr};
  }
  const int64_t t = now();
  // The cooldown is kept per key, so it also covers other generations and both the laptop and the
  // org question. The end is excluded: at the instant until is reached, the owner may be asked
  // again.
  if (auto c = cooldown_.find(key); c != cooldown_.end() && t < c->second.until) {
    const bool timeout = c->second.timeout;
    lock.unlock();
    return {timeout ? noAnswer(key, org) : declined(key, org), nullptr};
  }
  if (!live_.count(gen)) {
    lock.unlock();
    return {noAnswer(key, org), nullptr};
  }
  // Requests share a question only when key, generation and kind agree, so closing one client
  // cannot take away a question that another client waits on.
  const PromptKey pk{key, gen, org};
  PromptPtr p;
  bool asks = false;
  if (auto found = prompts_.find(pk); found != prompts_.end()) {
    p = found->second;
  } else {
    // Forgets questions that are kAskWindow old or older, leaving a sliding count of recent ones.
    // Requests that join an open prompt skip this branch and do not use up the allowance.
    std::erase_if(asked_, [&](int64_t at) { return at <= t - nanos(kAskWindow); });
    if (static_cast<int>(prompts_.size()) >= kMaxOpenPrompts || static_cast<int>(asked_.size()) >= kMaxAsksPerWindow) {
      lock.unlock();
      narrateOnce(key, what, "too many credential prompts at once", allowCommand(key));
      return {tooMany(), nullptr};
    }
    p = newPromptLocked(key, gen, route);
    prompts_[pk] = p;
    asked_.push_back(t);
    asks = true;
  }
  // Counted before the lock goes, so another waiter leaving in between does not see zero and
  // withdraw the prompt.
  ++p->waiters_;
  // The copy keeps the asker alive if SetAsker replaces it during the call below.
  std::shared_ptr<Asker> asker = asker_;
  lock.unlock();
  // The timer runs from before the question, so an answer can never beat it.
  auto [timer, stopTimer] = clock_->After(kAnswerWait);
  // Called without mu_, since an asker may answer at once and answering takes mu_. Only the
  // request that created the prompt asks; the others just wait.
  if (asks) asker->Ask(p);
  waitFirst(ctx, p->done_, timer);
  // Read before the timer is stopped, as stopping it may end its context as well and look like a
  // timeout.
  const bool timedOut = timer.Done();
  stopTimer();
  auto resolved = [&]() -> Held {
    std::lock_guard<std::mutex> held(mu_);
    --p->waiters_;
    return {std::nullopt, p};
  };
  // Checked before the timeout, so an answer that arrives together with the timer still counts.
  if (p->done_.Done()) return resolved();
  bool recording;
  {
    std::lock_guard<std::mutex> held(mu_);
    // An org yes resolves the prompt but leaves done_ open until the record is written. Such a
    // request waits up to kRecordLimit longer, even if its own context has ended, instead of
    // reporting that nobody answered.
    recording = p->Org() && p->resolved_ && (p->answer_ == kYesSession || p->answer_ == kYesRemember);
  }
  if (recording) {
    auto [more, stopMore] = clock_->After(kRecordLimit);
    waitFirst(Context::Background(), p->done_, more);
    stopMore();
    if (p->done_.Done()) return resolved();
  }
  leave(p, timedOut);
  return {noAnswer(key, org), nullptr};
}

PromptPtr Gate::newPromptLocked(const GateKey& key, uint64_t gen, Route route) {
  auto p = std::make_shared<Prompt>();
  p->Key = key;
  p->route = route;
  p->ShortID = sess_.short_id;
  if (hasOwn_) p->SessionRepo = own_.String();
  if (key.hostname == kGitHubHostname) {
    p->URL = "https://" + catalog_.hosts().github_web + "/" + key.repo;
    p->Own = isOwn(key);
  } else if (std::optional<Entry> e = catalog_.Lookup(key.hostname)) {
    p->URL = e->upstream;
  }
  p->g_ = this;
  p->gen_ = gen;
  // Built on the background context, so that one request ending does not close the prompt for the
  // others that share it.
  auto [done, close] = WithCancel(Context::Background());
  p->done_ = done;
  p->close_ = close;
  return p;
}

// A timeout starts the cooldown; a request that merely went away does not. With two waiters, the
// first to hang up takes the count from 2 to 1 and the question stays; when the second times out
// the count reaches 0 and the prompt is withdrawn.
void Gate::leave(const PromptPtr& p, bool timedOut) {
  std::lock_guard<std::mutex> held(mu_);
  --p->waiters_;
  if (timedOut && !p->resolved_) cooldown_[p->Key] = {now() + nanos(kCooldown), true};
  if (p->waiters_ == 0 && !p->resolved_) withdrawLocked(*p);
}

// Leaves the map at once, so the next request for this key starts a new question. The caller must
// hold its own reference to the prompt: the erase may drop the last other one, and close_ still
// runs after it. Passing close as false keeps the waiters waiting.
void Gate::resolveLocked(Prompt& p, Answer a, bool allowed, bool close) {
  p.resolved_ = true;
  p.answer_ = a;
  p.allowed_ = allowed;
  prompts_.erase(PromptKey{p.Key, p.gen_, p.Org()});
  if (close) p.close_();
}

void Gate::withdrawLocked(Prompt& p) { resolveLocked(p, kUnanswered, false, true); }

bool Gate::answer(Prompt& p, Answer a) {
  Error rememberErr;
  {
    std::lock_guard<std::mutex> held(mu_);
    // The first answer wins; later ones, and those for a closed generation, change nothing.
    if (p.resolved_ || !live_.count(p.gen_)) return false;
    if (a == kNo) cooldown_[p.Key] = {now() + nanos(kCooldown), false};
    if (a == kYesSession || a == kYesRemember) {
      // Remembered and granted under the lock, before the prompt closes, so a request that wakes
      // or arrives next finds the grant in place. If storing fails, entry is empty and grantLocked
      // keeps the approval in memory instead.
      auto [entry, err] = rememberAnswer(p.Key, a == kYesSession);
      rememberErr = err;
      grantLocked(p.Key.hostname, entry, [&] {
        Binding b;
        if (p.Key.hostname != kGitHubHostname) return b;
        auto [owner, name] = p.Key.repoParts();
        b.owner = owner;
        b.repo = name;
        // The grant covers just the operation that was asked about; a yes to a fetch does not open
        // pushes.
        b.fetch = p.Key.op == kOpFetch;
        b.push = p.Key.op == kOpPush;
        return b;
      }());
    }
    resolveLocked(p, a, a != kNo, true);
  }
  // Narration and recording wait until the lock is released, because recordAnswer and the narrate
  // callback run code that should not hold up the gate.
  if (rememberErr) narrate("zolva: could not remember that on this laptop: " + rememberErr.Message());
  recordAnswer(p.Key, a);
  return true;
}

bool Gate::answerOrg(Prompt& p, Answer a) {
  Error rememberErr;
  const bool records = a == kYesSession || a == kYesRemember;
  {
    std::lock_guard<std::mutex> held(mu_);
    if (p.resolved_ || !live_.count(p.gen_)) return false;
    if (a == kYesRemember) rememberErr = rememberOrgAllow(p.Key);
    if (a == kNo) cooldown_[p.Key] = {now() + nanos(kCooldown), false};
    // A yes is entered as not yet allowed and leaves the prompt open; the background task below
    // settles it. A no closes the prompt right here.
    resolveLocked(p, a, false, !records);
  }
  if (rememberErr) narrate("zolva: could not remember that on this laptop: " + rememberErr.Message());
  if (records) {
    // The task keeps the prompt alive: its requests may all have left.
    PromptPtr self = p.shared_from_this();
    background([this, self] {
      Error err = recordOrg(Context::Background(), self->Key);
      std::lock_guard<std::mutex> held(mu_);
      // Set before close_ and under mu_, so woken waiters read the final value. The prompt closes
      // on failure too, or they would sit out their full time.
      if (!err) self->allowed_ = true;
      self->close_();
    });
  }
  return true;
}

// Remembering and recording.

std::pair<std::optional<Approval>, Error> Gate::rememberAnswer(const GateKey& key, bool sessionOnly) {
  if (!cfg_.approvals) return {std::nullopt, Error()};
  std::string binding;
  // A fetch of acme/web is stored as "acme/web" and a push as "acme/web+push"; other hostnames
  // have an empty binding.
  if (key.hostname == kGitHubHostname) binding = key.repo + (key.op == kOpPush ? "+push" : "");
  // Built from the same arguments as the stored approval, so that grantLocked can test what the
  // stored one covers.
  Approval entry = entryFor(key.hostname, binding, kAllow, kViaPrompt, sessionOnly, sess_);
  if (Status s = cfg_.approvals->Allow(key.hostname, binding, kViaPrompt, sessionOnly, sess_); !s.ok())
    return {std::nullopt, s.error()};
  return {entry, Error()};
}

Error Gate::rememberOrgAllow(const GateKey& key) {
  if (!cfg_.approvals) return Error();
  // The kViaOrgDialog mark keeps this apart from laptop approvals: fileAllows skips entries that
  // carry it, and rememberedOrgAllow accepts no others.
  Status s = cfg_.approvals->Put(entryFor(kGitHubHostname, key.repo, kAllow, kViaOrgDialog, false, sess_));
  return s.ok() ? Error() : s.error();
}

void Gate::recordAnswer(const GateKey& key, Answer a) {
  if (!cfg_.record || a == kNo || key.hostname != kGitHubHostname) return;
  auto [owner, name] = key.repoParts();
  // Answers about the session's own repository are not written to the record as bindings.
  if (hasRecordOwn_ && recordOwn_.Equal({owner, name})) return;
  Binding b;
  b.owner = owner;
  b.repo = name;
  // A push needs fetch as well, so a push answer is recorded with both; a fetch answer is recorded
  // without push.
  b.fetch = true;
  b.push = a == kYesSession && key.op == kOpPush;
  const std::string what = narrationWhat(key);
  // Runs in the background so that answering does not wait for the write, with b and what copied
  // because the caller returns first. A failure is only narrated, since the grant on the laptop
  // stands without it.
  background([this, b, what] {
    auto [ctx, cancel] = limited(Context::Background(), *clock_, kRecordLimit);
    Status s = cfg_.record->UpsertBinding(ctx, kGitHubHostname, b, sv1::ConsentChange::PROMPT);
    cancel();
    if (!s.ok())
      narrate(fmt::format("zolva: could not record your answer for {} on the session (it still stands on this "
                          "laptop): {}",
                          what, s.error().Message()));
  });
}

Error Gate::recordOrg(const Context& ctx, const GateKey& key) {
  Error err;
  if (!cfg_.record) {
    // Unlike recordAnswer, a missing recorder is an error here: the org App's consent depends on
    // the session's record, so without a write there is no permission.
    err = NewError("this process cannot write the session's consent");
  } else {
    auto [owner, name] = key.repoParts();
    Binding b;
    b.owner = owner;
    b.repo = name;
    b.fetch = true;
    b.push = key.op == kOpPush;
    auto [limitedCtx, cancel] = limited(ctx, *clock_, kRecordLimit);
    Status s = cfg_.record->UpsertBinding(limitedCtx, kGitHubHostname, b, sv1::ConsentChange::ORG_DIALOG);
    cancel();
    if (!s.ok()) err = s.error();
  }
  if (err)
    narrate(fmt::format("zolva: could not record the session's consent for {} for the org App, so it was refused: {}",
                        narrationWhat(key), err.Message()));
  return err;
}

// Lookups.

namespace {

bool grantAllows(const Binding& b, const GateKey& key) {
  auto [owner, name] = key.repoParts();
  if (!b.Covers(owner, name)) return false;
  if (key.op == kOpPush) return b.push && b.owner != "*" && b.repo != "*";
  return b.fetch || b.push;
}

bool sameScope(const Binding& a, const Binding& b) { return gotext::EqualFold(a.Scope(), b.Scope()); }

}  // namespace

bool Gate::deniedHere(const GateKey& key) {
  return cfg_.approvals && cfg_.approvals->Denies(key.hostname, key.repo, key.op, sess_);
}


// With forGrant it asks whether the entry permits the key; without, only whether its scope reaches
// the key. Text that does not parse covers nothing.
bool Gate::rememberedCovers(const GateKey& key, bool forGrant, const Approval& e) const {
  if (key.hostname != kGitHubHostname) return e.binding.empty();
  std::string_view text = e.binding;
  if (gotext::HasPrefix(text, "-")) text.remove_prefix(1);
  auto [owner, name] = key.repoParts();
  if (!mayCoverOwner(text, owner)) return false;
  Result<Binding> b = ParseBinding(text);
  if (!b.ok()) return false;
  if (forGrant) {
    // A remembered push counts when it came from one of the two command-line routes or is tied to
    // a session. This stops any other lasting entry from allowing pushes in later sessions.
    if (key.op == kOpPush && e.via != kViaConsentCLI && e.via != kViaWith && e.session.empty()) return false;
    return grantAllows(*b, key);
  }
  if (pushOnly(text) && key.op != kOpPush) return false;
  return b->Covers(owner, name);
}

bool Gate::rememberedAllow(const GateKey& key) {
  {
    std::lock_guard<std::mutex> held(mu_);
    // In restricted mode a remembered yes for another GitHub repository is ignored unless it was
    // kept; the own repository and other hostnames go straight on to the stored approvals.
    if (key.hostname == kGitHubHostname && !isOwn(key) && restricted_ && !keptLocked(key)) return false;
  }
  return fileAllows(key);
}

bool Gate::fileAllows(const GateKey& key) {
  if (!cfg_.approvals) return false;
  // Entries from the org dialog are skipped: they consent to the org App, not to the use of the
  // laptop's own credentials.
  for (const Approval& e : cfg_.approvals->For(key.hostname, sess_))
    if (e.decision == kAllow && e.via != kViaOrgDialog && rememberedCovers(key, true, e)) return true;
  return false;
}

bool Gate::rememberedOrgAllow(const GateKey& key) {
  if (key.hostname != kGitHubHostname || !cfg_.approvals) return false;
  {
    std::lock_guard<std::mutex> held(mu_);
    if (!isOwn(key) && restricted_ && !keptLocked(key)) return false;
  }
  auto [owner, name] = key.repoParts();
  for (const Approval& e : cfg_.approvals->For(kGitHubHostname, sess_)) {
    if (e.decision != kAllow || e.via != kViaOrgDialog) continue;
    Result<Binding> b = ParseBinding(e.binding);
    // An org consent must name one exact repository, so wildcard entries are passed over, as are
    // those that do not parse.
    if (!b.ok() || b->owner == "*" || b->repo == "*" || !b->Covers(owner, name)) continue;
    if (key.op == kOpPush && !b->push) continue;
    return true;
  }
  return false;
}

bool Gate::approvedLocked(const GateKey& key) const {
  auto list = approved_.find(key.hostname);
  if (list == approved_.end()) return false;
  // Other hostnames have no scopes, so having any approval on the list is enough.
  if (key.hostname != kGitHubHostname) return !list->second.empty();
  for (const Binding& b : list->second)
    if (grantAllows(b, key)) return true;
  return false;
}

bool Gate::keptLocked(const GateKey& key) const {
  for (const auto* list : {&keep_, &since_})
    for (const Binding& b : *list)
      if (grantAllows(b, key)) return true;
  return false;
}

bool Gate::keptScopeLocked(const Binding& scope) const {
  for (const auto* list : {&keep_, &since_})
    for (const Binding& b : *list)
      if (sameScope(b, scope)) return true;
  return false;
}

bool Gate::isOwn(const GateKey& key) const {
  if (!hasOwn_ || key.hostname != kGitHubHostname) return false;
  auto [owner, name] = key.repoParts();
  return own_.Equal({owner, name});
}

bool Gate::isOwnScope(const Binding& b) const {
  // A wildcard scope is not the own scope, even when it would include the own repository.
  return hasOwn_ && b.owner != "*" && b.repo != "*" && own_.Equal({b.owner, b.repo});
}

void Gate::approveLocked(const std::string& hostname, const Binding& b) {
  std::vector<Binding>& list = approved_[hostname];
  for (Binding& have : list) {
    if (sameScope(have, b)) {
      // Approvals for one scope merge and never narrow: a fetch followed by a push leaves one
      // binding that allows both.
      have.fetch = have.fetch || b.fetch;
      have.push = have.push || b.push;
      return;
    }
  }
  list.push_back(b);
}

void Gate::grantLocked(const std::string& hostname, const std::optional<Approval>& entry, const Binding& b) {
  std::vector<GateKey> keys;
  if (hostname == kGitHubHostname) {
    if (b.fetch) keys.push_back({hostname, b.Scope(), kOpFetch});
    if (b.push) keys.push_back({hostname, b.Scope(), kOpPush});
  } else {
    keys.push_back({hostname, "", kOpUse});
  }
  // An approval is held in memory unless the stored entry covers each operation the binding
  // grants. A binding with neither operation yields no keys and is held in memory too.
  bool coveredByEntry = cfg_.approvals && entry && !keys.empty() && entry->via != kViaOrgDialog;
  for (const GateKey& k : keys) coveredByEntry = coveredByEntry && rememberedCovers(k, true, *entry);
  if (!coveredByEntry) {
    approveLocked(hostname, b);
    return;
  }
  if (restricted_ && hostname == kGitHubHostname && !isOwnScope(b)) {
    bool allKept = true;
    for (const GateKey& k : keys) allKept = allKept && keptLocked(k);
    // Restricted mode ignores stored approvals for other repositories, so a new yes must be added
    // to the kept list or the owner would be asked again right away.
    if (!allKept) keep_.push_back(b);
  }
}

void Gate::servedLocked(const GateKey& key) { served_[key.hostname].insert(key.repo); }

// Restricted mode.

void Gate::followNone() {
  if (!cfg_.approvals) return;
  std::lock_guard<std::mutex> held(mu_);
  SinceNoneResult r = cfg_.approvals->SinceNone(sess_);
  if (!r.found) return;
  Result<int64_t> created = rfc3339::Parse(r.marker.created);
  // Parsed seconds become nanoseconds to match restrictedAt_. A date that does not parse becomes
  // 0, which still restricts a gate that is not restricted yet but does not restrict it a second
  // time.
  const int64_t createdNanos = created.ok() ? *created * 1000000000 : 0;
  // A marker newer than the last restriction is a fresh NONE, so approvals given before it are
  // dropped again; an older one has already been applied.
  if (!restricted_ || createdNanos > restrictedAt_) restrictLocked({});
  // Has to follow restrictLocked, which clears since_.
  since_ = r.bindings;
}

// Starts restricted mode afresh with the given bindings as the kept list, denies left out.
// Approvals for other hostnames go entirely; of the GitHub ones, those for the own repository or
// for a kept scope remain. The kept list must be filled before that filter reads it.
void Gate::restrictLocked(const std::vector<Binding>& bindings) {
  restricted_ = true;
  restrictedAt_ = now();
  since_.clear();
  keep_.clear();
  for (const Binding& b : bindings)
    if (!b.Denies()) keep_.push_back(b);
  for (auto it = approved_.begin(); it != approved_.end();) {
    if (it->first != kGitHubHostname) {
      it = approved_.erase(it);
      continue;
    }
    std::erase_if(it->second, [&](const Binding& b) { return !isOwnScope(b) && !keptScopeLocked(b); });
    ++it;
  }
}

// Refusals.

std::string Gate::allowCommand(const GateKey& key) const {
  // The own repository is opened by setting the session's github source; any other key needs a
  // --with grant, for example "github:acme/web+push" for a push.
  if (isOwn(key)) return "zolva develop creds " + sess_.short_id + " --source github=laptop";
  std::string spec = key.hostname;
  if (key.hostname == kGitHubHostname) spec = "github:" + key.repo + (key.op == kOpPush ? "+push" : "");
  return "zolva develop " + sess_.short_id + " --with " + spec;
}

// Undoing a remembered no on the own repository takes a --with that names it, rather than the
// source switch allowCommand suggests.
std::string Gate::takeBackCommand(const GateKey& key) const {
  if (!isOwn(key)) return allowCommand(key);
  return "zolva develop " + sess_.short_id + " --with github:" + key.repo;
}

std::string Gate::narrationWhat(const GateKey& key) const {
  if (key.op == kOpFetch) return "github fetch of " + key.repo;
  if (key.op == kOpPush) return "github push to " + key.repo;
  return key.hostname;
}

void Gate::narrate(const std::string& line) const {
  if (cfg_.narrate) cfg_.narrate(line);
}

void Gate::narrateOnce(const GateKey& key, const std::string& what, const std::string& reason,
                       const std::string& command) {
  if (!cfg_.narrate) return;
  {
    std::lock_guard<std::mutex> held(mu_);
    // One line per key for the life of the gate, whatever the later reasons are, so a client that
    // keeps retrying does not flood the terminal. The lock is released before narrating.
    if (!told_.insert(key).second) return;
  }
  narrate(fmt::format("zolva: refused {} ({}; allow it with: {})", what, reason, command));
}

namespace {
std::string whatOf(const GateKey& key, bool org) { return key.What() + (org ? " for the org App" : ""); }
}  // namespace

Decision Gate::noTerminal(const GateKey& key, bool org) const {
  return refusal(fmt::format(
      "the owner's laptop cannot ask about {} right now (no terminal to ask on). Owner: {} on your laptop, or "
      "reattach with a terminal",
      whatOf(key, org), allowCommand(key)));
}

Decision Gate::declined(const GateKey& key, bool org) const {
  return refusal(fmt::format("the session owner declined {} on the attached laptop. Owner, to allow it: {}",
                             whatOf(key, org), allowCommand(key)));
}

// Worded like declined, but offers the command that takes back a stored no instead of the one that
// grants a first yes.
Decision Gate::remembered(const GateKey& key, bool org) const {
  return refusal(fmt::format("the session owner declined {} on the attached laptop. Owner, to allow it: {}",
                             whatOf(key, org), takeBackCommand(key)));
}

Decision Gate::noAnswer(const GateKey& key, bool org) const {
  return refusal(fmt::format(
      "the session owner did not answer the laptop's request for {} within {}s; retry in {}s; the owner will be "
      "asked again. Owner, to allow it ahead of time: {}",
      whatOf(key, org), kAnswerWait.count(), kCooldown.count(), allowCommand(key)));
}

Decision Gate::unrecorded(const GateKey& key) const {
  return refusal(fmt::format(
      "the attached laptop allowed {} but could not record the session's consent; retry. Owner: {}",
      whatOf(key, true), allowCommand(key)));
}

// Names the session rather than a key, because the limit is shared by all keys and allowing one of
// them would not lift it.
Decision Gate::tooMany() const {
  return refusal(
      "the owner's laptop is refusing credential requests for a moment (too many asks); retry shortly (session " +
      sess_.short_id + ")");
}

}  // namespace zolva::forwarding
