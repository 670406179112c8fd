// The session loop over an in-memory stream, the server address rules and
// the base images a session allows.
#include <cstdlib>
#include <deque>
#include <filesystem>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "agent/client/client.h"
#include "agent/client/kinds.h"
#include "support/run_program.h"
#include "zolvane/platform/agent/v1alpha1/tarpen.pb.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"

namespace zolva::agent::client {
namespace {

namespace fs = std::filesystem;

// Messages are written in protobuf's JSON form, with camelCase field names. The check is EXPECT
// because ASSERT cannot be used in a function that returns a value.
pb::TARPENServiceSessionResponse msg(const std::string& json) {
  pb::TARPENServiceSessionResponse m;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &m).ok()) << json;
  return m;
}

// Answers from a list; records what the client sent.
class memoryStream : public session::Stream {
 public:
  explicit memoryStream(std::deque<pb::TARPENServiceSessionResponse> replies) : replies_(std::move(replies)) {}
  Status Send(session::RequestPtr req) override {
    // The request is copied, so a later change to the shared message cannot alter the record.
    sent.push_back(*req);
    return OkStatus();
  }
  Result<session::ResponsePtr> Recv() override {
    // An OK result holding a null pointer marks the end of the stream. The loop reports it as
    // "server closed stream unexpectedly" when no result or error message came before it.
    if (replies_.empty()) return session::ResponsePtr();
    auto m = std::make_shared<pb::TARPENServiceSessionResponse>(std::move(replies_.front()));
    replies_.pop_front();
    return session::ResponsePtr(std::move(m));
  }
  std::vector<pb::TARPENServiceSessionRequest> sent;

 private:
  std::deque<pb::TARPENServiceSessionResponse> replies_;
};

// The session writes its folder below TMPDIR and the working directory, so both are moved into a
// temporary directory. TearDown steps out of that directory before deleting it.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::zolva::testing::MakeTempDir("zolva-session-loop");
    ::setenv("TMPDIR", dir_.c_str(), 1);
    cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(cwd_);
    ::unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  // Runs a session over `replies` (after the SessionInfo); the stream is kept for inspection.
  Status run(std::vector<std::string> replies, UserInputFunc input = nullptr) {
    // StartSession takes the SessionInfo, so `replies` holds just what Run sees. That is why a
    // second sessionInfo among the replies counts as an unexpected message.
    std::deque<pb::TARPENServiceSessionResponse> all = {msg(R"({"sessionInfo": {"sessionId": "s1"}})")};
    for (const auto& r : replies) all.push_back(msg(r));
    stream_ = std::make_shared<memoryStream>(all);
    // The lambda captures this local pointer by value, so it shares the stream without depending
    // on the fixture member, which the next run replaces.
    auto stream = stream_;
    client_ = std::make_unique<Client>([stream](const Context&) -> Result<session::StreamPtr> { return stream; },
                                       std::make_shared<tools::Registry>());
    // The callback is set before the session starts. A null one selects the path where suggestions
    // or an error text answer the questions.
    client_->userInput = std::move(input);
    auto s = client_->StartSession(Context::Background(), {});
    // A failed start is returned like a failed run, so callers see a single Status for both steps.
    if (!s.ok()) return s.error();
    return (*s)->Run(Context::Background());
  }
  std::string dir_;
  fs::path cwd_;
  std::shared_ptr<memoryStream> stream_;
  std::unique_ptr<Client> client_;
};

// The loop succeeds only in the last case, where a result message arrives; progress before it is
// passed over. An empty message, with no member of the oneof set, is named <nil> in the error.
TEST_F(LoopTest, EndingsOfTheLoop) {
  struct Case {
    std::vector<std::string> replies;
    std::string error;  // empty: success
  } cases[] = {
      {{}, "server closed stream unexpectedly"},
      {{R"({"sessionInfo": {"sessionId": "again"}})"},
       "unexpected server message type: *TARPENServiceSessionResponse_SessionInfo"},
      {{"{}"}, "unexpected server message type: <nil>"},
      {{R"({"error": {"message": "boom", "resumable": true}})"}, "server error (resumable=true): boom"},
      {{R"({"progress": {"phase": "p"}})", R"({"result": {"success": true}})"}, ""},
  };
  // Each pass builds a new stream and client but reuses the id s1 in the same directory, so a
  // session must also start over an earlier one's folder.
  for (const auto& c : cases) {
    Status s = run(c.replies);
    if (c.error.empty()) EXPECT_TRUE(s.ok()) << s.error().Message();
    else EXPECT_EQ(s.ok() ? "" : s.error().Message(), c.error);
  }
}

