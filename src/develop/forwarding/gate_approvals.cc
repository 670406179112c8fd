// The gate's approvals of this attach, restricted mode, revocation and the
// reports built on it.
#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/header_key.h"
#include "develop/forwarding/consent.h"
#include "develop/forwarding/gate.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {

namespace {

const GateKey& claudeKey() {
  static const GateKey k{kClaudeHostname, "", kOpUse};
  return k;
}

bool named(const Binding& b) { return b.owner != "*" && b.repo != "*"; }

bool sameScope(const Binding& a, const Binding& b) { return gotext::EqualFold(a.Scope(), b.Scope()); }

// The phrases of what a binding grants.
void bindingWhat(const Binding& b, std::vector<std::string>& out) {
  if (b.fetch) out.push_back("fetch of " + b.Scope());
  if (b.push) out.push_back("push to " + b.Scope());
}

std::string repoText(const GitHubRepo& r) { return gotext::ToLower(r.String()); }

Binding repoBinding(const GitHubRepo& r, bool fetch, bool push) {
  Binding b;
  b.owner = r.owner;
  b.repo = r.name;
  b.fetch = fetch;
  b.push = push;
  return b;
}

// A binding text that grants fetch or push of one named repository.
std::optional<Binding> namedGrant(const std::string& text) {
  Result<Binding> b = ParseBinding(text);
  if (!b.ok() || !named(*b) || (!b->fetch && !b->push)) return std::nullopt;
  return *b;
}

}  // namespace

std::vector<Binding> RemoteBindings(Approvals* store, const std::vector<GitHubRepo>& remotes,
                                    const GateSession& session) {
  std::vector<Binding> out;
  for (const GitHubRepo& r : remotes) {
    const std::string repo = repoText(r);
    const bool fetchDenied = store && store->Denies(kGitHubHostname, repo, kOpFetch, session);
    const bool pushDenied = store && store->Denies(kGitHubHostname, repo, kOpPush, session);
    if (fetchDenied && pushDenied) continue;
    out.push_back(repoBinding(r, !fetchDenied, !pushDenied));
  }
  return out;
}

std::vector<Binding> Gate::remoteBindings() { return RemoteBindings(cfg_.approvals, remotes_, sess_); }

bool Gate::explicitNone(const sv1::Session* session, std::string_view hostname) const {
  if (!session) return false;
  auto [source, revision] = Consented(catalog_, *session, hostname);
  return source == sv1::EndpointConsent::NONE && revision != 0;
}

std::vector<Binding> Gate::recordBindings(const sv1::Session* session) const {
  if (!session) return {};
  const auto* records = BindingsIn(session->endpoint_consent(), kGitHubHostname);
  if (!records) return {};
  Result<std::vector<Binding>> bindings = BindingsFromProto(*records);
  return bindings.ok() ? *bindings : std::vector<Binding>{};
}

bool Gate::AutoApproveClaude() {
  if (deniedHere(claudeKey())) return false;
  std::lock_guard<std::mutex> held(mu_);
  if (restricted_) return false;
  approveLocked(kClaudeHostname, Binding{});
  const bool first = !claude_;
  claude_ = true;
  return first;
}

bool Gate::AutoApproveOwn(const sv1::Session* session) {
  if (!hasOwn_) return false;
  if (session) {
    auto [source, revision] = Consented(catalog_, *session, kGitHubHostname);
    if (source == sv1::EndpointConsent::ORG || (source == sv1::EndpointConsent::NONE && revision != 0)) return false;
  }
  const std::string repo = repoText(own_);
  bool fetch = !deniedHere({kGitHubHostname, repo, kOpFetch});
  bool push = !deniedHere({kGitHubHostname, repo, kOpPush});
  // A binding of the own repository on the session's record is the one way
  // the record restricts it: approve no more than it grants.
  for (const Binding& b : recordBindings(session)) {
    if (named(b) && own_.Equal({b.owner, b.repo})) {
      fetch = fetch && b.fetch;
      push = push && b.push;
    }
  }
  if (!fetch && !push) return false;
  std::lock_guard<std::mutex> held(mu_);
  ownApproved_ = repoBinding(own_, fetch, push);
  approveLocked(kGitHubHostname, ownApproved_);
  const bool first = !ownAuto_;
  ownAuto_ = true;
  return first;
}

