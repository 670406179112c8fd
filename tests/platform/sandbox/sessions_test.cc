// The Sessions client against the typed fake: what reached the plane, the
// status it gives back unchanged, no retry and no call log, the three
// streams, the consent writes as the plane applies them and the refusals it
// makes; and the git identity rule.
#include <sstream>
#include <thread>

#include <google/protobuf/util/json_util.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "frame/logger.h"
#include "platform/sandbox/redact.h"
#include "sessions_fixture.h"

namespace zolva::platform::sandbox::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The error of a call that should have failed.
template <class T>
Error failure(const Result<T>& r) {
  // A call that wrongly succeeds becomes an ordinary error here, so a table row can compare code
  // and message without testing ok() first, and the mismatch prints this text.
  return r.ok() ? NewError("the call succeeded") : r.error();
}

// Gives -1 for an error that carries no RPC status. That differs from 0, which the tests below use
// for success or a clean end, and from the gRPC codes, none of which is negative.
int codeOf(const Error& e) {
  auto s = FindRpcStatus(e);
  return s ? s->code : -1;
}

// Builds a message from protobuf JSON, where enums go by name and bytes fields are base64.
template <class T>
T fromJSON(const std::string& json) {
  T m;
  // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void. After bad
  // JSON the test is marked failed but runs on with whatever the message then holds.
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &m).ok()) << json;
  return m;
}

TEST_F(SessionsFixture, TLSListenerWantsTheBearer) {
  sv1::Session s = create();
  sv1::GetSessionRequest get;
  get.set_name(s.name());

  // The good credential goes first. It shows that the session can be read over TLS, so the
  // refusals below can come from nothing but the changed credential.
  auto read = tls_->GetSession(ctx_, get);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->short_id(), s.short_id());
  // The fake records the metadata of each call, so this checks the header as the server received
  // it, scheme word included.
  EXPECT_EQ(fake_.Calls("GetSession").back().Metadata("authorization"), std::string("Bearer ") + kToken);

  // An empty credential pointer and a token that differs from kToken must end in the same code;
  // the caller can't tell a missing bearer from a wrong one by code.
  for (auto credential : {auth::CredentialsPtr(), auth::NewFromToken("Bearer another-token")}) {
    auto refused = client(tlsConnection(credential))->GetSession(ctx_, get);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(codeOf(refused.error()), rpccode::kUnauthenticated) << refused.error().Message();
  }
  // The plain listener is the http endpoint, which carries no bearer.
  EXPECT_TRUE(plain_->GetSession(ctx_, get).ok());
}

TEST_F(SessionsFixture, FailuresComeBackUnchangedAndUnretried) {
  // No session is created in this test, so the name below doesn't exist. Getting this exact status
  // back shows that the scripted failure answered and not a lookup.
  fake_.FailWith("GetSession", grpc::Status(grpc::StatusCode::UNAVAILABLE, "the plane is away"));
  sv1::GetSessionRequest get;
  get.set_name(std::string(kParent) + "/sessions/none");
  auto got = plain_->GetSession(ctx_, get);
  ASSERT_FALSE(got.ok());
  auto status = FindRpcStatus(got.error());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, rpccode::kUnavailable);
  EXPECT_EQ(status->message, "the plane is away");
  // Unavailable is the code that clients commonly retry, so a single recorded call is the proof
  // that this client makes one attempt.
  EXPECT_EQ(fake_.Calls("GetSession").size(), 1u);

  // A Context that is done ends the call with its reason.
  auto [done, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(0));
  // With a timeout of zero the deadline has passed before the call starts. The code must then be
  // the Context's own, not the Unavailable that the fake was told to give.
  auto late = plain_->GetSession(done, get);
  // The cancel function is called after the call has returned, so the deadline, and not this
  // cancel, is the reason that late holds.
  cancel();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(codeOf(late.error()), rpccode::kDeadlineExceeded);
}

