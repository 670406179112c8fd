// The gate's approvals of an attach, restricted mode, revocation and
// reports.
#include <gtest/gtest.h>

#include "develop/forwarding/gate.h"
#include "gate_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers

// The returned pointer belongs to `s` and is valid only while that session lives. Callers add
// bindings through it or leave the record without any.
sv1::EndpointConsent* githubRecord(sv1::Session& s, sv1::EndpointConsent::Source source, int64_t revision) {
  sv1::EndpointConsent* c = s.add_endpoint_consent();
  c->set_hostname(kGitHubHostname);
  c->set_source(source);
  c->set_revision(revision);
  return c;
}

// With both flags false the binding stands for a deny of the scope, which the "deny" row of the
// own-repository test relies on.
void addBinding(sv1::EndpointConsent* c, const std::string& scope, bool fetch, bool push) {
  sv1::Binding* b = c->add_bindings();
  b->set_scope(scope);
  b->set_fetch(fetch);
  b->set_push(push);
}

class GateApprovalsTest : public ::testing::Test {
 protected:
  // Every call opens a new store on the same file in dir_, so answers remembered through one gate
  // are seen by the next. Tests use this to act out a second run.
  std::shared_ptr<Gate> make(std::vector<std::string> remotes = {}, bool withStore = true) {
    store_ = std::make_unique<Approvals>(dir_.path() + "/approvals.json", nullptr,
                                         [this] { return clock_->NowNanos(); });
    GateConfig cfg;
    cfg.session = session_;
    // Only the config's copy gets the remotes; session_ keeps its empty list for the calls that
    // take a session directly.
    cfg.session.remotes = std::move(remotes);
    // The store is created either way and merely withheld from the gate, so without it approvals
    // can live only in the process.
    cfg.approvals = withStore ? store_.get() : nullptr;
    cfg.clock = clock_;
    return NewGate(cfg);
  }
  static bool allowed(Gate& g, const GateKey& key) { return g.Allowed(key); }

  ScratchDir dir_;
  // Gate and store read the same clock, so their times agree and move only when a test advances
  // it.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<Approvals> store_;
  GateSession session_{"g1", "S1", kSessionName, "https://github.com/acme/web", "", {}};
  const std::string registry_ = Catalog::Default().RegistryHostname();
};

// Of the three hosts named, only the registry is reported as a grant; claude and gcp get no grant
// in the process, with or without a store.
TEST_F(GateApprovalsTest, WithSpecGrantsForwardedHostsOnly) {
  WithSpec spec;
  spec.hosts = {kClaudeHostname, kGCPHostname, registry_};
  // Remembered as the develop commands store it first: the grant is left to
  // the stored entry. Without a store it is made in process.
  for (bool withStore : {true, false}) {
    auto g = make({}, withStore);
    if (withStore) { ASSERT_TRUE(RememberWith(Catalog::Default(), store_.get(), spec, session_).ok()); }
    EXPECT_EQ(g->ApproveWithSpec(spec, true), std::vector<std::string>{"use of " + registry_});
    EXPECT_TRUE(allowed(*g, useKey(registry_))) << withStore;
    EXPECT_FALSE(g->InProcess(kClaudeHostname).first) << withStore;
    EXPECT_FALSE(g->InProcess(kGCPHostname).first) << withStore;
    // The registry is allowed in both rounds, but from different places: from the stored entry
    // when there is a store, from the process when there is none.
    EXPECT_EQ(g->InProcess(registry_).first, !withStore);
  }
}

// The steps share one gate and depend on their order: claude is approved, `none` takes that away
// and blocks the automatic approvals, then `all` opens everything again.
TEST_F(GateApprovalsTest, WithNoneRestrictsAndAllLiftsItAgain) {
  auto g = make({"acme/lib"});
  EXPECT_TRUE(g->AutoApproveClaude());
  EXPECT_FALSE(g->AutoApproveClaude()) << "true only the first time";
  WithSpec none;
  none.none = true;
  EXPECT_TRUE(g->ApproveWithSpec(none, false).empty());
  EXPECT_FALSE(allowed(*g, useKey(kClaudeHostname)));
  EXPECT_FALSE(g->AutoApproveClaude()) << "nothing in restricted mode";
  EXPECT_TRUE(g->AutoApproveRemotes(nullptr).empty());

  WithSpec all;
  all.all = true;
  // The expected order is hosts first, then fetch and push for each remote of the checkout.
  EXPECT_EQ(g->ApproveWithSpec(all, false),
            (std::vector<std::string>{"use of claude", "fetch of acme/lib", "push to acme/lib"}));
  EXPECT_TRUE(allowed(*g, useKey(kClaudeHostname)));
  EXPECT_TRUE(allowed(*g, githubKey("acme/lib", kOpPush)));
  // The remote was already granted by `all`, and the automatic pass reports nothing further for
  // it.
  EXPECT_TRUE(g->AutoApproveRemotes(nullptr).empty());
}