std::vector<Binding> Gate::AutoApproveRemotes(const sv1::Session* session) {
  {
    std::lock_guard<std::mutex> held(mu_);
    const bool skip = remotesAuto_ || restricted_ || remotes_.empty();
    remotesAuto_ = true;
    if (skip) return {};
  }
  if (explicitNone(session, kGitHubHostname)) return {};
  std::vector<Binding> bindings = remoteBindings();
  std::lock_guard<std::mutex> held(mu_);
  for (const Binding& b : bindings) approveLocked(kGitHubHostname, b);
  return bindings;
}

bool Gate::AutoApproveZolvane(const sv1::Session* session) {
  {
    std::lock_guard<std::mutex> held(mu_);
    const bool was = zolvaneAuto_;
    zolvaneAuto_ = true;
    if (was) return false;
  }
  if (!session || Consented(catalog_, *session, kZolvaneHostname).first != sv1::EndpointConsent::SEAT) return false;
  if (deniedHere({kZolvaneHostname, "", kOpUse})) return false;
  std::lock_guard<std::mutex> held(mu_);
  approveLocked(kZolvaneHostname, Binding{});
  return true;
}

std::string Gate::turnOffHint(bool menu, const std::string& scope) const {
  if (menu) return "~. \u2192 Credentials";
  return "zolva develop creds " + sess_.short_id + " --revoke github:" + scope;
}

std::string Gate::OwnBanner(bool menu) {
  Binding granted;
  {
    std::lock_guard<std::mutex> held(mu_);
    granted = ownApproved_;
  }
  std::string ops = granted.fetch && granted.push ? "fetch and push" : granted.push ? "push" : "fetch";
  return "github: " + own_.String() + " " + ops + " served from this laptop's GitHub login (turn off: " +
         turnOffHint(menu, own_.String()) + ")";
}

std::string Gate::RemotesBanner(const sv1::Session* session, const sv1::InstancePolicy* policy,
                                const std::vector<Binding>& bindings, bool menu) {
  std::vector<std::string> repos;
  std::string text;
  const bool org = session && Consented(catalog_, *session, kGitHubHostname).first == sv1::EndpointConsent::ORG;
  const auto setting = policy ? policy->org_github() : sv1::InstancePolicy::ORG_GITHUB_UNSPECIFIED;
  if (org && setting == sv1::InstancePolicy::ORG_GITHUB_OFF) return "";
  if (org && setting == sv1::InstancePolicy::ORG_GITHUB_BOUND) {
    const std::vector<Binding> record = recordBindings(session);
    for (const GitHubRepo& r : remotes_) {
      std::optional<Binding> b = bindingFor(record, r.owner, r.name);
      if (b && b->repo != "*" && (b->fetch || b->push)) repos.push_back(r.String());
    }
    if (repos.empty()) return "";
    text = gotext::Join(repos, ", ");
    if (policy && policy->has_org_github_push_beyond_session() && !policy->org_github_push_beyond_session())
      text += " (fetch only)";
    text += " through the org GitHub App where it is installed; it may ask you first";
  } else {
    struct Group {
      bool fetch, push;
      const char* label;
    };
    std::vector<std::string> groups;
    for (const Group& g : {Group{true, true, "fetch and push"}, Group{true, false, "fetch"}, Group{false, true, "push"}}) {
      std::vector<std::string> members;
      for (const Binding& b : bindings)
        if (b.fetch == g.fetch && b.push == g.push) members.push_back(b.owner + "/" + b.repo);
      if (!members.empty()) groups.push_back(gotext::Join(members, ", ") + " " + g.label);
    }
    for (const Binding& b : bindings)
      if (b.fetch || b.push) repos.push_back(b.owner + "/" + b.repo);
    text = gotext::Join(groups, "; ") + " served for this checkout's remotes";
  }
  const std::string scope = repos.size() == 1 ? repos[0] : "OWNER/REPO";
  return "github: " + text + " (turn off: " + turnOffHint(menu, scope) + ")";
}