// The connection's call log is on and the logger at info: the sessions
// client still writes nothing, not even for a request that holds secrets.
TEST_F(SessionsFixture, NothingIsLogged) {
  std::ostringstream log;
  // The threshold is debug, so a debug record would be written too. The handler takes the
  // addresses of this value and of log, so both must outlive ctx and whatever logs through it.
  std::atomic<int> threshold{loglevel::kDebug};
  Context ctx = logging::WithLogger(ctx_, logging::Logger(ctx_, logging::NewTextHandler(&log, &threshold)));
  SessionsClient logged(plainConnection(/*log_calls=*/true));
  // create() is given neither the logging context nor the logged client, so the calls checked for
  // silence are the ones made below with both.
  sv1::Session s = create();

  sv1::GetSessionRequest get;
  get.set_name(s.name());
  ASSERT_TRUE(logged.GetSession(ctx, get).ok());
  auto stream = logged.AttachSession(ctx);
  ASSERT_TRUE(stream.ok());
  sv1::AttachRequest open;
  open.mutable_open()->set_name(s.name());
  ASSERT_TRUE((*stream)->Send(open).ok());
  sv1::AttachRequest grant;
  grant.mutable_grant()->set_token("grant-secret-value");
  ASSERT_TRUE((*stream)->Send(grant).ok());
  // A Send that returns ok doesn't prove that the server has read the message. Waiting for both
  // requests makes sure the grant with its secret went the whole way before the log is inspected.
  ASSERT_EQ(fake_.WaitAttachRequests(2).size(), 2u);
  (*stream)->Cancel();
  // Compared with the whole output and not searched for the secret, so a single harmless line
  // would fail the test as well.
  EXPECT_EQ(log.str(), "");
}