TEST_F(GateApprovalsTest, RevokeTakesBackPushOrTheWholeScope) {
  auto g = make({}, false);
  WithSpec spec;
  // "+push" brings fetch along: "o/r+push" allows both, which is why fetch can remain once push is
  // revoked.
  spec.github = {*ParseBinding("o/r+push"), *ParseBinding("o/s+push")};
  g->ApproveWithSpec(spec, false);
  // The suffix narrows the revoke to push and leaves "o/r (fetch)". The plain "o/s" further down
  // takes back the whole scope, fetch included.
  ASSERT_TRUE(g->RevokeFor(kGitHubHostname, "o/r+push", session_).ok());
  EXPECT_TRUE(allowed(*g, githubKey("o/r", kOpFetch)));
  EXPECT_FALSE(allowed(*g, githubKey("o/r", kOpPush)));
  ASSERT_TRUE(g->Revoke(kGitHubHostname, "o/s").ok());
  EXPECT_FALSE(allowed(*g, githubKey("o/s", kOpFetch)));
  EXPECT_EQ(g->InProcess(kGitHubHostname).second, std::vector<std::string>{"o/r (fetch)"});

  struct Case {
    std::string host, text, error;
  } cases[] = {
      {kGitHubHostname, "-o/r", "revoke \"-o/r\": name a scope to take back, not a deny"},
      {kClaudeHostname, "o/r", "revoke claude: \"o/r\" takes no repository"},
  };
  // Claude is approved first so that the refused revoke in the second case has something it could
  // wrongly remove.
  g->AutoApproveClaude();
  for (const Case& c : cases) {
    Status s = g->RevokeFor(c.host, c.text, session_);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error().Message(), c.error);
  }
  EXPECT_TRUE(allowed(*g, useKey(kClaudeHostname))) << "a refused revoke changes nothing";
}

TEST_F(GateApprovalsTest, RevokingWhatTheAttachApprovesByItselfLeavesADeny) {
  auto g = make();
  g->AutoApproveClaude();
  // Claude takes no repository, so the empty text means the host as a whole.
  ASSERT_TRUE(g->RevokeFor(kClaudeHostname, "", session_).ok());
  EXPECT_FALSE(allowed(*g, useKey(kClaudeHostname)));
  // The new gate knows nothing of the first one's memory, so what it refuses can come only from
  // the approvals file.
  auto fresh = make();
  EXPECT_FALSE(fresh->AutoApproveClaude()) << "the remembered deny holds for the next run";

  GateSession repoless = session_;
  repoless.repository = "";
  struct Case {
    std::string text;
    bool denies;
  } cases[] = {{"o/r", true}, {"o/*", false}, {"*", false}};
  for (const Case& c : cases) EXPECT_EQ(g->RevokeDenies(kGitHubHostname, c.text, repoless), c.denies) << c.text;
}

// The record's binding decides what the automatic approval covers: fetch alone gives fetch alone,
// and a binding with neither operation approves nothing.
TEST_F(GateApprovalsTest, OwnRepositoryFollowsTheRecordsBindingOfIt) {
  struct Case {
    const char* name;
    bool fetch, push;
    bool approved;
    std::string banner;
  } cases[] = {
      {"fetch only", true, false, true, "github: acme/web fetch served from this laptop's GitHub login (turn off: "
                                        "zolva develop creds S1 --revoke github:acme/web)"},
      {"deny", false, false, false, ""},
      {"both", true, true, true, "github: acme/web fetch and push served from this laptop's GitHub login (turn off: "
                                 "~. \u2192 Credentials)"},
  };
  for (const Case& c : cases) {
    auto g = make();
    sv1::Session s;
    addBinding(githubRecord(s, sv1::EndpointConsent::LAPTOP, 2), "acme/web", c.fetch, c.push);
    EXPECT_EQ(g->AutoApproveOwn(&s), c.approved) << c.name;
    EXPECT_EQ(allowed(*g, githubKey("acme/web", kOpPush)), c.push) << c.name;
    EXPECT_EQ(allowed(*g, githubKey("acme/web", kOpFetch)), c.fetch) << c.name;
    if (c.approved) {
      // The argument picks the hint on how to turn it off: false names the `zolva develop creds`
      // command, true the "~." menu. The operations come from the gate's state; the table just
      // happens to pair push with the menu hint.
      EXPECT_EQ(g->OwnBanner(c.push), c.banner) << c.name;
    }
  }
}

