// --revoke and the backfill of remembered refusals against the fake plane.
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "develop/creds/readings.h"
#include "develop/forwarding/catalog.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/develop/creds/creds_fixture.h"

namespace zolva::develop {
namespace {

using testing::kRepo;
using EC = sv1::EndpointConsent;

// Covers taking credentials back: parseRevoke by itself, then Revoke and Backfill against sessions
// in the Sessions fake. The tests compare the recorded writes with the report lines and, where a
// store is used, with the denies left in it. Many pass withStore = false to editor(), which takes
// the laptop's memory out of play and leaves only the session's record to check. Where a deny is
// remembered for a repository, the order is the session's record, then the owner's other sessions,
// then the laptop, and a failure on the way stops the later steps.
class RevokeTest : public testing::CredsFixture {};

// Asked of the catalog, the same place the fixture takes the endpoint from, so a changed hostname
// needs no edit here.
std::string registryHost() { return forwarding::Catalog::Default().RegistryHostname(); }

TEST(ParseRevoke, RefusesWhatNamesNoRevocableCredential) {
  // A bare "github" is refused because a revocation needs a scope. The entry is trimmed before it
  // is quoted, so two spaces are reported just like the empty string.
  for (const char* entry : {"github", "all", "none", "", "  ", "gcpx", "oci/x"}) {
    Result<revokeEntry> r = parseRevoke(entry);
    ASSERT_FALSE(r.ok()) << entry;
    EXPECT_EQ(r.error().Message(), "--revoke " + gotext::Quote(gotext::TrimSpace(entry)) + ": want claude, " +
                                       registryHost() + ", zolvane, or github:OWNER/REPO[+push]");
  }
  // A leading minus is refused with its own message, as revoking already takes the scope away.
  Result<revokeEntry> deny = parseRevoke("github:-acme/x");
  ASSERT_FALSE(deny.ok());
  EXPECT_EQ(deny.error().Message(), "--revoke github:-acme/x: name a scope to take back");
  Result<revokeEntry> bad = parseRevoke("github:acme");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("--revoke github:acme: ", 0), 0u);

  // Surrounding spaces are ignored, and oci is a short form that resolves to the registry's
  // hostname.
  Result<revokeEntry> oci = parseRevoke(" oci ");
  ASSERT_TRUE(oci.ok());
  EXPECT_EQ(oci->hostname, registryHost());
  Result<revokeEntry> push = parseRevoke("github:Acme/Lib+push");
  ASSERT_TRUE(push.ok());
  EXPECT_EQ(push->hostname, "github");
  // The binding keeps its letter case and its +push suffix; pushOnly() tells the two kinds of
  // revocation apart.
  EXPECT_EQ(push->binding, "Acme/Lib+push");
  EXPECT_TRUE(push->pushOnly());
}

TEST_F(RevokeTest, PushOfAnotherRepositoryUnderTheLaptopKeepsItsFetch) {
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/lib", true, true)});
  CredsResult r = editor({}, false).Revoke(ctx_, s, "github:acme/lib+push", sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  // One line only: without a store there is nothing to say about the laptop's memory.
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "acme/s1: github:acme/lib+push revoked on the session");
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].upsert_bindings_size(), 1);
  ASSERT_EQ(writes[0].carried_bindings_size(), 1);
  // The request holds the binding in two fields, and both have to carry the same result: fetch
  // kept, push gone.
  for (const auto& b : {writes[0].upsert_bindings(0), writes[0].carried_bindings(0)}) {
    EXPECT_EQ(b.scope(), "acme/lib");
    EXPECT_TRUE(b.fetch());
    EXPECT_FALSE(b.push());
  }
  EXPECT_EQ(writes[0].via(), sv1::ConsentChange::CONSENT_CLI);
}

TEST_F(RevokeTest, UnderABoundOrgSourceThePushTakeBackRemovesTheScope) {
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/lib", true, true)}, EC::ORG);
  // The fake marks what it writes; this binding came from the organization.
  CredsResult r = editor({}, false).Revoke(ctx_, s, "github:acme/lib+push", sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 1u);
  // The same binding and entry keep the fetch when the source is the laptop. Under ORG the scope
  // is removed outright, and no narrowed binding is written in its place.
  ASSERT_EQ(writes[0].remove_scopes_size(), 1);
  EXPECT_EQ(writes[0].remove_scopes(0), "acme/lib");
  EXPECT_EQ(writes[0].upsert_bindings_size(), 0);
}