TEST_F(SessionsFixture, RunCIPlaysItsEventsOrEndsEarly) {
  sv1::Session s = create();
  auto started = fromJSON<sv1::RunCIResponse>(R"({"started":{"jobs":["test"]}})");
  auto out = fromJSON<sv1::RunCIResponse>(R"({"stdout":"b2sK"})");
  auto finished = fromJSON<sv1::RunCIResponse>(R"({"finished":{"passed":true}})");
  struct Case {
    const char* name;
    fake::sessions::StreamScript<sv1::RunCIResponse> script;
    size_t events;
    int code;  // of the end; 0: a clean end
  };
  // Both rows script the same three events. In the second, the trailing 1 lets one event through
  // before the status, so the loop counts 1 event and then sees Unavailable; the first counts 3
  // and ends with code 0.
  const std::vector<Case> cases = {
      {"every event", {{started, out, finished}}, 3, 0},
      {"ends early with a status",
       {{started, out, finished}, grpc::Status(grpc::StatusCode::UNAVAILABLE, "guest lost"), 1},
       1,
       rpccode::kUnavailable},
  };
  for (const Case& c : cases) {
    // The script has to be set before the call that plays it, and each round replaces the script
    // of the round before.
    fake_.ScriptRunCI(c.script);
    sv1::RunCIRequest req;
    req.set_name(s.name());
    req.set_target(sv1::RunCIRequest::IN_SESSION);
    auto stream = tls_->RunCI(ctx_, req);
    ASSERT_TRUE(stream.ok()) << c.name;
    size_t events = 0;
    int code = 0;
    // Recv has three outcomes: an error, an ok result without a value, which is the clean end, and
    // an ok result with an event. The code is set on an error alone, so it stays 0 after a clean
    // end.
    for (;;) {
      auto next = (*stream)->Recv();
      if (!next.ok()) code = codeOf(next.error());
      if (!next.ok() || !next->has_value()) break;
      ++events;
    }
    EXPECT_EQ(events, c.events) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
  auto calls = fake_.Calls("RunCI");
  // Two rows and two calls: the stream that broke off with Unavailable was not opened again.
  ASSERT_EQ(calls.size(), 2u);
  // The recorded request is protobuf JSON, so the enum appears by its name and not as a number.
  EXPECT_THAT(calls[0].request_json, HasSubstr(R"("target":"IN_SESSION")"));
  EXPECT_EQ(calls[0].Metadata("authorization"), std::string("Bearer ") + kToken);
}

TEST_F(SessionsFixture, GenerateEnvironmentSendsTheWorkspaceAndReadsToTheResult) {
  fake_.ScriptGenerateEnvironment(
      {{fromJSON<sv1::GenerateEnvironmentResponse>(R"({"progress":{"kind":"SEARCH","message":"looking"}})"),
        fromJSON<sv1::GenerateEnvironmentResponse>(R"({"result":{"job":"develop","document":"eDogMQ=="}})")}});
  sv1::GenerateEnvironmentRequest req;
  req.set_parent(kParent);
  req.set_workspace_tar("tar bytes");
  req.set_repo("https://github.com/acme/tools");
  auto stream = plain_->GenerateEnvironment(ctx_, req);
  ASSERT_TRUE(stream.ok());
  auto progress = (*stream)->Recv();
  ASSERT_TRUE(progress.ok() && progress->has_value());
  EXPECT_EQ((*progress)->progress().message(), "looking");
  auto result = (*stream)->Recv();
  ASSERT_TRUE(result.ok() && result->has_value());
  // The script gives this bytes field in base64, as protobuf JSON requires, while the getter
  // returns the raw bytes.
  EXPECT_EQ((*result)->result().document(), "x: 1");
  auto end = (*stream)->Recv();
  ASSERT_TRUE(end.ok());
  // The result event doesn't end the stream by itself. One more Recv is needed to see the clean
  // end.
  EXPECT_FALSE(end->has_value());
  // The recorded JSON is parsed back into a message, since the tar bytes stand in it as base64 and
  // couldn't be compared as text directly.
  auto sent = fromJSON<sv1::GenerateEnvironmentRequest>(fake_.Calls("GenerateEnvironment").at(0).request_json);
  EXPECT_EQ(sent.workspace_tar(), "tar bytes");
  EXPECT_EQ(sent.repo(), "https://github.com/acme/tools");

  // The plane refuses a request without a workspace before any event.
  req.clear_workspace_tar();
  // The same request is reused with one field cleared, so the missing workspace is the sole
  // difference from the call that worked.
  auto refused = plain_->GenerateEnvironment(ctx_, req);
  // Opening a server stream succeeds even when the plane refuses the request. The refusal arrives
  // as the error of the first Recv, so a caller that checks just the open would miss it.
  ASSERT_TRUE(refused.ok());
  auto first = (*refused)->Recv();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(codeOf(first.error()), rpccode::kInvalidArgument);
}

TEST_F(SessionsFixture, AttachOpensReceivesPushedFramesAndEnds) {
  sv1::Session s = create();
  sv1::AttachResponse::Opened opened;
  // The scripted reply leaves session_name unset. The check further down expects the fake to fill
  // it in from the open request.
  opened.add_forwarding_endpoints("github");
  fake_.ScriptOpened(opened);

  auto stream = tls_->AttachSession(ctx_);
  ASSERT_TRUE(stream.ok());
  sv1::AttachRequest open;
  open.mutable_open()->set_name(s.name());
  open.mutable_open()->set_org_consent(true);
  // Calling the mutable accessor is enough to make the empty resume message present, which is what
  // has_resume() tests on the recorded request.
  open.mutable_open()->mutable_resume();
  ASSERT_TRUE((*stream)->Send(open).ok());

  auto first = (*stream)->Recv();
  // The message is chosen with a conditional because this assertion can also fail on an ok result
  // without a value, and then there is no error to print.
  ASSERT_TRUE(first.ok() && first->has_value()) << (first.ok() ? "" : first.error().Message());
  ASSERT_TRUE((*first)->has_opened());
  EXPECT_EQ((*first)->opened().forwarding_endpoints(0), "github");
  EXPECT_EQ((*first)->opened().session_name(), s.name());

  // Protobuf JSON may carry an integer as a string, so the quoted id is read as the number 7.
  auto begin = fromJSON<sv1::AttachResponse>(
      R"({"forwardRequest":{"begin":{"id":"7","hostname":"github","method":"GET","path":"/acme/tools/info/refs"}}})");
  // Pushed after the opened frame was received, so the order in which the two arrive is settled
  // and the next Recv must be this one.
  fake_.PushAttach(begin);
  auto pushed = (*stream)->Recv();
  ASSERT_TRUE(pushed.ok() && pushed->has_value());
  EXPECT_EQ((*pushed)->forward_request().begin().id(), 7u);

  sv1::AttachRequest answer;
  // The id repeats the one from the begin frame; it is what ties an answer to its forwarded
  // request.
  answer.mutable_forward_response()->mutable_end()->set_id(7);
  answer.mutable_forward_response()->mutable_end()->set_error("laptop: hostname not served by this attach");
  ASSERT_TRUE((*stream)->Send(answer).ok());
  // Waits until the fake has read both messages. The record keeps the order of sending: index 0 is
  // the open and index 1 the answer.
  auto recorded = fake_.WaitAttachRequests(2);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_TRUE(recorded[0].open().org_consent());
  EXPECT_TRUE(recorded[0].open().has_resume());
  EXPECT_EQ(recorded[1].forward_response().end().id(), 7u);

  fake_.EndAttach(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "attach refused for now"));
  auto end = (*stream)->Recv();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(codeOf(end.error()), rpccode::kFailedPrecondition);
  // The Recv above has already seen the end of the stream, so from here a Send must report failure
  // and not drop the message silently.
  EXPECT_FALSE((*stream)->Send(answer).ok());
}

