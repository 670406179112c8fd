/*
 * Checks the session client by calling it and then looking at two sides: the result or error it
 * returns, and the request bytes and metadata that the fake recorded. The fixture builds a new
 * fake and server for each ClientTest case, so recorded calls and scripted failures do not pass
 * from one to the next. Within a case the order matters, because lastRequest and back() read the
 * newest call of a method. Errors that wrap a server status are compared by their prefix, the part
 * the client words itself. EndpointTest needs no server at all.
 */
#include "develop/client/client.h"

#include <gtest/gtest.h>

#include <sstream>

#include "client_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

using testing::ClientFixture;
using testing::kParent;

TEST(EndpointTest, AudienceAndDialRefusals) {
  struct Case {
    std::string url, audience, err;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "", ""},
      {"https://plane.example", "https://plane.example", ""},
      {"https://plane.example:8443/some/path?x=1", "https://plane.example:8443", ""},
      {"HTTPS://Plane.example", "https://Plane.example", ""},
      {"ftp://x", "", "sandbox URL \"ftp://x\": must be an http(s) URL"},
      {"https://", "", "sandbox URL \"https://\": must be an http(s) URL"},
      {"plane.example", "", "sandbox URL \"plane.example\": must be an http(s) URL"},
  };
  for (const auto& c : cases) {
    auto got = Audience(c.url);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.url << ": " << got.error().Message();
      EXPECT_EQ(*got, c.audience) << c.url;
    } else {
      ASSERT_FALSE(got.ok()) << c.url;
      EXPECT_EQ(got.error().Message(), c.err);
      EXPECT_EQ(Dial(Context::Background(), c.url, nullptr).error().Message(), c.err);
    }
  }
  auto noToken = Dial(Context::Background(), "https://plane.example", nullptr);
  ASSERT_FALSE(noToken.ok());
  EXPECT_EQ(noToken.error().Message(), "dialing sandbox API \"https://plane.example\": a bearer token is required for https");
  // Dial succeeds though nothing answers at this name, so it does not wait for a connection. Port
  // 80 is filled in from the scheme; the https case below keeps its explicit 9443 and drops the
  // path.
  auto plain = Dial(Context::Background(), "http://plane.example", nullptr);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)->target().target, "plane.example:80");
  EXPECT_FALSE((*plain)->target().tls);
  auto port = Dial(Context::Background(), "https://plane.example:9443/x", [](const Context&) {
    return Result<std::string>("t");
  });
  ASSERT_TRUE(port.ok());
  EXPECT_EQ((*port)->target().target, "plane.example:9443");
  // A group may be given bare or with its "instances/" prefix; both must lead to the same parent,
  // without doubling the prefix.
  EXPECT_EQ(NewClient(*plain, "instances/g2")->Parent(), "instances/g2");
  EXPECT_EQ(NewClient(*plain, "g2")->Parent(), "instances/g2");
}

class ClientTest : public ClientFixture {};

