// The registry searches against the typed registry fake (bearer checked,
// transient failures retried with warnings), the web search against a
// loopback server that checks its token, and the question to the user.
#include <atomic>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "agent/shared/progress.h"
#include "agent/tools/search_tools.h"
#include "base/json.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/registry/registry_v1_clients.h"
#include "support/test_paths.h"
#include "tests/fake/registry/registry_api.h"
#include "tools_test_util.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"

namespace zolva::agent::tools {
namespace {

using testing::Call;
using testing::TempDir;

const std::string kOrg(40, 'a');

class RegistrySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.state.RequireBearer("tok");
    server_ = fake::StartFakePlatform(api_.Services());
    ASSERT_TRUE(server_);
    auto built = platform::facade::NewClients(Context::Background(), server_->url(), "sid", "tok",
                                              {platform::facade::WithVersion(platform::facade::Version::V1)});
    ASSERT_TRUE(built.ok()) << built.error().Message();
    facade_ = std::move(*built);
    client_ = NewRegistryClient(facade_->V1().Connection(), facade_->V1().Registry());
    ctx_ = logging::WithLogger(Context::Background(), logging::New(logging::NewTextHandler(&log_, &level_)));
  }

  fake::registry::RegistryAPI api_;
  std::unique_ptr<fake::ScriptedServer> server_;
  std::unique_ptr<platform::facade::Clients> facade_;
  RegistryClientPtr client_;
  std::ostringstream log_;
  std::atomic<int> level_{loglevel::kDebug};
  Context ctx_;
};

TEST_F(RegistrySearch, MatchesDashPiecesAfterTwoUnavailableAnswers) {
  for (const char* n : {"python", "cpython", "my-python-app", "Vorlen-Base", "node"}) api_.state.AddRepo(kOrg, n);
  api_.state.AddRepo(kOrg + "/" + std::string(16, 'f'), "python-nested");
  api_.state.FailWith("v1.ListRepos", grpc::Status(grpc::StatusCode::UNAVAILABLE, "try later"), 2);
  SearchRegistryTool tool(kOrg, client_);

  auto j = Call(tool, R"({"query":"python"})", ctx_);
  EXPECT_EQ(j, nlohmann::json::parse(R"({"repositories":["python","my-python-app"],"query":"python","count":2})"));
  auto calls = api_.state.Calls("v1.ListRepos");
  ASSERT_EQ(calls.size(), 3u);
  regv1::RepoFilter sent;
  ASSERT_TRUE(sent.ParseFromString(calls.back().request_bytes));
  EXPECT_EQ(sent.uidp().children_of(), kOrg);
  EXPECT_EQ(calls.back().Metadata("authorization"), "Bearer tok");
  std::string log = log_.str();
  EXPECT_NE(log.find("transient error (attempt 1/3)"), std::string::npos) << log;
  EXPECT_NE(log.find("transient error (attempt 2/3)"), std::string::npos) << log;

  EXPECT_EQ(Call(tool, R"({"query":"Base"})", ctx_)["repositories"], nlohmann::json({"Vorlen-Base"}));
  auto none = Call(tool, R"({"query":"ruby"})", ctx_);
  EXPECT_TRUE(none["repositories"].is_null());
  EXPECT_EQ(none["count"], 0);

  api_.state.FailWith("v1.ListRepos", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no"), 1);
  auto denied = Call(tool, R"({"query":"python"})", ctx_);
  EXPECT_EQ(denied["error"].get<std::string>().rfind("failed to list repositories: ", 0), 0u);
  EXPECT_EQ(api_.state.Calls("v1.ListRepos").size(), 6u);  // not retried
}

TEST_F(RegistrySearch, TagsFilterByPrefixAndAMissingRepositoryIsNamed) {
  std::string go = api_.state.AddRepo(kOrg, "go").uid();
  for (const char* t : {"1.21", "1.21.5", "1.21-dev", "11.21", "1.22"}) api_.state.AddTag(go, t, "sha256:" + std::string(64, 'b'));
  SearchImageTagsTool tool(kOrg, client_);
  auto j = Call(tool, R"({"image":"go","query":"1.21"})", ctx_);
  std::vector<std::string> names;
  for (const auto& t : j["tags"]) names.push_back(t["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.21", "1.21-dev", "1.21.5"}));
  EXPECT_EQ(j["count"], 3);
  EXPECT_EQ(j["query"], "1.21");
  regv1::TagFilter sent;
  ASSERT_TRUE(sent.ParseFromString(api_.state.Calls("v1.ListTags").back().request_bytes));
  EXPECT_EQ(sent.uidp().descendants_of(), go);
  EXPECT_TRUE(sent.exclude_referrers() && sent.exclude_dates() && sent.exclude_epochs() && sent.exclude_vcs_snapshots());

  EXPECT_EQ(Call(tool, R"({"image":"rust"})", ctx_),
            nlohmann::json::parse(R"({"image":"rust","error":"repository \"rust\" not found in registry","tags":[],"count":0})"));
  auto stranger = platform::facade::NewClients(Context::Background(), server_->url(), "sid", "other",
                                               {platform::facade::WithVersion(platform::facade::Version::V1)});
  SearchImageTagsTool refused(kOrg, NewRegistryClient((*stranger)->V1().Connection(), (*stranger)->V1().Registry()));
  EXPECT_EQ(Call(refused, R"({"image":"go"})", ctx_)["error"].get<std::string>().rfind("failed to list repositories: ", 0), 0u);
}