TEST_F(SessionsFixture, AttachEndsWithItsContextOrARefusedOpen) {
  sv1::Session s = create();
  // The pair is unpacked into named variables because the lambda below captures the cancel
  // function, and a structured binding can't be captured before C++20.
  auto cancellable = WithCancel(ctx_);
  Context ctx = cancellable.first;
  CancelFunc cancelAttach = cancellable.second;
  auto stream = plain_->AttachSession(ctx);
  ASSERT_TRUE(stream.ok());
  sv1::AttachRequest open;
  open.mutable_open()->set_name(s.name());
  ASSERT_TRUE((*stream)->Send(open).ok());
  // Reading the opened frame first means the next Recv has nothing to return and blocks until the
  // cancel.
  ASSERT_TRUE((*stream)->Recv().ok());  // opened
  std::thread cancel([&] {
    // The pause gives the main thread time to block in Recv, so that the cancel interrupts a
    // waiting read. If it came earlier the expected code would be the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancelAttach();
  });
  auto end = (*stream)->Recv();
  // Joined before the assertion, because a failed ASSERT returns from the test at once and
  // destroying a thread that is still joinable terminates the program.
  cancel.join();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(codeOf(end.error()), rpccode::kCanceled);

  fake_.SetPhase(s.name(), sv1::REAPED);
  // Uses ctx_ again, since ctx is cancelled by now and would end the call before the plane could
  // refuse it.
  auto reaped = plain_->AttachSession(ctx_);
  ASSERT_TRUE(reaped.ok());
  // Opening the stream and sending both succeed; the plane judges the session when it handles the
  // open, so the refusal comes with Recv.
  ASSERT_TRUE((*reaped)->Send(open).ok());
  auto refused = (*reaped)->Recv();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(codeOf(refused.error()), rpccode::kFailedPrecondition);
}

TEST_F(SessionsFixture, ConsentWritesApplyAsThePlaneApplies) {
  sv1::Session s = create();
  EXPECT_EQ(s.short_id().empty(), false);
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test.
  EXPECT_EQ(s.name().rfind(std::string(kParent) + "/sessions/", 0), 0u);

  auto write = [&](const std::string& json) {
    auto req = fromJSON<sv1::SetEndpointConsentRequest>(json);
    req.set_name(s.name());
    return plain_->SetEndpointConsent(ctx_, req);
  };
  // Scopes compare without regard to case. "Acme/Tools" written here and "acme/tools" in the next
  // write are one binding, so the second write replaces the first and leaves a single entry with
  // push set.
  ASSERT_TRUE(write(R"({"hostname":"github","upsertBindings":[{"scope":"Acme/Tools","fetch":true}],"via":"WITH"})").ok());
  auto second = write(R"({"hostname":"github","upsertBindings":[{"scope":"acme/tools","fetch":true,"push":true}],
                          "via":"MENU"})");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  ASSERT_EQ(second->endpoint_consent_size(), 1);
  const sv1::EndpointConsent& github = second->endpoint_consent(0);
  ASSERT_EQ(github.bindings_size(), 1);
  EXPECT_EQ(github.bindings(0).scope(), "acme/tools");
  EXPECT_TRUE(github.bindings(0).push());
  EXPECT_TRUE(github.bindings(0).written_bound());  // an unwritten policy counts as bound

  // One write may change the source and remove bindings together. The removal names the scope in
  // capitals and still finds it, which leaves no bindings.
  auto source = write(R"({"hostname":"github","source":"LAPTOP","removeScopes":["ACME/TOOLS"],"via":"PROMPT"})");
  ASSERT_TRUE(source.ok());
  EXPECT_EQ(source->endpoint_consent(0).source(), sv1::EndpointConsent::LAPTOP);
  EXPECT_EQ(source->endpoint_consent(0).bindings_size(), 0);
  EXPECT_GE(source->endpoint_consent(0).revision(), 1);
  // This write touched the github endpoint last, so the endpoint's revision has caught up with the
  // revision of the whole reply.
  EXPECT_EQ(source->endpoint_consent(0).revision(), source->revision());

  sv1::ListConsentChangesRequest trail;
  trail.set_name(s.name());
  // Three writes were made and the page takes two, so the reply must say it is truncated. The
  // PROMPT write, which was the third, stands at index 1: the page ends with the newest change,
  // where the two oldest would have ended with MENU.
  trail.set_page_size(2);
  auto changes = plain_->ListConsentChanges(ctx_, trail);
  ASSERT_TRUE(changes.ok());
  ASSERT_EQ(changes->changes_size(), 2);
  EXPECT_TRUE(changes->truncated());
  EXPECT_EQ(changes->changes(1).via(), sv1::ConsentChange::PROMPT);
  // Neither of the earlier writes named a source, so the old value is still the unspecified one.
  EXPECT_EQ(changes->changes(1).old_source(), sv1::EndpointConsent::SOURCE_UNSPECIFIED);
  EXPECT_EQ(changes->changes(1).new_source(), sv1::EndpointConsent::LAPTOP);
  EXPECT_EQ(fake_.Trail(s.name()).size(), 3u);
}