TEST_F(RevokeTest, AWholeScopeGrantedThroughTheOwnersWildcardIsDeniedExplicitly) {
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/*", true, false), binding("acme/lib", true, false)});
  CredsResult r = editor({}, false).Revoke(ctx_, s, "github:acme/lib", sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].upsert_bindings_size(), 1);
  EXPECT_EQ(writes[0].upsert_bindings(0).scope(), "acme/lib");
  EXPECT_FALSE(writes[0].upsert_bindings(0).fetch());
  EXPECT_EQ(writes[0].remove_scopes_size(), 0);
}

TEST_F(RevokeTest, OwnPushOnARunningUnroutedSessionDeniesTheScopeWhole) {
  sv1::Session running = onRepo("s1", kRepo);
  // onRepo marks the session as routed through the endpoint. The flag is cleared on the copy,
  // which is then stored again so that the fake and the argument agree.
  running.clear_github_routed();
  fake_.Put(running);
  CredsResult r = editor({}, false).Revoke(ctx_, running, "github:acme/app+push", sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0],
            "acme/s1: github:acme/app+push revoked on the session, which denies acme/app whole (fetch too): its "
            "guest's git reaches github.com directly while it runs, so the record cannot keep the fetch alone; --with "
            "github:acme/app takes it back, and a --revoke github:acme/app+push once the session has parked keeps the "
            "fetch");
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 1u);
  // Fetch is off as well, although only +push was named: while the guest reaches github.com
  // directly, the record cannot hold back the push alone.
  EXPECT_FALSE(writes[0].upsert_bindings(0).fetch());
  EXPECT_FALSE(writes[0].upsert_bindings(0).push());

  sv1::Session parked = onRepo("s2", kRepo);
  fake_.SetPhase(parked.name(), sv1::PARKED);
  // The phase is set in the fake and on the copy, because Revoke is handed the copy and the two
  // should not disagree.
  parked.set_phase(sv1::PARKED);
  CredsResult p = editor({}, false).Revoke(ctx_, parked, "github:acme/app+push", sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(p.err) << p.err.Message();
  EXPECT_EQ(p.lines[0], "acme/s2: github:acme/app+push revoked on the session");
  ASSERT_EQ(writesTo("s2").size(), 1u);
  EXPECT_TRUE(writesTo("s2")[0].upsert_bindings(0).fetch());
}

TEST_F(RevokeTest, APlaneThatCannotHoldOwnRestrictionsGivesTheUnheldLine) {
  // Makes the fake turn down a restriction of a session's own repository, here acme/app. Revoke
  // reports that as a line and not as an error, and still goes on to remember the deny.
  fake_.RefuseOwnRepositoryRestriction(true);
  sv1::Session s = onRepo("s1", kRepo);
  CredsResult r = editor(testing::CredsFixture::inCheckout("s1"))
                      .Revoke(ctx_, s, "github:acme/app", sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_TRUE(r.session);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0],
            "acme/s1: this plane cannot hold github:acme/app on the session's record, as it predates restricting a "
            "session's own repository; this laptop's deny governs it while attached, and a plane that still keeps a "
            "laptop approvals snapshot may serve it unattended until the plane is upgraded");
  EXPECT_EQ(r.lines.back(),
            "this laptop: remembered deny github:acme/app (a later --with github:acme/app takes it back)");
  bool remembered = false;
  // Looks in the store itself, not just at the line. Entries hold the scope without its github:
  // prefix.
  for (const auto& e : store_->Entries()) remembered = remembered || (e.decision == "deny" && e.binding == "acme/app");
  EXPECT_TRUE(remembered);
}

TEST_F(RevokeTest, APlaneThatKeepsGrantingGetsThreeWritesAndAnError) {
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/lib", true, false)});
  // Puts the grant back whenever the github record has become empty, so each removal is undone at
  // once. Unlike a hook that fires a single time, this one never lets the record settle, and the
  // limit on writes has to end the loop.
  fake_.AfterConsent([&](sv1::Session& stored) {
    for (auto& c : *stored.mutable_endpoint_consent())
      if (c.hostname() == "github" && c.bindings_size() == 0) *c.add_bindings() = binding("acme/lib", true, false);
  });
  CredsResult r = editor({}, false).Revoke(ctx_, s, "github:acme/lib", sv1::ConsentChange::CONSENT_CLI);
  ASSERT_TRUE(r.err);
  // Giving up returns neither a session nor lines, so the failure cannot be mistaken for a
  // revocation that took hold.
  EXPECT_FALSE(r.session);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(Is(r.err, errKeepGranting()));
  EXPECT_EQ(r.err.Message(),
            "acme/s1: github:acme/lib is still granted on the session after 3 writes; other writes "
            "keep granting it");
  // Three rounds of remove and grant again, then the error; a fourth write is not sent.
  EXPECT_EQ(consentWrites().size(), 3u);
}

TEST_F(RevokeTest, NothingOnTheRecordWritesNothing) {
  // claude is present on the record but its source is NONE, which counts as nothing to revoke. The
  // result is a line and a success, not an error.
  sv1::Session s = claudeOff(onRepo("s1", kRepo), 1);
  CredsResult r = editor({}, false).Revoke(ctx_, s, "claude", sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.lines,
            std::vector<std::string>{"acme/s1: claude is not on the session's record; nothing to write there"});
  EXPECT_TRUE(consentWrites().empty());
}

TEST_F(RevokeTest, ARefusalForTheRepositoryReachesTheSiblingsFirst) {
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/tools", true, false)});
  onRepo("s2", kRepo, {binding("acme/tools", true, false)});
  sv1::Session gone = onRepo("s3", kRepo, {binding("acme/tools", true, false)});
  // A session whose deletion has been requested is passed over, even though it has the same
  // repository and grant as s2.
  fake_.SetDeleteRequested(gone.name());
  forwarding::GateSession g = testing::CredsFixture::inCheckout("s1");
  g.remotes = {"https://github.com/acme/tools"};  // served by itself, so its refusal is remembered
  CredsResult r = editor(g).Revoke(ctx_, s, "github:acme/tools", sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  // The order matters: the laptop's line comes last because the deny is remembered only once the
  // siblings have it.
  const std::vector<std::string> want = {
      "acme/s1: github:acme/tools revoked on the session",
      "acme/s2: github:acme/tools denied on the session too, as this laptop denies it for every session on "
      "https://github.com/acme/app",
      "this laptop: remembered deny github:acme/tools (a later --with github:acme/tools takes it back)",
  };
  EXPECT_EQ(r.lines, want);
  ASSERT_EQ(writesTo("s2").size(), 1u);
  EXPECT_EQ(writesTo("s2")[0].upsert_bindings(0).scope(), "acme/tools");
  EXPECT_FALSE(writesTo("s2")[0].upsert_bindings(0).fetch());
  EXPECT_TRUE(writesTo("s3").empty());
  // A remembered refusal makes the session's own write an explicit deny.
  EXPECT_TRUE(recordDenies(*r.session, "acme/tools"));
}

TEST_F(RevokeTest, ASiblingThatCannotBeDeniedKeepsTheLaptopFromRemembering) {
  // The session's own record already denies it, so the first write is the sibling's.
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/tools", false, false)});
  onRepo("s2", kRepo, {binding("acme/tools", true, false)});
  forwarding::GateSession g = testing::CredsFixture::inCheckout("s1");
  g.remotes = {"https://github.com/acme/tools"};
  // s1 is already denied and needs no write, so this failure meets the write for s2.
  fake_.FailWith("SetEndpointConsent", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  CredsResult r = editor(g).Revoke(ctx_, s, "github:acme/tools", sv1::ConsentChange::CONSENT_CLI);
  ASSERT_TRUE(r.err);
  const auto* half = r.err.As<IncompleteChange>();
  ASSERT_NE(half, nullptr) << r.err.Message();
  // The command names s1, the session the user was working on; running it again retries the
  // siblings and then the laptop.
  EXPECT_EQ(half->Finish(), "zolva develop creds s1 --revoke github:acme/tools");
  EXPECT_EQ(r.err.Message().rfind("this laptop has not remembered the deny of github:acme/tools, as the owner's "
                                  "other sessions on https://github.com/acme/app could not all be denied it first: ",
                                  0),
            0u)
      << r.err.Message();
  ASSERT_EQ(r.lines.size(), 2u);
  // The failed sibling has a line of its own with a command for s2, so it can also be put right
  // separately.
  EXPECT_EQ(r.lines[1].rfind("acme/s2: the deny of github:acme/tools did not reach the session's record (", 0), 0u)
      << r.lines[1];
  EXPECT_TRUE(gotext::HasSuffix(r.lines[1], "; to finish: zolva develop creds s2 --revoke github:acme/tools"));
  // Remembering the deny now would claim that it holds for the repository's sessions while s2
  // still grants the scope.
  for (const auto& e : store_->Entries()) EXPECT_NE(e.decision, "deny") << e.binding;
}

TEST_F(RevokeTest, BackfillWritesOneDenyPerCandidatePlainBeforePush) {
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/lib", true, true), binding("other/x", true, true)});
  Creds& c = editor(testing::CredsFixture::inCheckout("s1"));
  // This deny leads to no write: nothing on the session's record grants acme/other.
  ASSERT_TRUE(store_->Deny("github", "acme/other+push", "menu", c.Session).ok());
  // The wildcard itself is not copied to the record. It is applied to the scopes the session has,
  // which yields acme/lib. acme/app falls under both this deny and the next one but is written
  // once.
  ASSERT_TRUE(store_->Deny("github", "acme/*", "menu", c.Session).ok());
  ASSERT_TRUE(store_->Deny("github", "acme/app", "menu", c.Session).ok());
  ASSERT_TRUE(store_->Deny("github", "other/x+push", "menu", c.Session).ok());
  CredsResult r = c.Backfill(ctx_, s, sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  // Whole denies come first and the push deny last, although the store was given a push deny
  // first. acme/app is included without a binding on the record, as it is the session's own
  // repository.
  const std::vector<std::string> want = {
      "acme/s1: github:acme/app denied on the session, as this laptop remembers a deny of it",
      "acme/s1: github:acme/lib denied on the session, as this laptop remembers a deny of it",
      "acme/s1: github:other/x+push denied on the session, as this laptop remembers a deny of it",
  };
  EXPECT_EQ(r.lines, want);
  auto writes = consentWrites();
  // One request for each deny, so a failure part way leaves the earlier ones in place.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].upsert_bindings(0).scope(), "acme/app");
  EXPECT_EQ(writes[1].upsert_bindings(0).scope(), "acme/lib");
  EXPECT_FALSE(writes[1].upsert_bindings(0).fetch());
  // other/x keeps its fetch: the push deny takes the push alone.
  EXPECT_EQ(writes[2].upsert_bindings(0).scope(), "other/x");
  EXPECT_TRUE(writes[2].upsert_bindings(0).fetch());
  EXPECT_FALSE(writes[2].upsert_bindings(0).push());
}

TEST_F(RevokeTest, BackfillLeavesSessionsActingAsTheirOwnerAndOffGitHubAlone) {
  sv1::Session owner = onRepo("s1", kRepo, {binding("acme/lib", true, false)});
  owner.set_github_identity(sv1::Session::GITHUB_IDENTITY_OWNER);
  fake_.Put(owner);
  sv1::Session gitlab = onRepo("s2", "https://gitlab.com/acme/app");
  Creds& c = editor(testing::CredsFixture::inCheckout("s1"));
  ASSERT_TRUE(store_->Deny("github", "acme/*", "menu", c.Session).ok());
  for (const sv1::Session& s : {owner, gitlab}) {
    CredsResult r = c.Backfill(ctx_, s, sv1::ConsentChange::CONSENT_CLI);
    EXPECT_FALSE(r.err);
    EXPECT_TRUE(r.lines.empty());
    // Leaving a session alone is a success that hands the session back, so callers need no special
    // case for it.
    ASSERT_TRUE(r.session);
    EXPECT_EQ(r.session->name(), s.name());
  }
  EXPECT_TRUE(consentWrites().empty());
}

TEST_F(RevokeTest, AFailedBackfillWriteNamesTheCommandThatFinishesIt) {
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/lib", true, false)});
  Creds& c = editor(testing::CredsFixture::inCheckout("s1"));
  ASSERT_TRUE(store_->Deny("github", "acme/lib", "menu", c.Session).ok());
  fake_.FailWith("SetEndpointConsent", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  CredsResult r = c.Backfill(ctx_, s, sv1::ConsentChange::CONSENT_CLI);
  ASSERT_TRUE(r.err);
  ASSERT_NE(r.err.As<IncompleteChange>(), nullptr);
  // The command offered is a revoke of the scope that failed, not another backfill, so it can be
  // run without relying on what this laptop remembers.
  EXPECT_TRUE(gotext::HasSuffix(r.err.Message(), "; to finish: zolva develop creds s1 --revoke github:acme/lib"))
      << r.err.Message();
}

}  // namespace
}  // namespace zolva::develop