std::vector<std::string> Gate::ApproveWithSpec(const WithSpec& spec, bool remember) {
  if (spec.none) {
    RestrictToOwn({});
    return {};
  }
  const std::string& vouched = !sess_.repository.empty() ? sess_.repository : sess_.deny_repository;
  const std::vector<Binding> rememberable = withoutOwn(catalog_, spec.github, vouched);
  bool claudeAgain = false;
  std::vector<Binding> remotes;
  if (spec.all && unrestrict()) {
    claudeAgain = !deniedHere(claudeKey());
    remotes = remoteBindings();
  }
  std::vector<std::string> phrases;
  std::lock_guard<std::mutex> held(mu_);
  if (claudeAgain) {
    approveLocked(kClaudeHostname, Binding{});
    claude_ = true;
    phrases.push_back(claudeKey().What());
  }
  for (const Binding& b : remotes) {
    approveLocked(kGitHubHostname, b);
    bindingWhat(b, phrases);
  }
  for (const std::string& host : spec.hosts) {
    std::optional<Entry> e = catalog_.Lookup(host);
    if (!e || e->seat || e->pushed || e->model) continue;
    std::optional<Approval> entry;
    if (remember) entry = entryFor(host, "", kAllow, kViaWith, false, sess_);
    grantLocked(host, entry, Binding{});
    phrases.push_back("use of " + host);
  }
  for (const Binding& b : spec.github) {
    std::optional<Approval> entry;
    const bool canRemember = std::any_of(rememberable.begin(), rememberable.end(), [&](const Binding& r) {
      return sameScope(r, b) && r.fetch == b.fetch && r.push == b.push;
    });
    if (remember && canRemember) entry = entryFor(kGitHubHostname, b.String(), kAllow, kViaWith, false, sess_);
    grantLocked(kGitHubHostname, entry, b);
    bindingWhat(b, phrases);
  }
  return phrases;
}

bool Gate::unrestrict() {
  std::lock_guard<std::mutex> held(mu_);
  const bool was = restricted_;
  restricted_ = false;
  keep_.clear();
  since_.clear();
  if (was) remotesAuto_ = true;
  return was;
}

void Gate::RestrictToOwn(const std::vector<Binding>& bindings) {
  std::lock_guard<std::mutex> held(mu_);
  restrictLocked(bindings);
}

Status Gate::Approve(const GateKey& key) {
  {
    std::lock_guard<std::mutex> held(mu_);
    cooldown_.erase(key);
    Binding b;
    if (key.hostname == kGitHubHostname) {
      auto [owner, name] = key.repoParts();
      b = repoBinding({owner, name}, key.op == kOpFetch, key.op == kOpPush);
    }
    approveLocked(key.hostname, b);
  }
  if (!cfg_.approvals) return OkStatus();
  Result<int> n = cfg_.approvals->ForgetDenies(
      key.hostname, [&](const Approval& e) { return rememberedCovers(key, false, e); }, sess_);
  if (!n.ok()) return n.error();
  return OkStatus();
}

Status Gate::Withdraw(const std::string& hostname) {
  {
    std::lock_guard<std::mutex> held(mu_);
    approved_.erase(hostname);
    std::erase_if(told_, [&](const GateKey& k) { return k.hostname == hostname; });
  }
  if (!cfg_.approvals) return OkStatus();
  Result<int> n = cfg_.approvals->Forget(
      hostname, [](const Approval& e) { return e.decision == kAllow && !e.session.empty(); }, sess_);
  if (!n.ok()) return n.error();
  return OkStatus();
}

Status Gate::Revoke(const std::string& hostname, const std::string& text) { return RevokeFor(hostname, text, sess_); }

