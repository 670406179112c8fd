// A real attach against the Sessions fake: delegation grants reach the
// session only in AttachRequest.Grant (and no log shows them), shares go in
// frames the fake puts back together and are answered per item, and the
// credentials and claude route logic write to the fake's record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "develop/attach/credentials.h"
#include "develop/attach/grants.h"
#include "develop/attach/route.h"
#include "develop/attach/seat.h"
#include "develop/attach/sharing.h"
#include "develop/creds/creds.h"
#include "develop/forwarding/consent.h"
#include "develop/forwarding/gate.h"
#include "probe/test_sources.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "services_fixture.h"

namespace zolva::develop::attach::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using GR = sv1::AttachResponse::GrantResult;
using SR = sv1::AttachResponse::ShareResult;

// Prepares a session whose zolvane endpoint is served from the seat, then reads back which grants
// an attach sent. A test may change the record again between seated() and the attach.
class SeatAttachTest : public ServicesTest {
 protected:
  // The session serves zolvane from the seat; this terminal approved it.
  Options seated() {
    // Works on a copy of the fake's record, so the change takes effect with the Put below.
    sv1::Session s = *fake_.Find(kName);
    auto* c = s.add_endpoint_consent();
    c->set_hostname("zolvane");
    c->set_source(sv1::EndpointConsent::SEAT);
    c->set_revision(2);
    fake_.Put(s);
    Options o;
    o.Gate = forwarding::NewGate(forwarding::GateConfig{});
    // The fixture keeps its own reference because the options are moved into the attach, and a
    // test still needs the source's mint count afterwards.
    source_ = std::make_shared<testsources::TestSeatSource>(std::chrono::hours(1));
    // The seat and the attach options share one gate, so both consult the same object.
    o.Seat = NewSeat(source_, o.Gate);
    EXPECT_TRUE(o.Seat->Approve(testsources::testDefaultScope()).ok());
    return o;
  }
  std::vector<sv1::AttachRequest::Grant> grants() {
    std::vector<sv1::AttachRequest::Grant> out;
    // Looks at the newest stream alone; grants sent on an earlier stream would not be counted
    // after a reconnect.
    for (const auto& r : streamRequests(fake_.NewestStream()))
      if (r.has_grant()) out.push_back(r.grant());
    return out;
  }
  std::shared_ptr<testsources::TestSeatSource> source_;
};

TEST_F(SeatAttachTest, TheGrantTravelsOnlyInItsRequestAndARefusalEndsTheUploads) {
  GR refused;
  refused.set_status(GR::STATUS_NOT_OWNER);
  refused.set_reason("you do not own this session");
  // The answer is scripted before the attach starts, so it is in place when the first grant
  // arrives.
  fake_.ScriptGrantResults({refused});
  scripted();
  clocked(seated());
  LogSink logs;
  auto run = startWith(logs.ctx(), nullptr);
  // Detaching waits for this notice. Otherwise the run could end before the refusal was handled,
  // and a single grant would prove nothing.
  waitFor([&] { return err_.get().find("this attach uploads no grant") != std::string::npos; });
  detach();
  Status st = run.get();
  ASSERT_NE(st.error().As<Detach>(), nullptr) << st.error().Message();

  auto sent = grants();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].identity(), "identities/test-delegate");
  EXPECT_THAT(sent[0].token(), StartsWith("eyJ"));
  // One mint and one grant together show that the refusal did not lead to a fresh token or a
  // second try.
  EXPECT_EQ(source_->minted.load(), 1);
  EXPECT_THAT(err_.get(), HasSubstr("zolvane: you do not own this session; this attach uploads no grant"));
  // The token taken from the request itself is searched for in both the terminal text and the log,
  // so a leak into either one fails the test.
  EXPECT_THAT(err_.get(), Not(HasSubstr(sent[0].token())));
  EXPECT_THAT(logs.out.str(), Not(HasSubstr(sent[0].token())));
}

TEST_F(SeatAttachTest, AnotherSourceOnTheRecordUploadsNothingAndSaysSoOnce) {
  Options o = seated();
  sv1::Session s = *fake_.Find(kName);
  // The local approval from seated() stays, but the record now names another source. The record
  // decides: an approval at this terminal is not enough to upload.
  s.mutable_endpoint_consent(0)->set_source(sv1::EndpointConsent::NONE);
  fake_.Put(s);
  scripted();
  clocked(std::move(o));
  auto run = startWith(Context::Background(), nullptr);
  waitFor([&] { return err_.get().find("is not set to your Zolvane identity") != std::string::npos; });
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  EXPECT_TRUE(grants().empty());
  // The count guards against repeating the notice; finding the text once in the wait above would
  // not show that.
  EXPECT_EQ(count(err_.get(), "is not set to your Zolvane identity"), 1u);
}