TEST_F(GateApprovalsTest, OwnRepositoryIsNotApprovedForOrgOrAnExplicitNone) {
  // Neither record has a binding, so source and revision alone must be enough to hold back the
  // approval.
  for (auto [source, revision] : {std::pair{sv1::EndpointConsent::ORG, 0}, std::pair{sv1::EndpointConsent::NONE, 1}}) {
    auto g = make();
    sv1::Session s;
    githubRecord(s, source, revision);
    EXPECT_FALSE(g->AutoApproveOwn(&s));
  }
  auto g = make();
  // make() has to run first, because it creates store_. The deny covers push only, so the own
  // repository is still approved without a session record, but for fetch alone.
  ASSERT_TRUE(store_->Deny(kGitHubHostname, "acme/web+push", kViaMenu, session_).ok());
  EXPECT_TRUE(g->AutoApproveOwn(nullptr));
  // The first 24 characters end in the "s" of "served", which tells "fetch served" from "fetch and
  // push served" even though the argument is true.
  EXPECT_EQ(g->OwnBanner(true).substr(0, 24), "github: acme/web fetch s");
}

TEST_F(GateApprovalsTest, RemotesBannerGroupsByOperations) {
  auto g = make({"a/x", "a/y"});
  // Repositories with the same operations share a group; here they differ, so the banner has two
  // groups parted by a semicolon.
  std::vector<Binding> bindings = {*ParseBinding("a/x+push"), *ParseBinding("a/y")};
  EXPECT_EQ(g->RemotesBanner(nullptr, nullptr, bindings, false),
            "github: a/x fetch and push; a/y fetch served for this checkout's remotes (turn off: zolva develop creds "
            "S1 --revoke github:OWNER/REPO)");

  sv1::Session s;
  // The org's record binds only a/y for fetch, and the policy allows no push beyond the session,
  // so a/x drops out of the banner although `bindings` still lists it.
  addBinding(githubRecord(s, sv1::EndpointConsent::ORG, 1), "a/y", true, false);
  sv1::InstancePolicy policy;
  policy.set_org_github(sv1::InstancePolicy::ORG_GITHUB_BOUND);
  policy.set_org_github_push_beyond_session(false);
  EXPECT_EQ(g->RemotesBanner(&s, &policy, bindings, true),
            "github: a/y (fetch only) through the org GitHub App where it is installed; it may ask you first (turn "
            "off: ~. \u2192 Credentials)");
  // With the org's GitHub turned off nothing would serve these remotes, so the banner is empty
  // even with the record in place.
  policy.set_org_github(sv1::InstancePolicy::ORG_GITHUB_OFF);
  EXPECT_EQ(g->RemotesBanner(&s, &policy, bindings, true), "");
}

// Commas separate the hosts except before the last, which gets "and"; repositories stay in
// brackets after their host. An empty list gives an empty phrase.
TEST_F(GateApprovalsTest, ServedPhraseJoinsHostsAndRepositories) {
  struct Case {
    std::vector<ServedHost> hosts;
    std::string phrase;
  } cases[] = {
      {{}, ""},
      {{{"claude", {}}}, "claude"},
      {{{"github", {"acme/api", "acme/web"}}, {"claude", {}}, {"gcp", {}}}, "github (acme/api, acme/web), claude and gcp"},
  };
  for (const Case& c : cases) EXPECT_EQ(Gate::ServedPhrase(c.hosts), c.phrase);
}

TEST_F(GateApprovalsTest, GitHubScopesListOwnThenRemotesThenTheRest) {
  auto g = make({"acme/lib"});
  WithSpec spec;
  // Given out of order on purpose for the sorting to show. In plain byte order "Zed/one" would
  // come before "beta/two", so the expected list also proves that case is ignored.
  spec.github = {*ParseBinding("Zed/one"), *ParseBinding("acme/lib"), *ParseBinding("beta/two")};
  g->ApproveWithSpec(spec, false);
  std::vector<std::string> scopes;
  for (const Binding& b : g->GitHubScopes(nullptr)) scopes.push_back(b.String());
  // The session's own acme/web comes first, with push, though the spec never named it.
  EXPECT_EQ(scopes, (std::vector<std::string>{"acme/web+push", "acme/lib", "beta/two", "Zed/one"}));
}

}  // namespace
}  // namespace zolva::forwarding