TEST_F(LoopTest, QuestionsAreAnsweredWithTheFirstSuggestionOrAnError) {
  const std::string end = R"({"result": {"success": true}})";
  ASSERT_TRUE(run({R"({"userInputRequest": {"requestId": "q1", "question": "?", "suggestions": ["yes", "no"]}})",
                   R"({"userInputRequest": {"requestId": "q2", "question": "?"}})", end})
                  .ok());
  // sent[0] is the request that opened the session, so the answers to the two questions are at 1
  // and 2.
  ASSERT_EQ(stream_->sent.size(), 3u);
  EXPECT_EQ(stream_->sent[1].user_input().response(), "yes");
  EXPECT_EQ(stream_->sent[2].user_input().request_id(), "q2");
  // The error text travels as an ordinary response. The session goes on to its result, and the run
  // still succeeds.
  EXPECT_EQ(stream_->sent[2].user_input().response(),
            "ERROR: user input required but no UserInputFunc configured");

  // With a callback configured its answer wins: "typed" is sent although "a" was suggested.
  ASSERT_TRUE(run({R"({"userInputRequest": {"requestId": "q3", "question": "?", "suggestions": ["a"]}})", end},
                  [](const std::string&, const std::vector<std::string>&, const std::string&) -> Result<std::string> {
                    return std::string("typed");
                  })
                  .ok());
  EXPECT_EQ(stream_->sent[1].user_input().response(), "typed");
}

// An address without a scheme is treated like https: TLS, with port 443 added when none is given.
// An http address is plaintext and gets no default port, so "[::1]" stays as it is.
TEST(ServerAddress, PlainTextOnlyToLoopback) {
  struct Case {
    const char* addr;
    const char* target;
    bool plaintext, loopback;
  } cases[] = {
      {"http://127.0.0.1:9000", "127.0.0.1:9000", true, true},
      {"http://[::1]:9000", "[::1]:9000", true, true},
      {"http://[::1]", "[::1]", true, true},
      {"http://localhost:1", "localhost:1", true, true},
      {"http://127.8.9.10:1", "127.8.9.10:1", true, true},
      {"http://10.0.0.5:9000", "10.0.0.5:9000", true, false},
      {"http://localhost.evil.test:1", "localhost.evil.test:1", true, false},
      {"https://agent.test", "agent.test:443", false, false},
      {"agent.test", "agent.test:443", false, false},
      {"agent.test:8443", "agent.test:8443", false, false},
  };
  for (const auto& c : cases) {
    ServerTarget t = parseServerAddr(c.addr);
    EXPECT_EQ(t.target, c.target) << c.addr;
    EXPECT_EQ(t.plaintext, c.plaintext) << c.addr;
    if (t.plaintext) {
      EXPECT_EQ(isLoopbackTarget(t.target), c.loopback) << c.addr;
    }
  }
  // The other two arguments are null, so the refusal rests on the address alone. Only the start of
  // the message is pinned, up to the colon after the target.
  auto refused = Client::New("http://10.0.0.5:9000", nullptr, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message().rfind("refusing to send OAuth bearer to insecure non-loopback target "
                                            "\"10.0.0.5:9000\": ",
                                            0),
            0u);
}

// Flags and the AS alias are skipped and the keyword matches in either case. A later FROM naming a
// stage is still reported, scratch is not, a FROM without an image adds nothing, and ${V} stays
// unexpanded.
TEST(BaseImages, FromLinesAsWritten) {
  struct Case {
    const char* dockerfile;
    std::vector<std::string> images;
  } cases[] = {
      {"FROM --platform=linux/amd64 base:1 AS build\nFROM build\n", {"base:1", "build"}},
      {"from scratch\n", {}},
      {"# FROM commented:1\nFROM\n", {}},
      {"ARG V=1\nFROM img:${V}\n", {"img:${V}"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(baseImages(c.dockerfile), c.images) << c.dockerfile;
}

// Answers both queries successfully with empty lists. The test below needs a client that exists,
// not one with content.
class emptyRegistry : public tools::RegistryClient {
 public:
  Result<std::vector<tools::regv1::Repo>> ListRepos(const Context&, const tools::regv1::RepoFilter&) override {
    return std::vector<tools::regv1::Repo>{};
  }
  Result<std::vector<tools::regv1::Tag>> ListTags(const Context&, const tools::regv1::TagFilter&) override {
    return std::vector<tools::regv1::Tag>{};
  }
};

// The counts are exact, so adding or removing a client tool changes both numbers. Setting
// externalRegistry takes two tools away: 19 becomes 17.
TEST(SessionTools, RegistrySearchesOnlyWithGroupClientAndNoExternalRegistry) {
  SessionConfig cfg;
  cfg.groupID = std::string(40, 'a');
  cfg.registryClient = std::make_shared<emptyRegistry>();
  EXPECT_EQ(createClientRegistry(cfg, nullptr, std::nullopt, true).registry->List().size(), 19u);
  cfg.externalRegistry = "mirror.test/zolvane-remote";
  EXPECT_EQ(createClientRegistry(cfg, nullptr, std::nullopt, true).registry->List().size(), 17u);
}

}  // namespace
}  // namespace zolva::agent::client