TEST_F(SessionsFixture, ThePlaneRefusesWhatItWould) {
  sv1::Session s = create();
  // The reaped and the deleting session are separate ones, so s stays writable and the rows that
  // use it fail for the reason they name.
  sv1::Session reaped = create();
  fake_.SetPhase(reaped.name(), sv1::REAPED);
  sv1::Session deleting = create();
  fake_.SetDeleteRequested(deleting.name());

  // Returns a closure and not a result, so the call is made when its row runs and not while the
  // table is built. The request is captured by copy because it is local to this lambda.
  auto consent = [&](const std::string& name, const std::string& json) {
    auto req = fromJSON<sv1::SetEndpointConsentRequest>(json);
    req.set_name(name);
    return [this, req] { return failure(plain_->SetEndpointConsent(ctx_, req)); };
  };
  auto createWith = [&](const std::string& json) {
    auto req = fromJSON<sv1::CreateSessionRequest>(json);
    req.set_parent(kParent);
    return [this, req] { return failure(plain_->CreateSession(ctx_, req)); };
  };
  auto update = [&](const std::string& path) {
    sv1::UpdateSessionRequest req;
    req.mutable_session()->set_name(s.name());
    // The mask alone carries the path under test; of the session itself just the name is set.
    req.mutable_update_mask()->add_paths(path);
    return [this, req] { return failure(plain_->UpdateSession(ctx_, req)); };
  };
  sv1::ListSessionsRequest list;
  list.set_parent(kParent);
  list.set_page_token("not-a-token-it-gave");

  struct Case {
    const char* name;
    std::function<Error()> call;
    int code;
    std::string message;  // a part of it, when it matters
  };
  // Each row expects a code, and some a word of the message too. The carried-bindings row upserts
  // a/b but carries c/d, and the refusal has to name c/d, the scope with no upsert beside it.
  const std::vector<Case> cases = {
      {"create naming the session", createWith(R"({"session":{"name":"x","source":{"repository":"r"}}})"),
       rpccode::kInvalidArgument, ""},
      {"create without an environment", createWith(R"({"session":{"displayName":"x"}})"),
       rpccode::kInvalidArgument, ""},
      {"a mask path the call does not take", update("phase"), rpccode::kInvalidArgument, "phase"},
      {"carried bindings not upserted",
       consent(s.name(), R"({"hostname":"github","upsertBindings":[{"scope":"a/b","fetch":true}],
                            "carriedBindings":[{"scope":"c/d","push":true}]})"),
       rpccode::kInvalidArgument, "c/d"},
      {"an unknown page token", [&] { return failure(plain_->ListSessions(ctx_, list)); },
       rpccode::kInvalidArgument, ""},
      {"a write to a reaped session", consent(reaped.name(), R"({"hostname":"github","source":"NONE"})"),
       rpccode::kFailedPrecondition, ""},
      {"a write to a session being deleted", consent(deleting.name(), R"({"hostname":"github","source":"NONE"})"),
       rpccode::kFailedPrecondition, ""},
      {"github off while its bindings change",
       consent(s.name(), R"({"hostname":"github","source":"NONE","upsertBindings":[{"scope":"a/b","fetch":true}]})"),
       rpccode::kFailedPrecondition, ""},
  };
  for (const Case& c : cases) {
    Error e = c.call();
    EXPECT_EQ(codeOf(e), c.code) << c.name << ": " << e.Message();
    // An empty message is a substring of any text, so rows that leave it empty check the code
    // alone.
    EXPECT_THAT(e.Message(), HasSubstr(c.message)) << c.name;
  }
  // A refused write must not leave an entry in the session's trail of changes.
  EXPECT_EQ(fake_.Trail(reaped.name()).size(), 0u);
}