// Shares.

class ShareAttachTest : public ServicesTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, because the directory and file helpers below belong to it.
    ServicesTest::SetUp();
    home_ = dir("home");
    writeFile(home_ + "/.claude/CLAUDE.md", "be brief\n");
    writeFile(home_ + "/.claude/skills/alpha/SKILL.md", "# alpha\n");
    std::string big;
    // The size makes beta's archive span more than two chunks. As 7919 leaves 15 modulo 26, the
    // letters run a, p, e, t and so on, and the largest product, 712,702,081, still fits a 32-bit
    // int.
    for (int i = 0; i < 90000; ++i) big += char('a' + (i * 7919) % 26);
    writeFile(home_ + "/.claude/skills/beta/SKILL.md", "# beta\n");
    writeFile(home_ + "/.claude/skills/beta/notes.txt", big);
  }
  // Wraps sendShare as a callback and records each message with its flag. The list is borrowed and
  // must outlive the callback, and attacher_ is read at each call, so it has to exist by then.
  ShareSend sender(std::vector<std::pair<std::string, bool>>* said) {
    return [this, said](const sv1::Share& share) {
      return sendShare(attacher_->shares(), Context::Background(), share,
                       [said](const std::string& t, bool w) { said->emplace_back(t, w); });
    };
  }
  std::string home_;
};