Status Gate::RevokeFor(const std::string& hostname, const std::string& text, const GateSession& session) {
  if (hostname == kGitHubHostname) {
    Result<Binding> b = ParseBinding(text);
    if (!b.ok()) return b.error();
    if (b->Denies()) return Errorf("revoke {}: name a scope to take back, not a deny", gotext::Quote(text));
    const bool keepFetch = gotext::HasSuffix(text, "+push");
    std::lock_guard<std::mutex> held(mu_);
    if (auto list = approved_.find(kGitHubHostname); list != approved_.end()) {
      for (Binding& have : list->second) {
        if (!sameScope(have, *b)) continue;
        have.push = false;
        have.fetch = keepFetch;
      }
      std::erase_if(list->second, [](const Binding& have) { return have.Denies(); });
    }
  } else {
    if (!text.empty()) return Errorf("revoke {}: {} takes no repository", hostname, gotext::Quote(text));
    std::lock_guard<std::mutex> held(mu_);
    approved_.erase(hostname);
  }
  if (!cfg_.approvals) return OkStatus();
  const bool denyStays =
      RevokeDenies(hostname, text, session) || cfg_.approvals->CoveredByBroaderAllow(hostname, text, session);
  Result<RevokeResult> r = cfg_.approvals->RevokeCovered(hostname, text, denyStays, kViaMenu, session);
  if (!r.ok()) return r.error();
  return OkStatus();
}

bool RevokeDenies(const Catalog& catalog, const std::string& hostname, const std::string& text,
                  const GateSession& session) {
  if (AutoApproved(catalog, hostname, text, session)) return true;
  return session.repository.empty() && hostname == kGitHubHostname && namedGrant(text).has_value();
}

bool AutoApproved(const Catalog& catalog, const std::string& hostname, const std::string& text,
                  const GateSession& session) {
  if (hostname == kClaudeHostname || hostname == kZolvaneHostname) return text.empty();
  if (hostname != kGitHubHostname) return false;
  std::optional<Binding> b = namedGrant(text);
  if (!b) return false;
  const GitHubRepo repo{b->owner, b->repo};
  if (Result<GitHubRepo> own = catalog.ParseGitHubRepo(session.repository); own.ok() && own->Equal(repo)) return true;
  for (const std::string& remote : session.remotes) {
    Result<GitHubRepo> r = catalog.ParseGitHubRepo(remote);
    if (r.ok() ? r->Equal(repo) : gotext::EqualFold(remote, repo.String())) return true;
  }
  return false;
}

bool Gate::RevokeDenies(const std::string& hostname, const std::string& text, const GateSession& session) const {
  return forwarding::RevokeDenies(catalog_, hostname, text, session);
}

bool Gate::AutoApproved(const std::string& hostname, const std::string& text, const GateSession& session) const {
  return forwarding::AutoApproved(catalog_, hostname, text, session);
}

// Reports.

bool Gate::Allowed(const GateKey& key) {
  followNone();
  if (deniedHere(key)) return false;
  if (rememberedAllow(key)) return true;
  std::lock_guard<std::mutex> held(mu_);
  return approvedLocked(key);
}