TEST_F(SessionsFixture, SwitchesGiveOtherDeploymentsRefusals) {
  sv1::Session s = create();
  // The switches are turned on after the session was created, so the session itself is made under
  // the default rules.
  fake_.RefuseDelegationGrants(true);
  fake_.RefuseSource("gcp", sv1::EndpointConsent::OWNER);
  fake_.RefuseOwnRepositoryRestriction(true);
  fake_.DelayClaudeRoute(true);

  auto created = plain_->CreateSession(
      ctx_, fromJSON<sv1::CreateSessionRequest>(std::string(R"({"parent":")") + kParent +
                                                R"(","session":{"source":{"repository":"https://github.com/a/b"},
                                                "endpointConsent":[{"hostname":"zolvane","source":"SEAT"}]}})"));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(codeOf(created.error()), rpccode::kUnimplemented);
  EXPECT_THAT(created.error().Message(), HasSubstr("delegation grants"));

  auto consent = [&](const std::string& json) {
    auto req = fromJSON<sv1::SetEndpointConsentRequest>(json);
    req.set_name(s.name());
    return plain_->SetEndpointConsent(ctx_, req);
  };
  auto source = consent(R"({"hostname":"gcp","source":"OWNER"})");
  // A success is mapped to 0, which equals none of the expected codes, so a wrongly accepted write
  // fails the comparison without error() being read from an ok result.
  EXPECT_EQ(source.ok() ? 0 : codeOf(source.error()), rpccode::kUnimplemented);
  auto own = consent(R"({"hostname":"github","upsertBindings":[{"scope":"ACME/tools","fetch":true}]})");
  EXPECT_EQ(own.ok() ? 0 : codeOf(own.error()), rpccode::kInvalidArgument);
  // The owner is the same as in the refused write and the repository differs, so the switch must
  // not refuse everything under that owner.
  EXPECT_TRUE(consent(R"({"hostname":"github","upsertBindings":[{"scope":"acme/other","fetch":true}]})").ok());
  // An error here doesn't mean that nothing happened: the reply is Unavailable, yet the route is
  // stored, as the lookup below shows. A caller must not take this code as proof that the write
  // was lost.
  auto route = consent(R"({"hostname":"claude","claudeRoute":{"vertex":{"project":"p","region":"r"}}})");
  EXPECT_EQ(route.ok() ? 0 : codeOf(route.error()), rpccode::kUnavailable);
  EXPECT_EQ(fake_.Find(s.name())->claude_vertex().project(), "p");  // stored all the same
}