TEST_F(ClientTest, TheBearerTravelsTrimmedOnTLSOnly) {
  fake_.AcceptBearer("tok");
  put("s1");
  // The blank and the line break around the token must be gone before it goes into the header, or
  // the fake would not see "Bearer tok".
  auto tls = dial(tlsURL(), [](const Context&) { return Result<std::string>(" tok\n"); });
  auto listed = tls->List(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(fake_.Calls("ListSessions").back().Metadata("authorization"), "Bearer tok");

  auto wrong = dial(tlsURL(), [](const Context&) { return Result<std::string>("other"); });
  auto refused = wrong->Get(ctx_, std::string(kParent) + "/sessions/s1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message().rfind("getting session instances/g1/sessions/s1: ", 0), 0u);

  // dial itself succeeds here and the error comes out of List, which shows that the token is
  // resolved for the call and not while dialling.
  auto failing = dial(tlsURL(), [](const Context&) { return Result<std::string>(NewError("no login")); });
  auto noToken = failing->List(ctx_);
  ASSERT_FALSE(noToken.ok());
  EXPECT_NE(noToken.error().Message().find("resolving sandbox token: no login"), std::string::npos)
      << noToken.error().Message();

  // The token function would work, yet no authorization header may arrive: over plain http the
  // bearer would travel unencrypted. The call still succeeds, so the fake does not ask for the
  // bearer on this listener.
  auto plain = dial(plainURL(), [](const Context&) { return Result<std::string>("tok"); });
  ASSERT_TRUE(plain->List(ctx_).ok());
  EXPECT_EQ(fake_.Calls("ListSessions").back().Metadata("authorization"), "");
}

TEST_F(ClientTest, ListPagesInOrderAndStopsOnARepeatedToken) {
  // 250 sessions at 100 a page make three calls, of 100, 100 and 50. The zero-padded ids make name
  // order and creation order agree; without the padding s10 would sort before s9.
  for (int i = 0; i < 250; i++) put(fmt::format("s{:03d}", i));
  // A session of another owner. List must leave it out and return 250, while ListAll must include
  // it and return 251.
  sv1::Session other;
  other.set_name(std::string(kParent) + "/sessions/theirs");
  other.set_owner("identities/someone");
  other.mutable_source()->set_repository("https://github.com/acme/app");
  fake_.Put(other);
  auto client = dial(plainURL());
  auto mine = client->List(ctx_);
  ASSERT_TRUE(mine.ok()) << mine.error().Message();
  ASSERT_EQ(mine->size(), 250u);
  for (int i = 0; i < 250; i++) EXPECT_EQ((*mine)[i].short_id(), fmt::format("s{:03d}", i));
  auto calls = fake_.Calls("ListSessions");
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    sv1::ListSessionsRequest req;
    req.ParseFromString(call.request_bytes);
    EXPECT_EQ(req.page_size(), 100);
    EXPECT_EQ(req.parent(), kParent);
    // List leaves the owner empty, which the fake answers with the caller's own sessions. ListAll
    // sends "-" to get those of all owners.
    EXPECT_EQ(req.owner(), "");
  }
  auto all = client->ListAll(ctx_);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 251u);
  EXPECT_EQ(lastRequest<sv1::ListSessionsRequest>("ListSessions").owner(), "-");

  fake_.RepeatPageToken(true);
  // The count is cumulative, so the calls of one List are measured as a difference. The second
  // page brings the token of the first again, and the client has to stop there, after two calls,
  // instead of asking for the same page for ever.
  size_t before = fake_.Calls("ListSessions").size();
  auto looping = client->List(ctx_);
  ASSERT_FALSE(looping.ok());
  EXPECT_EQ(fake_.Calls("ListSessions").size() - before, 2u);
  EXPECT_EQ(looping.error().Message().rfind("listing sessions in instances/g1: server repeated page token", 0), 0u)
      << looping.error().Message();
  fake_.RepeatPageToken(false);

  fake_.FailWith("ListSessions", grpc::Status(grpc::StatusCode::UNAVAILABLE, "plane down"));
  auto down = client->List(ctx_);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().Message().rfind("listing sessions in instances/g1: ", 0), 0u);
  EXPECT_NE(down.error().Message().find("plane down"), std::string::npos);
}