std::vector<Binding> Gate::GitHubScopes(const sv1::Session* session) {
  std::vector<Binding> all;
  if (hasOwn_ && !explicitNone(session, kGitHubHostname)) all.push_back(repoBinding(own_, true, true));
  bool restricted;
  std::vector<Binding> kept;
  {
    std::lock_guard<std::mutex> held(mu_);
    if (auto list = approved_.find(kGitHubHostname); list != approved_.end())
      all.insert(all.end(), list->second.begin(), list->second.end());
    restricted = restricted_;
    kept = keep_;
    kept.insert(kept.end(), since_.begin(), since_.end());
  }
  for (Binding b : recordBindings(session)) {
    if (!b.fetch && !b.push) continue;
    b.written_bound = false;
    all.push_back(b);
  }
  if (cfg_.approvals) {
    for (const Approval& e : cfg_.approvals->For(kGitHubHostname, sess_)) {
      if (e.decision != kAllow || e.via == kViaOrgDialog) continue;
      Result<Binding> b = ParseBinding(e.binding);
      if (!b.ok() || (!b->fetch && !b->push)) continue;
      if (restricted && !isOwnScope(*b) &&
          std::none_of(kept.begin(), kept.end(), [&](const Binding& k) { return sameScope(k, *b); }))
        continue;
      if (!rememberedCovers({kGitHubHostname, gotext::ToLower(b->Scope()), kOpPush}, true, e)) b->push = false;
      all.push_back(*b);
    }
  }
  std::vector<Binding> merged;
  for (const Binding& b : all) {
    auto have = std::find_if(merged.begin(), merged.end(), [&](const Binding& m) { return sameScope(m, b); });
    if (have == merged.end()) {
      merged.push_back(b);
      continue;
    }
    have->fetch = have->fetch || b.fetch;
    have->push = have->push || b.push;
  }
  std::vector<Binding> out;
  for (Binding b : merged) {
    if (named(b)) {
      const std::string repo = gotext::ToLower(b.Scope());
      if (b.fetch && deniedHere({kGitHubHostname, repo, kOpFetch})) b.fetch = false;
      if (b.push && deniedHere({kGitHubHostname, repo, kOpPush})) b.push = false;
    }
    if (b.fetch || b.push) out.push_back(b);
  }
  auto rank = [&](const Binding& b) -> size_t {
    if (isOwnScope(b)) return 0;
    for (size_t i = 0; i < remotes_.size(); ++i)
      if (named(b) && remotes_[i].Equal({b.owner, b.repo})) return i + 1;
    return remotes_.size() + 1;
  };
  std::stable_sort(out.begin(), out.end(), [&](const Binding& a, const Binding& b) {
    const size_t ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return gotext::ToLower(a.Scope()) < gotext::ToLower(b.Scope());
  });
  return out;
}

std::pair<bool, std::vector<std::string>> Gate::InProcess(const std::string& hostname) {
  std::lock_guard<std::mutex> held(mu_);
  auto list = approved_.find(hostname);
  if (list == approved_.end() || list->second.empty()) return {false, {}};
  std::vector<std::string> lines;
  if (hostname == kGitHubHostname)
    for (const Binding& b : list->second) lines.push_back(b.Scope() + " (" + b.Operations() + ")");
  return {true, lines};
}

std::vector<ServedHost> Gate::Served() {
  std::lock_guard<std::mutex> held(mu_);
  std::vector<ServedHost> out;
  for (const Entry& e : catalog_.entries()) {
    auto s = served_.find(e.hostname);
    if (s == served_.end()) continue;
    ServedHost host{e.hostname, {}};
    for (const std::string& repo : s->second)
      if (!repo.empty()) host.Repos.push_back(repo);
    out.push_back(std::move(host));
  }
  return out;
}

std::string Gate::ServedPhrase(const std::vector<ServedHost>& hosts) {
  std::vector<std::string> parts;
  for (const ServedHost& h : hosts)
    parts.push_back(h.Repos.empty() ? h.Hostname : h.Hostname + " (" + gotext::Join(h.Repos, ", ") + ")");
  if (parts.empty()) return "";
  if (parts.size() == 1) return parts[0];
  std::string last = parts.back();
  parts.pop_back();
  return gotext::Join(parts, ", ") + " and " + last;
}

std::vector<std::string> Gate::Remembered(const std::string& hostname) {
  if (!cfg_.approvals) return {};
  return cfg_.approvals->Describe(hostname, sess_);
}

Status Gate::RememberDeny(const std::string& hostname, const std::string& text) {
  if (!cfg_.approvals) return NewError("this machine keeps no remembered approvals (no config directory)");
  ZOLVA_RETURN_IF_ERROR(cfg_.approvals->Deny(hostname, text, kViaMenu, sess_));
  return Withdraw(hostname);
}

std::string Gate::OwnRepo() const { return hasOwn_ ? own_.String() : ""; }

}  // namespace zolva::forwarding