TEST_F(SessionsFixture, ListingPagesOwnOrEveryOwnersSessions) {
  std::vector<std::string> mine;
  for (int i = 0; i < 3; ++i) mine.push_back(create().name());
  fake_.SetCaller("identities/someone-else");
  std::string theirs = create().name();
  // This has to be the identity under which the first three sessions were created, or the listing
  // with an empty owner would not return them.
  fake_.SetCaller("identities/fake-caller");

  auto page = [&](const std::string& owner, const std::string& token) {
    sv1::ListSessionsRequest req;
    req.set_parent(kParent);
    req.set_page_size(2);
    req.set_owner(owner);
    req.set_page_token(token);
    auto resp = plain_->ListSessions(ctx_, req);
    // The streamed text is evaluated only when the check fails, so error() isn't read from an ok
    // result.
    EXPECT_TRUE(resp.ok()) << resp.error().Message();
    // After a failure an empty response goes back. Its empty page token then ends the loop in the
    // lambda below.
    return resp.ok() ? *resp : sv1::ListSessionsResponse();
  };
  // Follows the tokens until one is empty. Three sessions at a page size of 2 take pages of 2 and
  // 1. The bound of 10 names stops the loop if full pages keep coming with a token that never runs
  // out.
  auto all = [&](const std::string& owner) {
    std::vector<std::string> names;
    std::string token;
    do {
      sv1::ListSessionsResponse r = page(owner, token);
      for (const auto& s : r.sessions()) names.push_back(s.name());
      token = r.next_page_token();
    } while (!token.empty() && names.size() < 10);
    return names;
  };
  EXPECT_EQ(all(""), mine);
  std::vector<std::string> every = mine;
  every.push_back(theirs);
  // An empty owner lists the caller's own sessions and "-" those of both owners. Comparing whole
  // vectors also fixes the order, which is the order of creation.
  EXPECT_EQ(all("-"), every);

  fake_.RepeatPageToken(true);
  // Calls page directly, because following the tokens would not end in the usual way once the same
  // token keeps coming back.
  sv1::ListSessionsResponse first = page("", "");
  sv1::ListSessionsResponse second = page("", first.next_page_token());
  EXPECT_FALSE(first.next_page_token().empty());
  EXPECT_EQ(second.next_page_token(), first.next_page_token());
}

