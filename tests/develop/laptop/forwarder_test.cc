#include "develop/laptop/forwarder.h"

#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/base64.h"
#include "fake/registry/fake_registry.h"
#include "laptop_fixture.h"

namespace zolva::laptop {
namespace {

using forwarding::Entry;
using forwarding::HttpRequest;
using forwarding::HttpResponse;
using testing::readAll;
using testing::TempDir;

// Several times the forwarder's 1 MiB of buffered response, in a pattern
// that shows a lost, repeated or moved byte.
std::string bigBody() {
  std::string out(5 * (1 << 20) + 333, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return out;
}

struct Seen {
  std::string method, target, body;
  httplib::Headers headers;
};

// GitHub and the registry on 127.0.0.1 under their real names, with the
// test CA's TLS. Git paths want the laptop's Basic login, as GitHub would.
class Upstream {
 public:
  explicit Upstream(const std::string& dir) {
    std::string error;
    EXPECT_TRUE(fake::MakeTestCA(dir, ca_, error, {"github.com", "zvr.zolvane.dev"})) << error;
    server_ = std::make_unique<httplib::SSLServer>(ca_.server_cert.c_str(), ca_.server_key.c_str());
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> held(mu_);
        seen_.push_back({req.method, req.target, req.body, req.headers});
      }
      if (req.path == "/redirect") {
        res.status = 302;
        res.set_header("Location", "https://elsewhere.example/x");
        return;
      }
      if (req.path == "/acme/app.git/info/refs" && req.get_header_value("Authorization") != good_) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"GitHub\"");
        res.set_content("upstream says no", "text/plain");
        return;
      }
      if (req.path == "/acme/app.git/git-upload-pack") {
        std::string plain = "pack for " + req.body;
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzip(plain), "application/x-git-upload-pack-result");
        return;
      }
      if (req.path == "/v2/acme/big/manifests/latest") {
        res.set_content(bigBody(), "application/octet-stream");
        return;
      }
      res.set_content("ok " + req.path, "text/plain");
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    // The run's multi handle keeps connections: a connection per request
    // lets the server stop at once.
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Upstream() {
    server_->stop();
    thread_.join();
  }
  UpstreamOptions options() const {
    return {std::chrono::seconds(60),
            {"github.com:443:127.0.0.1:" + std::to_string(port_), "zvr.zolvane.dev:443:127.0.0.1:" + std::to_string(port_)},
            ca_.ca_cert};
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> held(mu_);
    return seen_;
  }
  void accept(const std::string& userpass) { good_ = "Basic " + base64::Encode(userpass); }

 private:
  static std::string gzip(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(text.size() + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }
  fake::TestCA ca_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::string good_ = "Basic " + base64::Encode("octo:right");
};

// Answers the secrets it is given, one per Get, the last one again after.
class ScriptedHelper final : public Helper {
 public:
  explicit ScriptedHelper(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {}
  std::string Describe() override { return "scripted"; }
  Result<Credential> Get(const Context&) override {
    size_t at = std::min<size_t>(gets++, secrets_.size() - 1);
    if (secrets_[at].empty()) return NewError("no login here");
    return SecretOnly(secrets_[at]);
  }
  std::atomic<int> gets{0};

 private:
  std::vector<std::string> secrets_;
};

HttpRequest request(std::string method, std::string path, std::string query = "", std::string body = "") {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.raw_query = std::move(query);
  r.body = std::make_shared<forwarding::StringBody>(std::move(body));
  return r;
}

class ForwarderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    upstream_ = std::make_unique<Upstream>(dir_.path());
    github_ = forwarding::Catalog::Default().Lookup("github")->ForRepo("acme", "app");
    registry_ = *forwarding::Catalog::Default().Lookup(forwarding::Catalog::Default().RegistryHostname());
  }
  std::unique_ptr<Forwarder> make(std::shared_ptr<ScriptedHelper> helper, std::string logPath = "") {
    auto f = Forwarder::New({WithStderr([this](const std::string& s) { notices_ += s; }),
                             WithLogPath(logPath.empty() ? dir_.path() + "/logs/forward.log" : logPath),
                             WithUpstream(upstream_->options())});
    f->resolve = [helper](const Entry&) -> Result<HelperPtr> { return HelperPtr(helper); };
    return f;
  }
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::istringstream in(dir_.read("logs/forward.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  TempDir dir_;
  std::unique_ptr<Upstream> upstream_;
  Entry github_, registry_;
  std::string notices_;
};

TEST_F(ForwarderTest, RejectedSameSecretIsOneRequestAndTheRefusal) {
  auto helper = std::make_shared<ScriptedHelper>(std::vector<std::string>{"octo:wrong"});
  auto f = make(helper);
  auto req = request("GET", "/acme/app.git/info/refs", "service=git-upload-pack");
  auto resp = f->Forward(Context::Background(), github_, req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 401);
  std::string body = readAll(*resp);
  EXPECT_EQ(body, github_.UpstreamLabel() + " refused the credential presented from the attached laptop (HTTP 401); on the laptop, " +
                      github_.refresh + "\n");
  EXPECT_EQ(resp->header["Content-Type"], std::vector<std::string>{"text/plain; charset=utf-8"});
  EXPECT_EQ(upstream_->seen().size(), 1u);
  EXPECT_EQ(helper->gets, 2);
  ASSERT_TRUE(f->Close().ok());
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" github: " + github_.UpstreamLabel() + " refused this machine's credential (HTTP 401); "), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" github GET /acme/app.git/info/refs 401 "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("service="), std::string::npos);
  EXPECT_EQ(notices_.rfind("zolva: github: " + github_.UpstreamLabel() + " refused this machine's credential (HTTP 401); ", 0), 0u);
  EXPECT_NE(notices_.find("(said once; every failure is in the forwarding log)\n"), std::string::npos);
  EXPECT_EQ(notices_.find("octo"), std::string::npos);
}