TEST_F(ClientTest, SetPolicySendsOnlyTheGivenFields) {
  auto client = dial(plainURL());
  auto google = client->SetPolicy(ctx_, PolicyUpdate{.UserGoogle = true});
  ASSERT_TRUE(google.ok()) << google.error().Message();
  auto req = lastRequest<sv1::UpdateInstancePolicyRequest>("UpdateInstancePolicy");
  // The mask tells the server which fields to change. A field listed here without having been
  // given would overwrite the stored policy with a default value.
  EXPECT_EQ(std::vector<std::string>(req.update_mask().paths().begin(), req.update_mask().paths().end()),
            std::vector<std::string>{"user_google"});
  EXPECT_EQ(req.policy().name(), "instances/g1/policy");
  EXPECT_TRUE(req.policy().user_google());

  // An empty update is refused by the client itself, so the number of recorded calls must not
  // move.
  size_t before = fake_.Calls("UpdateInstancePolicy").size();
  auto nothing = client->SetPolicy(ctx_, PolicyUpdate{});
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().Message(), "nothing to set on the session policy");
  EXPECT_EQ(fake_.Calls("UpdateInstancePolicy").size(), before);

  // UserGitHub is false but still counts as given: the mask goes by whether a field was set, not
  // by its value. The same two names, joined with "and", appear in the error below.
  PolicyUpdate two{.OrgGitHub = sv1::InstancePolicy::ORG_GITHUB_OFF, .UserGitHub = false};
  EXPECT_EQ(policyMask(two), (std::vector<std::string>{"org_github", "user_github"}));
  fake_.FailWith("UpdateInstancePolicy", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not an admin"));
  auto denied = client->SetPolicy(ctx_, two);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().Message().rfind("setting org_github and user_github on the session policy of instances/g1: ", 0),
            0u);
}

TEST_F(ClientTest, UpsertBindingCarriesRightsOnlyWhenThePolicyDoesNotBind) {
  sv1::Session s = put("s1");
  auto* consent = s.add_endpoint_consent();
  consent->set_hostname("github");
  consent->set_source(sv1::EndpointConsent::ORG);
  auto* b = consent->add_bindings();
  b->set_scope("acme/app");
  b->set_fetch(true);
  b->set_push(true);
  // The first put stored the session without consent, so it is stored again with a push right on
  // acme/app for the recorder to find.
  fake_.Put(s);
  auto client = dial(plainURL());
  auto recorder = client->Recorder(s.name());
  // Asks for fetch without push on the very scope where the session already records push. Whether
  // that push survives is what the two halves of this test compare.
  forwarding::Binding fetchOnly{"acme", "app", true, false, false};

  // The policy cannot be read: it counts as bound, so nothing is carried.
  fake_.FailWith("GetInstancePolicy", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  ASSERT_TRUE(recorder->UpsertBinding(ctx_, "github", fetchOnly, sv1::ConsentChange::PROMPT).ok());
  auto bound = lastRequest<sv1::SetEndpointConsentRequest>("SetEndpointConsent");
  EXPECT_EQ(bound.name(), s.name());
  EXPECT_EQ(bound.via(), sv1::ConsentChange::PROMPT);
  ASSERT_EQ(bound.upsert_bindings_size(), 1);
  // With the policy counted as bound, the binding goes out just as asked, without push, and the
  // recorded right is dropped.
  EXPECT_FALSE(bound.upsert_bindings(0).push());
  EXPECT_EQ(bound.carried_bindings_size(), 0);

  // Under this policy value the session's own rights stand. The same request now goes out with
  // push set, although fetchOnly has none, and the carried list names the binding that was
  // widened.
  ASSERT_TRUE(client->SetPolicy(ctx_, PolicyUpdate{.OrgGitHub = sv1::InstancePolicy::ORG_GITHUB_SESSION}).ok());
  fake_.Put(s);  // the recorded push again
  ASSERT_TRUE(recorder->UpsertBinding(ctx_, "github", fetchOnly, sv1::ConsentChange::PROMPT).ok());
  auto open = lastRequest<sv1::SetEndpointConsentRequest>("SetEndpointConsent");
  ASSERT_EQ(open.upsert_bindings_size(), 1);
  EXPECT_TRUE(open.upsert_bindings(0).push());
  ASSERT_EQ(open.carried_bindings_size(), 1);
  EXPECT_TRUE(open.carried_bindings(0).push());

  // SetSource takes no via argument, yet the request must still say PROMPT.
  ASSERT_TRUE(recorder->SetSource(ctx_, "claude", sv1::EndpointConsent::LAPTOP).ok());
  auto source = lastRequest<sv1::SetEndpointConsentRequest>("SetEndpointConsent");
  EXPECT_EQ(source.hostname(), "claude");
  EXPECT_EQ(source.via(), sv1::ConsentChange::PROMPT);
}

TEST_F(ClientTest, CreateRenameAndTheirWording) {
  auto client = dial(plainURL());
  // InlineConfig makes this a workspace session: the text becomes its document and Directory its
  // label. KeepRunning and ParkWhenIdle are both set, and KEEP_RUNNING has to win.
  CreateRequest ws{.Repository = "https://github.com/acme/app", .DisplayName = "w", .InlineConfig = "version: 1\n",
                   .Provenance = sv1::AUTHORED, .Fallback = "ignored", .Directory = "/home/me/app", .KeepRunning = true,
                   .ParkWhenIdle = true};
  auto created = client->Create(ctx_, ws);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  auto sent = lastRequest<sv1::CreateSessionRequest>("CreateSession");
  EXPECT_EQ(sent.parent(), kParent);
  ASSERT_TRUE(sent.session().has_workspace());
  EXPECT_EQ(sent.session().workspace().document(), "version: 1\n");
  EXPECT_EQ(sent.session().workspace().label(), "/home/me/app");
  EXPECT_EQ(sent.session().idle(), sv1::KEEP_RUNNING);

  CreateRequest src{.Repository = "https://github.com/acme/app", .Provenance = sv1::MIGRATED, .Fallback = "doc"};
  // sessionOf builds the message without a call. With no InlineConfig the repository becomes the
  // source and carries the fallback document, and with neither idle flag set the mode is
  // AUTO_HOLD.
  sv1::Session made = sessionOf(src);
  ASSERT_TRUE(made.has_source());
  EXPECT_EQ(made.source().fallback_document(), "doc");
  EXPECT_EQ(made.idle(), sv1::AUTO_HOLD);

  fake_.FailWith("CreateSession", grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "quota"));
  auto failed = client->Create(ctx_, ws);
  ASSERT_FALSE(failed.ok());
  // The error names the directory, not the repository, when the request has one.
  EXPECT_EQ(failed.error().Message().rfind("creating session for /home/me/app: ", 0), 0u);

  auto renamed = client->Rename(ctx_, created->name(), "better");
  ASSERT_TRUE(renamed.ok()) << renamed.error().Message();
  EXPECT_EQ(renamed->display_name(), "better");
  auto update = lastRequest<sv1::UpdateSessionRequest>("UpdateSession");
  // One path in the mask keeps the rename from touching other fields of the session.
  EXPECT_EQ(update.update_mask().paths_size(), 1);
  EXPECT_EQ(update.update_mask().paths(0), "display_name");

  auto gone = client->Delete(ctx_, std::string(kParent) + "/sessions/nope");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message().rfind("deleting session instances/g1/sessions/nope: ", 0), 0u);
}

