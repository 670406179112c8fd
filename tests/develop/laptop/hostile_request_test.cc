// A session host that writes header lines, request lines or whole requests
// of its own into a forwarded request: the forwarding client and the laptop
// forwarder, end to end against an upstream that keeps the raw bytes of
// every request head, over HTTP/1.1 and HTTP/2 with the tests' CA. A
// malformed request is answered 400 before the gate is asked and before any
// credential is looked up, and the forwarding log names the fault without
// the value.
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "develop/forwarding/client.h"
#include "develop/forwarding/gate_fixture.h"
#include "develop/laptop/forwarder.h"
#include "fake/rawhttp/raw_upstream.h"
#include "fake/registry/fake_registry.h"
#include "laptop_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::laptop {
namespace {

using forwarding::Catalog;
using forwarding::Entry;
using testing::readAll;
namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
using Frame = sv1::ForwardResponse;

const std::string kRegistry = Catalog::Default().RegistryHostname();
const std::string kGitPath = "/acme/app.git/info/refs";
const std::string kGitQuery = "service=git-upload-pack";
const std::string kTokenQuery = "scope=repository:library/alpine:pull";

struct Hostile {
  std::string name;
  std::string hostname, method, path, query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string fault;  // after "malformed request: "
};

std::string valueFault(const std::string& header) { return "header \"" + header + "\" has a control character in its value"; }

// Every value, path and query below holds one of the markers the log must
// never show.
std::vector<Hostile> hostileRequests() {
  const std::string git = "github";
  return {
      {"a second request behind the first, to a repository the gate never saw", git, "GET", kGitPath, kGitQuery,
       {{"Accept", "*/*\r\n\r\nPOST /victim/secret/git-receive-pack HTTP/1.1\r\nHost: github.com\r\nContent-Length: 0"}},
       valueFault("Accept")},
      {"a push-scope token request behind an allowed pull-scope one", kRegistry, "GET", "/token", kTokenQuery,
       {{"Accept", "*/*\r\n\r\nGET /token?scope=repository:victim/secret:push HTTP/1.1\r\nHost: " + kRegistry}},
       valueFault("Accept")},
      {"a header line in a name", git, "GET", kGitPath, kGitQuery, {{"X-A\r\nX-Injected", "victim"}},
       "header name \"X-A\\r\\nX-Injected\" is not an HTTP token"},
      {"a lone line feed, which HTTP/2 framing turns into a header", git, "GET", kGitPath, kGitQuery,
       {{"User-Agent", "git/2.39\nX-Injected: victim"}}, valueFault("User-Agent")},
      {"a lone carriage return", git, "GET", kGitPath, kGitQuery, {{"User-Agent", "git\rX-Injected: victim"}},
       valueFault("User-Agent")},
      {"a NUL", kRegistry, "GET", "/v2/", "", {{"Accept", std::string("victim\0x", 8)}}, valueFault("Accept")},
      {"another control byte", kRegistry, "GET", "/v2/", "", {{"Accept", "victim\x01"}}, valueFault("Accept")},
      {"a DEL byte", kRegistry, "GET", "/v2/", "", {{"Accept", "victim\x7f"}}, valueFault("Accept")},
      {"an HTTP/2 pseudo-header", git, "GET", kGitPath, kGitQuery, {{":path", "/victim/secret/git-receive-pack"}},
       "header name \":path\" is not an HTTP token"},
      {"a space in a name", git, "GET", kGitPath, kGitQuery, {{"Authorization ", "victim"}},
       "header name \"Authorization \" is not an HTTP token"},
      {"an empty name", git, "GET", kGitPath, kGitQuery, {{"", "victim"}}, "header name \"\" is not an HTTP token"},
      {"a request line in the method", git, "POST /victim/secret/git-receive-pack HTTP/1.1\r\nHost: github.com\r\n\r\nGET",
       kGitPath, kGitQuery, {}, "its method is not an HTTP token"},
      {"a space in the method", git, "GET /victim", kGitPath, kGitQuery, {}, "its method is not an HTTP token"},
      {"an empty method", kRegistry, "", "/v2/", "", {}, "its method is not an HTTP token"},
      {"a request line in the path", git, "GET",
       kGitPath + " HTTP/1.1\r\nHost: github.com\r\n\r\nPOST /victim/secret/git-receive-pack", kGitQuery, {},
       "its path holds a control character or a space"},
      {"a space in the path", kRegistry, "GET", "/v2/victim x", "", {}, "its path holds a control character or a space"},
      {"a tab in the path", kRegistry, "GET", "/v2/victim\tx", "", {}, "its path holds a control character or a space"},
      {"a header line in the query", kRegistry, "GET", "/token", kTokenQuery + " HTTP/1.1\r\nX-Injected: victim", {},
       "its query holds a control character or a space"},
      {"a space in the query", kRegistry, "GET", "/token", "scope=repository:victim/x:pull x", {},
       "its query holds a control character or a space"},
  };
}

// Counts every resolution and every secret asked for.
class CountingHelper final : public Helper {
 public:
  std::string Describe() override { return "counting"; }
  Result<Credential> Get(const Context&) override {
    ++gets;
    return SecretOnly("octo:pw");
  }
  std::atomic<int> gets{0};
};

class Sink {
 public:
  forwarding::SendFunc send() {
    return [this](const Frame& f) -> Status {
      std::lock_guard<std::mutex> held(mu_);
      frames_.push_back(f);
      cv_.notify_all();
      return OkStatus();
    };
  }
  // The frames of `id` once its End was sent.
  std::vector<Frame> answer(uint64_t id) {
    std::unique_lock<std::mutex> held(mu_);
    auto of = [&] {
      std::vector<Frame> out;
      for (const Frame& f : frames_)
        if ((f.has_begin() && f.begin().id() == id) || (f.has_body() && f.body().id() == id) ||
            (f.has_end() && f.end().id() == id))
          out.push_back(f);
      return out;
    };
    EXPECT_TRUE(cv_.wait_for(held, std::chrono::seconds(20), [&] { return !of().empty() && of().back().has_end(); }))
        << "no answer for " << id;
    return of();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
};

sv1::ForwardRequest beginFrame(uint64_t id, const Hostile& r) {
  sv1::ForwardRequest f;
  auto* b = f.mutable_begin();
  b->set_id(id);
  b->set_hostname(r.hostname);
  b->set_method(r.method);
  b->set_path(r.path);
  b->set_query(r.query);
  b->set_route(sv1::ForwardRequest::SOURCE);
  for (const auto& [name, value] : r.headers) {
    sv1::HttpHeader* h = b->add_headers();
    h->set_name(name);
    h->set_value(value);
  }
  return f;
}

sv1::ForwardRequest endFrame(uint64_t id) {
  sv1::ForwardRequest f;
  f.mutable_end()->set_id(id);
  return f;
}

// The parameter: whether the upstream offers HTTP/2.
class HostileRequestTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(fake::MakeTestCA(dir_.path(), ca_, error, {"github.com", kRegistry})) << error;
    upstream_ = std::make_unique<fake::RawUpstream>(fake::RawUpstreamOptions{ca_.server_cert, ca_.server_key, GetParam()});
    std::string port = std::to_string(upstream_->port());
    fwd_ = Forwarder::New({WithLogPath(dir_.path() + "/forward.log"),
                           WithUpstream({std::chrono::seconds(60),
                                         {"github.com:443:127.0.0.1:" + port, kRegistry + ":443:127.0.0.1:" + port},
                                         ca_.ca_cert})});
    fwd_->resolve = [this](const Entry&) -> Result<HelperPtr> {
      ++resolved_;
      return HelperPtr(helper_);
    };
    forwarding::GateConfig cfg;
    cfg.session = {"g1", "S1", "instances/g1/sessions/S1", "https://github.com/acme/app", "", {}};
    cfg.clock = std::make_shared<forwarding::testing::ManualClock>();
    cfg.record = &recorder_;
    gate_ = forwarding::NewGate(cfg);
    gate_->SetAsker(asker_);
    Entry github, registry;
    github.hostname = "github";
    github.repo = {"acme", "app"};
    registry.hostname = kRegistry;
    client_ = forwarding::NewClient(sink_.send(), fwd_.get(), gate_, {github, registry});
  }
  void TearDown() override {
    if (client_) client_->Close();
  }
  std::vector<Frame> roundTrip(uint64_t id, const Hostile& r) {
    client_->Handle(Context::Background(), beginFrame(id, r));
    client_->Handle(Context::Background(), endFrame(id));
    return sink_.answer(id);
  }
  std::vector<std::string> logLines() {
    std::ifstream in(dir_.path() + "/forward.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::TempDir dir_;
  fake::TestCA ca_;
  std::unique_ptr<fake::RawUpstream> upstream_;
  std::shared_ptr<CountingHelper> helper_ = std::make_shared<CountingHelper>();
  std::atomic<int> resolved_{0};
  std::unique_ptr<Forwarder> fwd_;
  forwarding::testing::OkRecorder recorder_;
  std::shared_ptr<forwarding::testing::QueueAsker> asker_ = std::make_shared<forwarding::testing::QueueAsker>();
  std::shared_ptr<forwarding::Gate> gate_;
  Sink sink_;
  std::unique_ptr<forwarding::Client> client_;
};

TEST_P(HostileRequestTest, RefusedBeforeTheGateAndAnyCredential) {
  std::vector<Hostile> rows = hostileRequests();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::vector<Frame> answer = roundTrip(i + 1, rows[i]);
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0].begin().status(), 400);
    EXPECT_EQ(answer[1].body().chunk(), "laptop: malformed request: " + rows[i].fault + "\n");
    EXPECT_EQ(answer[2].end().error(), "");
  }
  EXPECT_EQ(upstream_->connections(), 0) << "nothing reached the upstream";
  EXPECT_EQ(asker_->count(), 0u) << "the gate asked nobody";
  EXPECT_EQ(resolved_, 0) << "no helper was looked up";
  EXPECT_EQ(helper_->gets, 0) << "no credential was asked for";

  std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string want = " " + rows[i].hostname + ": refused a malformed request: " + rows[i].fault;
    ASSERT_GE(lines[i].size(), want.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - want.size()), want);
    for (const char* secret : {"victim", "alpine", "scope", "service", "git/2.39"})
      EXPECT_EQ(lines[i].find(secret), std::string::npos) << lines[i];
  }

  // The same requests, well formed, do reach the upstream after the gate,
  // each as exactly one request; a tab and obs-text in a value are fine.
  Hostile git{"", "github", "GET", kGitPath, kGitQuery, {{"User-Agent", "git/2.39\tx"}, {"X-Note", "caf\xc3\xa9"}}, ""};
  Hostile token{"", kRegistry, "GET", "/token", kTokenQuery, {{"Accept", "*/*"}}, ""};
  size_t asked = 0;
  for (const Hostile& r : {git, token}) {
    uint64_t id = 100 + ++asked;
    client_->Handle(Context::Background(), beginFrame(id, r));
    client_->Handle(Context::Background(), endFrame(id));
    forwarding::PromptPtr prompt = asker_->WaitFor(asked);
    ASSERT_NE(prompt, nullptr);
    ASSERT_TRUE(prompt->Answer(forwarding::kYesRemember));
    std::vector<Frame> answer = sink_.answer(id);
    ASSERT_FALSE(answer.empty());
    ASSERT_TRUE(answer[0].has_begin()) << answer[0].end().error();
    EXPECT_EQ(answer[0].begin().status(), 200);
  }
  EXPECT_EQ(helper_->gets, 2);
  if (GetParam()) {
    EXPECT_EQ(upstream_->protocols(), (std::vector<std::string>{"h2", "h2"}));
    EXPECT_EQ(upstream_->h2Requests(), 2);
    return;
  }
  std::vector<std::string> heads = upstream_->heads();
  ASSERT_EQ(heads.size(), 2u);
  const std::string basic = "Authorization: Basic " + base64::Encode("octo:pw") + "\r\n";
  EXPECT_EQ(heads[0].rfind("GET " + kGitPath + "?" + kGitQuery + " HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_NE(heads[0].find(basic), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("User-Agent: git/2.39\tx\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("X-Note: caf\xc3\xa9\r\n"), std::string::npos) << heads[0];
  EXPECT_EQ(heads[1].rfind("GET /token?scope=repository%3Alibrary%2Falpine%3Apull HTTP/1.1\r\n", 0), 0u) << heads[1];
  EXPECT_NE(heads[1].find(basic), std::string::npos) << heads[1];
}

