// --with on an existing session: what reaches the plane, in which order
// against this laptop's memory, and what the owner's other sessions get.
#include <gtest/gtest.h>

#include <fstream>

#include "base/gotext.h"
#include "develop/creds/readings.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/develop/creds/creds_fixture.h"

namespace zolva::develop {
namespace {

using testing::kRepo;
using EC = sv1::EndpointConsent;

// Each test puts sessions into the Sessions fake, calls Allow with a list of entries, and holds
// the report lines, the recorded consent writes and the returned session or error to what that
// input should give. A blank gate session passed to editor() stands for a command with no
// checkout, while inCheckout() names kRepo as the checkout's repository, which decides whether the
// laptop remembers a choice for the repository or for one session. The stored sessions have to
// exist before Allow runs, and attachGate() has to follow editor(), because it copies the session
// and approvals that editor() has just set.
class AllowTest : public testing::CredsFixture {};

TEST_F(AllowTest, AllOffGitHubDropsTheHostWideScopeAndWritesTheRest) {
  // The github record already has the laptop as its source, while claude is at NONE. Once github:*
  // has been dropped, switching claude on is the single write left for "all".
  sv1::Session s = claudeOff(onRepo("s1", "https://gitlab.com/acme/app"), 2);
  CredsResult r = editor({}).Allow(ctx_, s, {"all"}, sv1::ConsentChange::WITH);
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_TRUE(r.session);
  // A lower bound, as a store is set and lines about the laptop's memory may follow the two that
  // are pinned here.
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], "--with all: github:* does not apply to a session not on a github.com repository");
  EXPECT_EQ(r.lines[1], "s1: --with all written on the session");
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].hostname(), "claude");
  EXPECT_EQ(writes[0].source(), EC::LAPTOP);
  EXPECT_EQ(writes[0].via(), sv1::ConsentChange::WITH);
}

TEST_F(AllowTest, AnUnservedDefaultSourceStaysOffUnderAllButFailsWhenNamed) {
  sv1::Session s = claudeOff(onRepo("s1", kRepo), 2);
  fake_.RefuseSource("claude", EC::LAPTOP);

  // Under "all" a refused source becomes a report line and the edit still succeeds, so one
  // endpoint the deployment lacks does not block the others.
  CredsResult all = editor({}).Allow(ctx_, s, {"all"}, sv1::ConsentChange::WITH);
  ASSERT_FALSE(all.err) << all.err.Message();
  ASSERT_TRUE(all.session);
  EXPECT_NE(std::find(all.lines.begin(), all.lines.end(),
                      "--with all: claude stays off; this deployment does not serve its default source"),
            all.lines.end());

  // The same refusal is an error once claude is asked for by name, since nothing else was
  // requested that could count as success.
  CredsResult named = editor({}).Allow(ctx_, s, {"claude"}, sv1::ConsentChange::WITH);
  EXPECT_FALSE(named.session);
  ASSERT_TRUE(named.err);
  // rfind with position 0 is a prefix test; what follows the colon is left open.
  EXPECT_EQ(named.err.Message().rfind("setting claude consent on instances/g1/sessions/s1: ", 0), 0u)
      << named.err.Message();
  // The only write was refused, so there is no half-done change to finish and the error must not
  // offer a finishing command.
  EXPECT_EQ(named.err.As<IncompleteChange>(), nullptr);
}

TEST_F(AllowTest, NoneRemovesWhatTheRecordStillGrantsAndApprovesNothingAloud) {
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/lib", true, false)});
  // Another writer grants a scope while the edits go out.
  bool once = false;
  // The hook runs after a consent write has been stored. It puts acme/late on the record when the
  // first write has already gone out, so the session passed to Allow never showed that scope.
  fake_.AfterConsent([&](sv1::Session& stored) {
    // Without this guard every removal would be followed by a new grant, and the record would
    // never come to rest.
    if (once) return;
    once = true;
    for (auto& c : *stored.mutable_endpoint_consent())
      if (c.hostname() == "github") *c.add_bindings() = binding("acme/late", true, false);
  });
  editor(testing::CredsFixture::inCheckout("s1"));
  attachGate();
  CredsResult r = creds_.Allow(ctx_, s, {"none"}, sv1::ConsentChange::WITH);
  ASSERT_FALSE(r.err) << r.err.Message();
  auto writes = consentWrites();
  ASSERT_FALSE(writes.empty());
  // acme/late is absent from s, so a last write that removes exactly this scope proves that Allow
  // looks at the record again after writing and repeats until no grant is left.
  const auto& last = writes.back();
  EXPECT_EQ(last.hostname(), "github");
  ASSERT_EQ(last.remove_scopes_size(), 1);
  EXPECT_EQ(last.remove_scopes(0), "acme/late");
  // With a gate attached an approval would be announced by such a line; "none" grants nothing, so
  // none may appear.
  for (const auto& line : r.lines) EXPECT_EQ(line.find("approved on this laptop"), std::string::npos) << line;
  // The label has the repository owner in front for a github.com session, acme/s1, whereas the
  // gitlab session in the first test is plain s1.
  EXPECT_EQ(r.lines.back(), "acme/s1: --with none written on the session");
  const auto* github = githubConsent(*r.session);
  ASSERT_NE(github, nullptr);
  EXPECT_EQ(github->bindings_size(), 0);
}