TEST_F(ForwarderTest, NewSecretAfterARejectionSendsTheBodyAgain) {
  auto helper = std::make_shared<ScriptedHelper>(std::vector<std::string>{"octo:wrong", "octo:right"});
  auto f = make(helper);
  // The git path the fake guards, then a later request served from the cache.
  auto req = request("GET", "/acme/app.git/info/refs", "service=git-upload-pack");
  auto resp = f->Forward(Context::Background(), github_, req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(readAll(*resp), "ok /acme/app.git/info/refs");
  auto seen = upstream_->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Basic " + base64::Encode("octo:wrong"));
  EXPECT_EQ(seen[1].headers.find("Authorization")->second, "Basic " + base64::Encode("octo:right"));

  auto post = request("POST", "/acme/app.git/git-upload-pack", "", "want 0123");
  post.header["Content-Type"] = {"application/x-git-upload-pack-request"};
  post.header["Accept-Encoding"] = {"identity"};
  resp = f->Forward(Context::Background(), github_, post);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  // Compression is ours to negotiate and undo.
  EXPECT_EQ(readAll(*resp), "pack for want 0123");
  EXPECT_EQ(resp->header.count("Content-Encoding"), 0u);
  EXPECT_EQ(resp->header.count("Content-Length"), 0u);
  seen = upstream_->seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].body, "want 0123");
  EXPECT_EQ(seen[2].headers.find("Authorization")->second, "Basic " + base64::Encode("octo:right"));
  EXPECT_NE(seen[2].headers.find("Accept-Encoding")->second, "identity");
  EXPECT_EQ(helper->gets, 2);
}