TEST_F(ClientTest, AwaitLiveReturnsALiveSessionWithoutACall) {
  auto client = dial(plainURL());
  sv1::Session live = put("s1");
  std::ostringstream out;
  int waits = 0;
  // Stands in for the real wait: it counts its runs and hands back the session as ATTACHED, so the
  // test neither sleeps nor polls.
  LiveWait wait = [&](const Context&, const sv1::Session& s, printable::Writer, std::function<void(Duration)>) {
    waits++;
    sv1::Session up = s;
    up.set_phase(sv1::ATTACHED);
    return Result<sv1::Session>(up);
  };
  // Counts calls of all methods, so a stray Get on the way would show up too. put() leaves the
  // session IDLE, which counts as live.
  size_t calls = fake_.Calls().size();
  ASSERT_TRUE(client->AwaitLive(ctx_, live, out, nullptr, wait).ok());
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(fake_.Calls().size(), calls);
  // Only the local copy is parked; the fake still holds the session as IDLE. The phase passed in
  // therefore decides, and what the wait returns is passed back to the caller.
  live.set_phase(sv1::PARKED);
  auto resumed = client->AwaitLive(ctx_, live, out, nullptr, wait);
  ASSERT_TRUE(resumed.ok());
  EXPECT_EQ(resumed->phase(), sv1::ATTACHED);
  EXPECT_EQ(waits, 1);
}

}  // namespace
}  // namespace zolva::develop