TEST_F(ShareAttachTest, ThreeRowsShareInFramesAndANeedsReplaceIsResentWithReplace) {
  scripted();
  clocked();
  auto run = startWith(Context::Background(), nullptr);
  // A share needs an open stream, so the test waits until the newest one has carried a request; a
  // negative index means there is none yet.
  waitFor([&] { return fake_.NewestStream() >= 0 && !streamRequests(fake_.NewestStream()).empty(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto rows = shareRows(home_, *fake_.Find(kName));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].key.kind(), sv1::SharedItem::INSTRUCTIONS);
  EXPECT_EQ(rows[1].label, "alpha");
  EXPECT_EQ(rows[2].label, "beta");
  // The session holds none of the items yet, so no row starts chosen.
  EXPECT_TRUE(chosenAtLoad(rows, *fake_.Find(kName)).empty());
  ASSERT_TRUE(rows[2].item.has_value());
  EXPECT_GT(rows[2].item->Tar.size(), 2u * kShareChunkBytes);

  // Makes the fake refuse beta until it is sent with replace, while the other two items go through
  // at once.
  fake_.ScriptShareReplace({"beta"});
  std::vector<std::pair<std::string, bool>> said;
  std::vector<std::string> asked;
  // The rows are passed by address, so the vector must not grow or shrink while the share runs.
  auto [note, close] = shareAndReplace({&rows[0], &rows[1], &rows[2]}, sender(&said),
                                       [&](const std::string& name, const std::string& detail) {
                                         asked.push_back(name + ": " + detail);
                                         // The first value agrees to the replacement, which is
                                         // what causes the second share.
                                         return std::make_pair(true, false);
                                       });
  EXPECT_FALSE(close);
  EXPECT_THAT(asked, ElementsAre("beta: The session has ~/.claude/skills/beta/SKILL.md, which sharing did not put "
                                 "there."));
  EXPECT_EQ(note, "restart Claude Code to load them · ~/.claude/CLAUDE.md shared · alpha shared · beta shared");

  auto shares = fake_.Shares();
  // The first share carries all three items without replace; the second carries beta alone with
  // it, so the items already written are not sent again.
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_NE(shares[0].id, shares[1].id);
  ASSERT_GE(shares[0].frames.size(), 3u);
  // No frame may exceed the chunk size, and the joined archive must equal the row's own bytes, so
  // the split loses and reorders nothing.
  for (size_t f : shares[0].frames) EXPECT_LE(f, kShareChunkBytes);
  ASSERT_EQ(shares[0].share.adds_size(), 3);
  EXPECT_EQ(shares[0].share.adds(2).tar(), rows[2].item->Tar);
  EXPECT_FALSE(shares[0].share.adds(2).replace());
  ASSERT_EQ(shares[1].share.adds_size(), 1);
  EXPECT_EQ(shares[1].share.adds(0).key().name(), "beta");
  EXPECT_TRUE(shares[1].share.adds(0).replace());
  EXPECT_THAT(said, ::testing::Contains(std::make_pair(std::string("beta not shared: the session has files there "
                                                                   "sharing did not write"),
                                                       true)));

  // Held now: the rows start chosen, and one is removed again.
  auto held = shareRows(home_, *fake_.Find(kName));
  EXPECT_EQ(chosenAtLoad(held, *fake_.Find(kName)).size(), 3u);
  EXPECT_EQ(removeShared(held[1].key, sender(&said)), "alpha removed from the session");
  EXPECT_EQ(fake_.Find(kName)->shared_items_size(), 2);
  // The same removal again finds nothing to remove and reads as a note, not as a failure.
  EXPECT_EQ(removeShared(held[1].key, sender(&said)), "alpha not shared: the session does not have it");

  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
}

TEST_F(ShareAttachTest, WholeShareRefusalsAndAStreamlessShareReadAsNotes) {
  std::vector<std::pair<std::string, bool>> said;
  sv1::Share one;
  auto* add = one.add_adds();
  add->mutable_key()->set_kind(sv1::SharedItem::SKILL);
  add->mutable_key()->set_name("alpha");
  add->set_tar("x");
  clocked();
  // The attacher exists but its run has not started, so there is no stream and the send returns an
  // error. The refusals below come back as ok results that carry a status.
  auto before = sender(&said)(one);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().Message(), "could not share: no attach stream is open to share on");

  scripted();
  fake_.ScriptShareRefusals({"not_owner"});
  // The two answers for alpha serve the second and third send. The first is refused as a whole and
  // uses up neither of them.
  fake_.ScriptShareItems({{"alpha", {{SR::STATUS_BUSY, ""}, {SR::STATUS_WRITTEN, "not_recorded"}}}});
  auto run = startWith(Context::Background(), nullptr);
  waitFor([&] { return fake_.NewestStream() >= 0 && !streamRequests(fake_.NewestStream()).empty(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto r1 = sender(&said)(one);
  ASSERT_TRUE(r1.ok()) << r1.error().Message();
  EXPECT_EQ(shareNotice(*r1), "not shared: only the session's owner shares");
  auto r2 = sender(&said)(one);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(shareNotice(*r2), "alpha not shared: another share of this session is in progress");
  auto r3 = sender(&said)(one);
  ASSERT_TRUE(r3.ok());
  // The item was written although it could not be recorded, so the note must not say that it was
  // not shared.
  EXPECT_THAT(shareNotice(*r3), StartsWith("alpha is in the session, but the session could not record it"));
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
}

// The claude route and the source writes, against the fake's record.

TEST_F(ServicesTest, VertexRouteWritesAreValidatedAndAStoredButUnswitchedRouteCounts) {
  EXPECT_EQ(checkVertex("My-Proj", "us-east5").error().Message(),
            "vertex project must contain lowercase letters, digits, '.', ':', or '-' only");
  EXPECT_EQ(checkVertex("p", "us east5").error().Message(),
            "vertex region must contain lowercase letters, digits, or '-' only");
  // Two empty values pass, so the check covers the characters used and not whether a value is
  // present.
  EXPECT_TRUE(checkVertex("", "").ok());

  sv1::Session current = *fake_.Find(kName);
  std::vector<std::string> narrated;
  auto refresh = [this](const Context& ctx) { return client_->sessions().GetSession(ctx, [] {
                                                sv1::GetSessionRequest r;
                                                r.set_name(kName);
                                                return r;
                                              }()); };
  sv1::ClaudeVertex v;
  v.set_project("p");
  v.set_region("us-east5");
  // The caller's copy of the session is passed in and brought up to date by the write, as the
  // check of current below shows.
  auto w = writeRoute(Context::Background(), client_->sessions(), kName, v, current, refresh,
                      [&](const std::string& l) { narrated.push_back(l); });
  EXPECT_TRUE(w.done);
  EXPECT_EQ(w.message, "claude now uses Vertex AI (p, us-east5).");
  EXPECT_EQ(current.claude_vertex().project(), "p");
  ASSERT_EQ(narrated.size(), 2u);
  EXPECT_THAT(narrated[1], HasSubstr("/exit it and run claude --continue"));
  auto writes = fake_.Requests<sv1::SetEndpointConsentRequest>("SetEndpointConsent");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].via(), sv1::ConsentChange::MENU);
  EXPECT_EQ(writes[0].hostname(), "claude");

  // From here the fake stores the route but the running guest does not switch. The write still
  // counts as done, and the delay shows up as an extra narrated line and a second sentence.
  fake_.DelayClaudeRoute(true);
  narrated.clear();
  // No vertex value means going back to the Anthropic API, which also clears the field in current.
  auto back = writeRoute(Context::Background(), client_->sessions(), kName, std::nullopt, current, refresh,
                         [&](const std::string& l) { narrated.push_back(l); });
  EXPECT_TRUE(back.done);
  EXPECT_EQ(back.message, "claude now uses the Anthropic API. Its running guest has not switched yet.");
  ASSERT_EQ(narrated.size(), 3u);
  EXPECT_THAT(narrated[1], StartsWith("claude: the session's running guest has not switched yet: "));
  EXPECT_FALSE(current.has_claude_vertex());
}

TEST_F(ServicesTest, TheCredentialsRowsOfASessionWithoutRecords) {
  sv1::Session bare = *fake_.Find(kName);
  // Without any record the zolvane row is still listed, shown as off. The flag used further down
  // adds github ahead of it.
  auto rows = VisibleConsent(&bare, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].hostname(), "zolvane");
  CredentialView view;
  // The view points at the session instead of copying it, so bare must outlive every use of the
  // view.
  view.session = &bare;
  EXPECT_EQ(credentialState(rows[0], view), "off");
  EXPECT_EQ(credentialDetail(rows[0], view)[0], "source: no credential (default)");

  view.gitHubUser = "octo";
  auto owned = VisibleConsent(&bare, true);
  ASSERT_EQ(owned.size(), 2u);
  EXPECT_EQ(owned[0].hostname(), "github");
  EXPECT_EQ(credentialState(owned[0], view), "octo");

  // Revoke offers a fetch+push scope and its push alone.
  sv1::EndpointConsent gh;
  gh.set_hostname("github");
  gh.set_source(sv1::EndpointConsent::LAPTOP);
  gh.set_revision(3);
  auto* b = gh.add_bindings();
  b->set_scope("acme/api");
  b->set_fetch(true);
  b->set_push(true);
  CredentialView plain;
  plain.session = &bare;
  // One binding with fetch and push gives two entries: revoking the whole scope, or its push while
  // the fetch stays.
  auto items = revocable(gh, credentialState(gh, plain), plain);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].label, "github:acme/api");
  EXPECT_EQ(items[0].hint, "fetch+push");
  EXPECT_EQ(items[1].label, "github:acme/api+push");
  EXPECT_EQ(items[1].hint, "the push alone");

  // zolvane's chooser: the delegated identity and no credential only.
  auto sources = menuSources(rows[0], false, [] { return true; });
  EXPECT_THAT(sources, ElementsAre(sv1::EndpointConsent::SEAT, sv1::EndpointConsent::NONE));
  EXPECT_EQ(sourceChangedNote("zolvane", sv1::EndpointConsent::NONE), "zolvane is turned off: its requests are refused");

  // gcp keeps OWNER only where the Google login is offered, or holds it.
  sv1::EndpointConsent gcp;
  gcp.set_hostname("gcp");
  gcp.set_source(sv1::EndpointConsent::LAPTOP);
  EXPECT_THAT(menuSources(gcp, false, [] { return false; }),
              ElementsAre(sv1::EndpointConsent::LAPTOP, sv1::EndpointConsent::NONE));
  gcp.set_source(sv1::EndpointConsent::OWNER);
  // OWNER stays in the list although the login is not offered, because it is the current source;
  // the list grows from two entries to three.
  EXPECT_EQ(menuSources(gcp, false, [] { return false; }).size(), 3u);
  EXPECT_EQ(sourceItem(sv1::EndpointConsent::OWNER, sv1::EndpointConsent::OWNER).hint, " (now)");

  // Turning a repository-scoped endpoint off is sent again from a fresh
  // read when the plane answers FailedPrecondition.
  fake_.RefuseScopedNone(1);
  // The first write is refused and the second succeeds, hence two requests. Both must carry the
  // same origin, so the retry is still recorded as a menu change.
  auto off = writeSource(Context::Background(), client_->sessions(), kName, bare, "github",
                         sv1::EndpointConsent::NONE, sv1::ConsentChange::MENU);
  ASSERT_TRUE(off.ok()) << off.error().Message();
  auto writes = fake_.Requests<sv1::SetEndpointConsentRequest>("SetEndpointConsent");
  ASSERT_EQ(writes.size(), 2u);
  for (const auto& w : writes) EXPECT_EQ(w.via(), sv1::ConsentChange::MENU);
  EXPECT_EQ(forwarding::Consented(forwarding::Catalog::Default(), *off, "github").first, sv1::EndpointConsent::NONE);

  fake_.SetGoogleOffered(false);
  EXPECT_FALSE(googleOffered(Context::Background(), client_->sessions(), kName));
  fake_.SetGoogleOffered(true);
  EXPECT_TRUE(googleOffered(Context::Background(), client_->sessions(), kName));
}

}  // namespace
}  // namespace zolva::develop::attach::testing