TEST_F(ForwarderTest, ALargeResponseArrivesWholeThroughSlowSmallReads) {
  auto helper = std::make_shared<ScriptedHelper>(std::vector<std::string>{"bench:bench"});
  auto f = make(helper);
  auto req = request("GET", "/v2/acme/big/manifests/latest");
  auto resp = f->Forward(Context::Background(), registry_, req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  ASSERT_EQ(resp->status, 200);
  // Let the transfer fill its buffer first, then read in odd sizes so the
  // reads and the transfer's appends interleave at every offset.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string got;
  char buf[40000];
  for (size_t i = 0;; ++i) {
    auto n = resp->body->Read(buf, 1 + (i * 7919) % sizeof buf);
    ASSERT_TRUE(n.ok()) << n.error().Message();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  resp->body->Close();
  EXPECT_EQ(got.size(), bigBody().size());
  EXPECT_TRUE(got == bigBody());
}

// A full buffer pauses the transfer: a reader that takes longer than the
// idle deadline is no silence of the peer's, and a body closed part way
// ends its paused transfer, leaving the next request to go as usual.
TEST_F(ForwarderTest, APausedTransferIsNoSilenceAndEndsWhenItsBodyCloses) {
  ::setenv("ZOLVA_NETWORK_IDLE_TIMEOUT", "1s", 1);
  auto helper = std::make_shared<ScriptedHelper>(std::vector<std::string>{"bench:bench", "bench:bench", "bench:bench"});
  auto f = make(helper);
  auto bigRequest = request("GET", "/v2/acme/big/manifests/latest");
  auto slow = f->Forward(Context::Background(), registry_, bigRequest);
  ASSERT_TRUE(slow.ok()) << slow.error().Message();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  std::string got;
  char buf[65536];
  for (;;) {
    auto n = slow->body->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok()) << n.error().Message();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_TRUE(got == bigBody()) << got.size();

  {
    auto again = request("GET", "/v2/acme/big/manifests/latest");
    auto dropped = f->Forward(Context::Background(), registry_, again);
    ASSERT_TRUE(dropped.ok()) << dropped.error().Message();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(dropped->body->Read(buf, 1000).ok());
    dropped->body->Close();
  }
  auto small = request("GET", "/v2/acme/app/manifests/latest");
  auto next = f->Forward(Context::Background(), registry_, small);
  ::unsetenv("ZOLVA_NETWORK_IDLE_TIMEOUT");
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_EQ(next->status, 200);
}

TEST_F(ForwarderTest, HeadersAndQueryAsTheyReachUpstream) {
  auto helper = std::make_shared<ScriptedHelper>(std::vector<std::string>{"octo:right"});
  auto f = make(helper);
  auto req = request("GET", "/acme/app.git/info/refs", "z=1&service=git-upload-pack&access_token=leak&a=2");
  req.header["Connection"] = {"x-a, keep-alive"};
  req.header["X-A"] = {"hop"};
  req.header["Keep-Alive"] = {"timeout=5"};
  req.header["Te"] = {"trailers"};
  req.header["Proxy-Authorization"] = {"Basic eA=="};
  req.header["Host"] = {"evil.example"};
  req.header["Git-Protocol"] = {"version=2"};
  req.header["Authorization"] = {"Bearer guest"};
  auto resp = f->Forward(Context::Background(), github_, req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  readAll(*resp);
  auto seen = upstream_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/acme/app.git/info/refs?a=2&service=git-upload-pack&z=1");
  const auto& h = seen[0].headers;
  for (const char* gone : {"X-A", "Keep-Alive", "Te", "Proxy-Authorization"})
    EXPECT_EQ(h.count(gone), 0u) << gone;
  EXPECT_EQ(h.find("Host")->second, "github.com");
  EXPECT_EQ(h.find("Git-Protocol")->second, "version=2");
  EXPECT_EQ(h.find("Authorization")->second, "Basic " + base64::Encode("octo:right"));
}

TEST_F(ForwarderTest, RegistryOffTheTokenPathKeepsOnlyAGuestBearer) {
  auto helper = std::make_shared<ScriptedHelper>(std::vector<std::string>{"u:p"});
  auto f = make(helper);
  struct Case {
    std::string guest;
    std::string upstream;  // "" for none
  } cases[] = {{"Basic " + base64::Encode("guest:pw"), ""}, {"Bearer minted", "Bearer minted"}};
  for (const Case& c : cases) {
    auto req = request("GET", "/v2/acme/app/manifests/latest");
    req.header["Authorization"] = {c.guest};
    auto resp = f->Forward(Context::Background(), registry_, req);
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    readAll(*resp);
    auto h = upstream_->seen().back().headers;
    if (c.upstream.empty()) EXPECT_EQ(h.count("Authorization"), 0u);
    else EXPECT_EQ(h.find("Authorization")->second, c.upstream);
  }
  EXPECT_EQ(helper->gets, 0);
  auto token = request("GET", "/token", "scope=repository:acme/app:pull&service=zvr.zolvane.dev");
  auto resp = f->Forward(Context::Background(), registry_, token);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  readAll(*resp);
  EXPECT_EQ(upstream_->seen().back().headers.find("Authorization")->second, "Basic " + base64::Encode("u:p"));
}

TEST_F(ForwarderTest, RedirectsComeBackAsTheyAre) {
  auto f = make(std::make_shared<ScriptedHelper>(std::vector<std::string>{"u:p"}));
  auto req = request("GET", "/redirect");
  Entry open = registry_;
  open.allows_request = nullptr;
  open.rules = {{"GET", "/redirect"}};
  open.token_path = "/token";
  auto resp = f->Forward(Context::Background(), open, req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(resp->header["Location"], std::vector<std::string>{"https://elsewhere.example/x"});
  resp->body->Close();
  EXPECT_EQ(upstream_->seen().size(), 1u);
}

TEST_F(ForwarderTest, LocalRefusals) {
  auto f = make(std::make_shared<ScriptedHelper>(std::vector<std::string>{"u:p"}));
  Entry claude = *forwarding::Catalog::Default().Lookup("claude");
  struct Case {
    Entry entry;
    HttpRequest req;
    int status;
    std::string text;
  } cases[] = {
      {claude, request("POST", "/v1/messages"), 403,
       "forbidden: the claude endpoint is served by the session's host with the credential this laptop pushes, never "
       "forwarded to it"},
      {github_, request("DELETE", "/acme/app.git/info/refs"), 403,
       "forbidden: the github endpoint permits only GET /acme/app/info/refs"},
      {registry_, request("PUT", "/v2/acme/app/manifests/latest"), 403,
       "forbidden: the zvr.zolvane.dev endpoint permits only requests admitted by the session's configured policy"},
      {github_, request("POST", "/acme/app.git/git-upload-pack", "", std::string(kMaxForwardedBody + 1, 'x')), 413,
       "request body exceeds 16777216 bytes"},
  };
  for (Case& c : cases) {
    auto resp = f->Forward(Context::Background(), c.entry, c.req);
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    EXPECT_EQ(resp->status, c.status);
    std::string body = readAll(*resp);
    EXPECT_EQ(body.substr(0, c.text.size()), c.text) << body;
  }
  EXPECT_TRUE(upstream_->seen().empty());
}

TEST_F(ForwarderTest, FailuresAreToldOncePerEndpointAndReachTheSessionAsAKind) {
  auto f = make(std::make_shared<ScriptedHelper>(std::vector<std::string>{""}));
  for (int i = 0; i < 2; ++i) {
    auto req = request("GET", "/acme/app.git/info/refs");
    auto resp = f->Forward(Context::Background(), github_, req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Message(), "laptop: credential helper failed (github)");
    EXPECT_EQ(forwarding::EndMessage(resp.error()), "laptop: credential helper failed");
  }
  auto token = request("GET", "/token", "service=zvr.zolvane.dev");
  auto resp = f->Forward(Context::Background(), registry_, token);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(forwarding::EndMessage(resp.error()), "laptop: credential helper failed");
  EXPECT_EQ(notices_,
            "zolva: github: credential for github: no login here (said once; every failure is in the forwarding log)\n"
            "zolva: zvr.zolvane.dev: credential for oci: no login here (said once; every failure is in the forwarding "
            "log)\n");
  ASSERT_TRUE(f->Close().ok());
  EXPECT_EQ(logLines().size(), 3u);
}

TEST_F(ForwarderTest, UnwritableLogIsToldOnceAndRequestsStillGo) {
  dir_.file("blocker", "a file where the folder should be");
  auto f = make(std::make_shared<ScriptedHelper>(std::vector<std::string>{"octo:right"}),
                dir_.path() + "/blocker/sub/forward.log");
  for (int i = 0; i < 2; ++i) {
    auto req = request("GET", "/acme/app.git/info/refs");
    auto resp = f->Forward(Context::Background(), github_, req);
    ASSERT_TRUE(resp.ok());
    EXPECT_EQ(resp->status, 200);
    readAll(*resp);
  }
  EXPECT_EQ(notices_.rfind("not logging forwarded credential requests: ", 0), 0u) << notices_;
  EXPECT_EQ(notices_.find('\n'), notices_.size() - 1);
  EXPECT_EQ(upstream_->seen().size(), 2u);
}

TEST(ForwarderTextTest, ElapsedTimes) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* text;
  } cases[] = {{0ns, "0s"},          {250ms, "250ms"},        {1250ms, "1.25s"},
               {123500ms, "2m3.5s"}, {3600001ms, "1h0m0.001s"}, {1499us, "1ms"}};
  for (const Case& c : cases) EXPECT_EQ(elapsedText(c.d), c.text);
}

}  // namespace
}  // namespace zolva::laptop