TEST_F(AllowTest, TheIdentityEndpointIsNeverNamedAsApprovedHere) {
  struct Case {
    std::vector<std::string> entries;
    std::string approved;  // empty: no such line
  };
  // The first case is one string with a comma in it, so it also shows that Allow splits entries:
  // zolvane,claude is two endpoints, of which claude alone is announced. With zolvane alone the
  // line is missing altogether, not printed with an empty list.
  for (const Case& c :
       {Case{{"zolvane,claude"}, "approved on this laptop for this process: claude"}, Case{{"zolvane"}, ""}}) {
    sv1::Session s = onRepo("s1", kRepo);
    editor(testing::CredsFixture::inCheckout("s1"));
    // A new gate in each round, so that approvals held by the previous gate cannot affect this
    // one.
    attachGate();
    CredsResult r = creds_.Allow(ctx_, s, c.entries, sv1::ConsentChange::MENU);
    ASSERT_FALSE(r.err) << r.err.Message();
    std::string approved;
    for (const auto& line : r.lines) {
      if (gotext::HasPrefix(line, "approved on this laptop")) approved = line;
    }
    EXPECT_EQ(approved, c.approved) << gotext::Join(c.entries, ",");
  }
}

TEST_F(AllowTest, ALiftWaitsForTheLaptopAndAFailedMemoryIsAnIncompleteChange) {
  sv1::Session s = onRepo("S1", kRepo, {binding("acme/tools", false, false)});
  // The approvals folder is a file: nothing can be written under it.
  std::ofstream(dir_ + "/blocked") << "x";
  // The parent of this path is a regular file, so saving the approvals fails whatever the rights
  // of the user running the test.
  forwarding::Approvals blocked(dir_ + "/blocked/approvals.json", nullptr, [] { return int64_t(1); });
  Creds& c = editor(testing::CredsFixture::inCheckout("S1"));
  // Has to come after editor(), which points Approvals at the fixture's working store.
  c.Approvals = &blocked;
  CredsResult r = c.Allow(ctx_, s, {"github:acme/tools"}, sv1::ConsentChange::WITH);
  ASSERT_TRUE(r.err);
  const auto* half = r.err.As<IncompleteChange>();
  ASSERT_NE(half, nullptr) << r.err.Message();
  EXPECT_TRUE(gotext::HasSuffix(r.err.Message(), "to finish: zolva develop S1 --with github:acme/tools"))
      << r.err.Message();
  EXPECT_EQ(half->Finish(), "zolva develop S1 --with github:acme/tools");
  // The session comes back together with the error, unlike a refused write, so a caller can still
  // show where the record stands.
  ASSERT_TRUE(r.session);
  EXPECT_EQ(half->Session().name(), s.name());
  // The laptop's memory is saved before a lift is sent. When the save fails the deny stays on the
  // record, and the same command can simply be run again.
  for (const auto& req : consentWrites())
    for (const auto& b : req.upsert_bindings()) EXPECT_NE(b.scope(), "acme/tools") << "the upsert was sent";
  // The lift is still pending on the record.
  EXPECT_TRUE(recordDenies(*fake_.Find(s.name()), "acme/tools"));
}

TEST_F(AllowTest, ALiftIsSentOnceTheLaptopTookItsDenyBack) {
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/tools", false, false)});
  Creds& c = editor(testing::CredsFixture::inCheckout("s1"));
  // Stored under c.Session, the same session and repository that Allow will use, so that Allow
  // finds this deny and takes it back.
  ASSERT_TRUE(store_->Deny("github", "acme/tools", "menu", c.Session).ok());
  CredsResult r = c.Allow(ctx_, s, {"github:acme/tools"}, sv1::ConsentChange::WITH);
  ASSERT_FALSE(r.err) << r.err.Message();
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].upsert_bindings_size(), 1);
  EXPECT_EQ(writes[0].upsert_bindings(0).scope(), "acme/tools");
  EXPECT_TRUE(writes[0].upsert_bindings(0).fetch());
  // Both halves have to be gone: the record now allows the fetch, and the laptop keeps no deny
  // that would contradict it.
  for (const auto& e : store_->Entries()) EXPECT_NE(e.decision, "deny") << e.binding;
}