TEST_F(SessionsFixture, PolicyAndLogins) {
  sv1::GetInstancePolicyRequest get;
  get.set_name(std::string(kParent) + "/policy");
  auto unwritten = plain_->GetInstancePolicy(ctx_, get);
  ASSERT_TRUE(unwritten.ok());
  // A policy that was never written can still be read: it has revision 0 and its fields are
  // absent, which is not the same as false.
  EXPECT_EQ(unwritten->revision(), 0);
  EXPECT_FALSE(unwritten->has_user_github());

  // The body sets both switches to false while the mask names one. That one becomes present with
  // the value false, and the other must stay absent.
  auto update = fromJSON<sv1::UpdateInstancePolicyRequest>(
      std::string(R"({"policy":{"name":")") + kParent +
      R"(/policy","userGoogle":false,"userGithub":false},"updateMask":"userGoogle"})");
  auto updated = plain_->UpdateInstancePolicy(ctx_, update);
  ASSERT_TRUE(updated.ok()) << updated.error().Message();
  EXPECT_TRUE(updated->has_user_google());
  EXPECT_FALSE(updated->has_user_github());  // not in the mask
  // The first write takes the revision from 0 to 1.
  EXPECT_EQ(updated->revision(), 1);

  fake_.SetGoogleOffered(false);
  auto google = fromJSON<sv1::CompleteGoogleUserAuthRequest>(
      std::string(R"({"parent":")") + kParent + R"(","code":"c","redirectUri":"http://127.0.0.1:1/","codeVerifier":"v"})");
  auto refused = plain_->CompleteGoogleUserAuth(ctx_, google);
  EXPECT_EQ(refused.ok() ? 0 : codeOf(refused.error()), rpccode::kFailedPrecondition);

  sv1::GetGitHubUserAuthRequest status;
  status.set_parent(kParent);
  EXPECT_FALSE(plain_->GetGitHubUserAuth(ctx_, status)->enrolled());
  auto github = fromJSON<sv1::CompleteGitHubUserAuthRequest>(
      std::string(R"({"parent":")") + kParent + R"(","code":"c","redirectUri":"http://127.0.0.1:1/","codeVerifier":"v"})");
  ASSERT_TRUE(plain_->CompleteGitHubUserAuth(ctx_, github).ok());
  // Enrolment is read three times around the two writes: false before the login, true after it and
  // false again after the logout.
  EXPECT_TRUE(plain_->GetGitHubUserAuth(ctx_, status)->enrolled());
  sv1::DeleteGitHubUserAuthRequest logout;
  logout.set_parent(kParent);
  ASSERT_TRUE(plain_->DeleteGitHubUserAuth(ctx_, logout).ok());
  EXPECT_FALSE(plain_->GetGitHubUserAuth(ctx_, status)->enrolled());
}

// Beside the scripted fake platform, which answers the plane's other
// services, the typed fake serves its unary calls and its streams.
TEST(SessionsBesideThePlatformTest, ServesCallsAndStreams) {
  // Declared before the platform that is given its address, so it is destroyed after it.
  fake::sessions::SessionsFake sessions;
  auto platform = fake::StartFakePlatform({&sessions});
  ASSERT_TRUE(platform);
  auto channel = grpc::CreateChannel(platform->address(), grpc::InsecureChannelCredentials());
  SessionsClient client(
      std::make_shared<connection::Connection>(channel, connection::DialTarget{platform->address(), false},
                                               connection::ConnectionOptions{}));
  Context ctx = Context::Background();
  sv1::CreateSessionRequest create;
  create.set_parent(kParent);
  // A workspace label is accepted as the session's environment here, whereas the refusal table
  // above shows that a session with just a display name is turned away.
  create.mutable_session()->mutable_workspace()->set_label("/home/dev/tools");
  auto created = client.CreateSession(ctx, create);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  sv1::RunCIRequest run;
  run.set_name(created->name());
  auto stream = client.RunCI(ctx, run);
  ASSERT_TRUE(stream.ok());
  // No RunCI script was set, so the stream ends cleanly without a single event.
  auto end = (*stream)->Recv();
  ASSERT_TRUE(end.ok()) << end.error().Message();
  EXPECT_FALSE(end->has_value());
  platform->Shutdown();
}

TEST(EnumNameTest, UnnamedNumbersPrintAsDigits) {
  EXPECT_EQ(EnumName(sv1::REAPED), "REAPED");
  // Proto3 enums are open: a number without a declared name can arrive from a newer server. It is
  // printed as digits, so it isn't lost.
  EXPECT_EQ(EnumName(static_cast<sv1::Phase>(9)), "9");
  EXPECT_EQ(EnumName(static_cast<sv1::AttachResponse::GrantResult::Status>(42)), "42");
  // A nested enum prints the bare name of its value, without the enclosing message's name.
  EXPECT_EQ(EnumName(sv1::AttachResponse::ModelCredentialResult::STATUS_HOST_TOO_OLD), "STATUS_HOST_TOO_OLD");
}

TEST(GitIdentityTest, ValuesPassOrNameTheirFirstFault) {
  struct Case {
    const char* name;
    std::string who, email;
    std::string want;  // "" passes
  };
  // The rows fix the order of the checks. 256 letters and a '<' make 257 bytes, and the length is
  // reported, not the bracket. U+0085 is a control character of two bytes in UTF-8, so a test on
  // single ASCII bytes would miss it. A hex escape takes in as many hex digits as follow it, so
  // the letter after one must not be A to F; L is fine.
  const std::vector<Case> cases = {
      {"exactly the limit", std::string(256, 'a'), "a@b", ""},
      {"over the limit, with an angle bracket too", std::string(256, 'a') + "<", "",
       "name: 257 bytes is over the limit of 256"},
      {"next line (U+0085)", "Ada\xC2\x85Lovelace", "", "name: contains a control character"},
      {"line separator (U+2028) is no control character", "Ada\xE2\x80\xA8Lovelace", "", ""},
      {"delete", "Ada\x7F", "", "name: contains a control character"},
      {"tab", "Ada\tL", "", "name: contains a control character"},
      {"invalid UTF-8", "Ada\xFF", "", "name: not valid UTF-8"},
      {"an e-mail in angle brackets", "Ada", "<a@b>", "email: contains '<' or '>'"},
      {"a bad name is reported before a bad e-mail", "<Ada>", "<a@b>", "name: contains '<' or '>'"},
      {"both empty", "", "", ""},
  };
  for (const Case& c : cases) {
    sv1::GitIdentity id;
    id.set_name(c.who);
    id.set_email(c.email);
    Status s = ValidateGitIdentity(&id);
    EXPECT_EQ(s.ok() ? "" : s.error().Message(), c.want) << c.name;
  }
  // A null identity counts as none given and passes, as the empty one does.
  EXPECT_TRUE(ValidateGitIdentity(nullptr).ok());
}

}  // namespace
}  // namespace zolva::platform::sandbox::testing