// The forwarder refuses the same requests on its own, for any caller that
// skips the client, before its helper is looked up.
TEST_P(HostileRequestTest, TheForwarderRefusesThemToo) {
  for (const Hostile& r : hostileRequests()) {
    SCOPED_TRACE(r.name);
    forwarding::HttpRequest req;
    req.method = r.method;
    req.path = r.path;
    req.raw_query = r.query;
    for (const auto& [name, value] : r.headers) req.header[name].push_back(value);
    req.body = std::make_shared<forwarding::StringBody>("");
    Entry entry = r.hostname == "github" ? Catalog::Default().Lookup("github")->ForRepo("acme", "app")
                                         : *Catalog::Default().Lookup(kRegistry);
    auto resp = fwd_->Forward(Context::Background(), entry, req);
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    EXPECT_EQ(resp->status, 400);
    EXPECT_EQ(readAll(*resp), "malformed request: " + r.fault + "\n");
  }
  EXPECT_EQ(upstream_->connections(), 0);
  EXPECT_EQ(resolved_, 0);
  EXPECT_EQ(logLines().size(), hostileRequests().size());
}

// The upstream client's own guard: whatever the caller (or a helper's
// secret) put in a header line never reaches the connection.
TEST_P(HostileRequestTest, TheUpstreamClientSendsNoBrokenLine) {
  std::string port = std::to_string(upstream_->port());
  UpstreamClient client({std::chrono::seconds(60), {"github.com:443:127.0.0.1:" + port}, ca_.ca_cert});
  struct Case {
    std::string method;
    forwarding::HeaderMap header;
  } cases[] = {
      {"GET", {{"Authorization", {"Bearer abc\r\nX-Injected: 1"}}}},
      {"GET", {{"Authorization", {"Bearer abc\n"}}}},
      {"GET / HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", {}},
  };
  for (const Case& c : cases) {
    auto resp = client.Do(Context::Background(), {c.method, "https://github.com/acme/app.git/info/refs", c.header, ""});
    EXPECT_FALSE(resp.ok());
  }
  EXPECT_EQ(upstream_->connections(), 0);
  auto fine = client.Do(Context::Background(), {"GET", "https://github.com/x", {{"Accept", {"*/*"}}}, ""});
  ASSERT_TRUE(fine.ok()) << fine.error().Message();
  EXPECT_EQ(fine->status, 200);
  readAll(*fine);
}

INSTANTIATE_TEST_SUITE_P(Protocols, HostileRequestTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "HTTP2" : "HTTP1"; });

}  // namespace
}  // namespace zolva::laptop