TEST_F(AllowTest, SiblingsLoseOnlyTheRestrictionsTheLaptopsDenyHadPutThere) {
  sv1::Session s = onRepo("s1", kRepo);
  // Same repository, live, and denied whole (neither fetch nor push): the one sibling that
  // qualifies for having its restriction lifted.
  onRepo("s2", kRepo, {binding("acme/tools", false, false)});
  sv1::Session reaped = onRepo("s3", kRepo, {binding("acme/tools", false, false)});
  fake_.SetPhase(reaped.name(), sv1::REAPED);
  onRepo("s4", "https://github.com/acme/other", {binding("acme/tools", false, false)});
  sv1::Session asOwner = onRepo("s5", kRepo, {binding("acme/tools", false, false)});
  asOwner.set_github_identity(sv1::Session::GITHUB_IDENTITY_OWNER);
  // onRepo has already stored s5, and asOwner is only a copy, so the changed identity has to be
  // put back into the fake.
  fake_.Put(asOwner);
  // Fetch without push is not the whole deny that a laptop deny leaves behind. It still falls
  // short of the requested +push, so s6 gets a line with the command to run and no write.
  onRepo("s6", kRepo, {binding("acme/tools", true, false)});
  Creds& c = editor(testing::CredsFixture::inCheckout("s1"));
  ASSERT_TRUE(store_->Deny("github", "acme/tools", "menu", c.Session).ok());

  CredsResult r = c.Allow(ctx_, s, {"github:acme/tools+push"}, sv1::ConsentChange::WITH);
  ASSERT_FALSE(r.err) << r.err.Message();
  auto has = [&](const std::string& line) { return std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end(); };
  EXPECT_TRUE(
      has("acme/s2: the restriction of acme/tools taken back on the session too, as this laptop no longer "
          "denies it for any session on https://github.com/acme/app"))
      << gotext::Join(r.lines, "\n");
  EXPECT_TRUE(
      has("acme/s6: its record still restricts acme/tools; to allow it there too: zolva develop s6 --with "
          "github:acme/tools+push"))
      << gotext::Join(r.lines, "\n");
  ASSERT_EQ(writesTo("s2").size(), 1u);
  // The sibling's entry is removed, not turned into a grant: s2 goes back to having no entry for
  // acme/tools.
  EXPECT_EQ(writesTo("s2")[0].remove_scopes(0), "acme/tools");
  for (const char* id : {"s3", "s4", "s5", "s6"}) EXPECT_TRUE(writesTo(id).empty()) << id;
}

TEST_F(AllowTest, OutsideACheckoutItIsRememberedForTheSessionAloneAndSiblingsAreLeft) {
  sv1::Session s = onRepo("s1", kRepo);
  onRepo("s2", kRepo, {binding("acme/tools", false, false)});
  forwarding::GateSession g = testing::CredsFixture::inCheckout("s1");
  // With repository empty and deny_repository set, the command knows which repository the session
  // is on but was not run from a checkout of it. The choice is then kept for s1 alone, and s2
  // keeps its deny.
  g.repository.clear();
  g.deny_repository = kRepo;
  CredsResult r = editor(g).Allow(ctx_, s, {"github:acme/tools"}, sv1::ConsentChange::WITH);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.lines.back(),
            "this laptop: remembered for this session alone; run it from a checkout of https://github.com/acme/app to "
            "remember it for the repository's sessions");
  EXPECT_TRUE(writesTo("s2").empty());
}

TEST_F(AllowTest, RefusalsBeforeAnyWrite) {
  sv1::Session gitlab = onRepo("s1", "https://gitlab.com/acme/app");
  // A github scope asked for by name is an error on a gitlab session, where "all" merely drops
  // github:* with a line.
  CredsResult scoped = editor({}).Allow(ctx_, gitlab, {"github:acme/tools"}, sv1::ConsentChange::WITH);
  ASSERT_TRUE(scoped.err);
  EXPECT_FALSE(scoped.session);
  EXPECT_EQ(scoped.err.Message().rfind("--with: github scopes need a session on a github.com repository: ", 0), 0u)
      << scoped.err.Message();
  CredsResult bad = editor({}).Allow(ctx_, gitlab, {"nope"}, sv1::ConsentChange::WITH);
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Message().rfind("--with nope: ", 0), 0u) << bad.err.Message();
  // Covers both calls above: entries are checked before the first request goes out, so a bad one
  // leaves the record untouched.
  EXPECT_TRUE(consentWrites().empty());
}

}  // namespace
}  // namespace zolva::develop