// A search API on 127.0.0.1 that refuses a request without the key.
class FakeSearch {
 public:
  FakeSearch() {
    server_.Get("/res/v1/web/search", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_.push_back(req.get_param_value("q") + "|" + req.get_param_value("count") + "|" + req.get_header_value("Accept"));
      if (req.get_header_value("X-Subscription-Token") != "key") {
        res.status = 401;
        res.set_content("{\"error\":\"unauthorized\"}", "application/json");
        return;
      }
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeSearch() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/res/v1/web/search"; }
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::vector<std::string> seen_;
};

TEST(WebSearch, AsksForAtMostTenCleansMarkupAndCutsErrorBodies) {
  FakeSearch fake;
  WebSearchTool tool("key");
  tool.SetSearchURL(fake.url());
  fake.Answer(200, R"({"web":{"results":[{"title":"T","url":"https://u","description":"use <strong>humble</strong> now"},
                      {"title":"L","url":"https://l","description":"a < b"}]},"other":1})");
  auto j = Call(tool, R"({"query":"ros foxy successor","count":25})");
  EXPECT_EQ(j, nlohmann::json::parse(R"({"query":"ros foxy successor","results":[
      {"title":"T","url":"https://u","description":"use humble now"},{"title":"L","url":"https://l","description":"a < b"}]})"));
  Call(tool, R"({"query":"x"})");
  fake.Answer(429, std::string(500, 'r'));
  auto limited = Call(tool, R"({"query":"x","count":2})");
  EXPECT_EQ(limited["error"], "search API returned status 429: " + std::string(200, 'r') + "...");
  EXPECT_EQ(fake.Seen(), (std::vector<std::string>{"ros foxy successor|10|application/json", "x|5|application/json",
                                                   "x|2|application/json"}));

  WebSearchTool wrongKey("nope");
  wrongKey.SetSearchURL(fake.url());
  EXPECT_EQ(Call(wrongKey, R"({"query":"x"})")["error"], "search API returned status 401: {\"error\":\"unauthorized\"}");

  WebSearchTool noKey("");
  noKey.SetSearchURL(fake.url());
  auto missing = Call(noKey, R"({"query":"x"})");
  EXPECT_EQ(missing["query"], "x");
  EXPECT_EQ(missing["error"].get<std::string>().rfind("BRAVE_SEARCH_API_KEY not set. Web search is unavailable.\n\nTo enable web search:\n1. Get a free API key from ", 0), 0u);
  EXPECT_EQ(fake.Seen().size(), 4u);
}

TEST(CleanDescription, RemovesTagsAndKeepsALoneLessThan) {
  struct Case {
    std::string in, out;
  } cases[] = {{"  <b>bold</b> text ", "bold text"}, {"1 < 2", "1 < 2"}, {"a &amp; <i>b", "a &amp; b"}, {"x <y", "x <y"}};
  for (const Case& c : cases) EXPECT_EQ(cleanDescription(c.in), c.out) << c.in;
}

// A pipe holding `input`, closed for writing.
int pipeWith(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  return fds[0];
}

TEST(AskUser, PicksSuggestionsTakesCustomAnswersAndTypedText) {
  struct Case {
    std::string input, response, error;
  } cases[] = {
      {"2\n", "B", ""},
      {"3\ncustom\n", "custom", ""},
      {"3", "3", ""},
      {"7\n", "7", ""},
      {" yes \n", "yes", ""},
      {"", "", "failed to get user input: no input received"},
  };
  for (const Case& c : cases) {
    int fd = pipeWith(c.input);
    std::ostringstream out;
    AskUserTool tool(std::make_shared<TerminalInputHandler>(fd, &out));
    auto j = Call(tool, R"({"question":"Which?","suggestions":["A","B"],"context":"why"})");
    ::close(fd);
    EXPECT_EQ(j["response"], c.response) << c.input;
    EXPECT_EQ(j.value("error", ""), c.error) << c.input;
    EXPECT_NE(out.str().find("\u26a0\ufe0f  Which?\n\nContext: why\n\nSuggestions:\n  1. A\n  2. B\n  3. Enter custom solution\n\n> Your choice: "),
              std::string::npos);
  }
}

TEST(AskUser, AsksThroughTheInstalledFunctionAndStopsWaitingWhenCancelled) {
  shared::SetUserInputFunc([](const std::string& q, const std::vector<std::string>& s, const std::string&) -> Result<std::string> {
    return q + "/" + std::to_string(s.size());
  });
  AskUserTool viaInterface(nullptr);
  EXPECT_EQ(Call(viaInterface, R"({"question":"Q","suggestions":["a"]})")["response"], "Q/1");
  shared::SetUserInputFunc(nullptr);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // nothing is ever written
  std::ostringstream out;
  AskUserTool waiting(std::make_shared<TerminalInputHandler>(fds[0], &out));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread later([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c();
  });
  auto j = Call(waiting, R"({"question":"Q"})", ctx);
  later.join();
  EXPECT_EQ(j["error"], "failed to get user input: context canceled");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(AgentToolProbe, AsksOnStandardErrorAndAnswersOnStandardOutput) {
  TempDir d;
  std::string cmd = std::string("printf '3\\ncustom\\n' | ") + ZOLVA_TOOL_PROBE +
                    " ask_user '{\"question\":\"Which base?\",\"suggestions\":[\"a\",\"b\"]}' 2>" + d.path() + "/err";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, "{\"response\":\"custom\"}\n");
  std::string err = d.Read("err");
  EXPECT_NE(err.find("Which base?"), std::string::npos);
  EXPECT_NE(err.find("> Enter your solution: "), std::string::npos);
}

}  // namespace
}  // namespace zolva::agent::tools
