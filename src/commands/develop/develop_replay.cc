// Consent replay: a new session starts with the GitHub repositories this
// laptop remembers allowing on the same group and repository, and every
// session carries the ones it remembers denying.
#include "base/gotext.h"
#include "commands/develop/develop.h"
#include "develop/forwarding/consent.h"

namespace zolva::commands::develop {
namespace {

namespace fw = forwarding;

const fw::Catalog& catalog() { return fw::Catalog::Default(); }

bool sameScope(const fw::Binding& a, const fw::Binding& b) { return gotext::ToLower(a.Scope()) == gotext::ToLower(b.Scope()); }

// `a` covers `b`: the same scope, at least its fetch and its push.
bool coversBinding(const fw::Binding& a, const fw::Binding& b) {
  return sameScope(a, b) && (a.fetch || !b.fetch) && (a.push || !b.push);
}

std::string spelling(const fw::Binding& b) {
  if (b.owner == "*") return "*";
  if (b.push) return b.Scope() + "+push";
  if (b.fetch) return b.Scope();
  return "-" + b.Scope();
}

}  // namespace

std::vector<fw::Binding> developImpl::replayBindings(const std::string& repository,
                                                     const std::vector<fw::GitHubRepo>& remoteRepos) {
  if (with.none || !catalog().ParseGitHubRepo(repository).ok()) return {};
  fw::Approvals* store = approvalStore().get();
  if (!store) return {};
  std::vector<fw::Binding> out;
  for (const fw::Binding& b : store->Replay(instanceID(), repository, false)) {
    bool named = std::any_of(with.github.begin(), with.github.end(),
                             [&](const fw::Binding& w) { return coversBinding(w, b); });
    if (named) continue;
    bool remote = b.owner != "*" && b.repo != "*" &&
                  std::any_of(remoteRepos.begin(), remoteRepos.end(), [&](const fw::GitHubRepo& r) {
                    return r.Equal(fw::GitHubRepo{b.owner, b.repo});
                  });
    if (remote) continue;
    out.push_back(b);
  }
  return out;
}

std::vector<fw::Binding> developImpl::dialogReplay(const Context& ctx, const sv1::Session& session) {
  if (with.none || !approvalStore()) return {};
  if (fw::Consented(catalog(), session, fw::kGitHubHostname).first != dv::kSourceOrg) return {};
  std::string repository = fw::SessionRepository(session);
  std::vector<fw::Binding> plain = approvals->Replay(instanceID(), repository, false);
  std::vector<fw::Binding> out;
  for (const fw::Binding& b : approvals->Replay(instanceID(), repository, true)) {
    bool known = std::any_of(plain.begin(), plain.end(), [&](const fw::Binding& p) { return sameScope(p, b); });
    if (!known) out.push_back(b);
  }
  if (out.empty()) return {};
  auto policy = sessions->Policy(ctx);
  if (!policy.ok() || !policy->orgGitHubBound()) return {};
  return out;
}

dv::Boxed<sv1::Session> developImpl::replay(const Context& ctx, const sv1::Session& session,
                                            const std::vector<fw::Binding>& given) {
  if (dv::RecordOf(session).githubOwner) return dv::BoxOf(session);
  std::vector<fw::Binding> all = given;
  for (auto& b : dialogReplay(ctx, session)) all.push_back(std::move(b));
  if (all.empty()) return dv::BoxOf(session);
  std::vector<fw::Binding> carried = fw::ReadableBindings(session, fw::kGitHubHostname);
  std::vector<fw::Binding> missing;
  for (const auto& b : all) {
    bool held = std::any_of(carried.begin(), carried.end(), [&](const fw::Binding& c) { return coversBinding(c, b); });
    if (!held) missing.push_back(b);
  }
  dv::Boxed<sv1::Session> current = dv::BoxOf(session);
  if (!missing.empty()) {
    auto written =
        sessions->UpsertBindings(ctx, dv::RecordOf(session).name, fw::kGitHubHostname, missing, dv::kViaReplay);
    if (!written.ok()) {
      Warnf("github: this laptop's remembered allows were not written onto the session: {}\n",
            clean(written.error().Message()));
      return current;
    }
    current = *written;
  }
  std::vector<std::string> spelled;
  for (const auto& b : all) spelled.push_back(clean(spelling(b)));
  Infof("{}github: remembered on this laptop, routed to the session: {}\n", gutter(), gotext::Join(spelled, ", "));
  return current;
}

dv::Boxed<sv1::Session> developImpl::backfillDenies(const Context& ctx, const sv1::Session& session) {
  dv::Creds editor = creds(ctx, session);
  dv::CredsResult result = editor.Backfill(ctx, session, dv::kViaConsentCLI);
  for (const std::string& line : result.lines) Infof("{}\n", clean(line));
  if (result.err) Warnf("{}\n", clean(result.err.Message()));
  return dv::BoxOf(result.session ? *std::as_const(result.session) : session);
}

}  // namespace zolva::commands::develop
