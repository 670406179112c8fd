// `zolva update` against a release server and a TUF repository on
// 127.0.0.1: a copy of the program in a temporary folder is what gets
// replaced, and the server records every download asked of it.
#include <httplib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/base64.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/rawhttp/failing_peer.h"
#include "fake/registry/fake_registry.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/peak_memory.h"
#include "trusted_root_repo.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;


std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), p.size());
    y.read(q.data(), q.size());
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
  }
  return x.eof() && y.eof();
}

// What changes when a file is replaced or written to.
struct FileIdentity {
  ino_t inode;
  off_t size;
  int64_t mtime_ns;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity identityOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {st.st_ino, st.st_size, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

// The release download endpoint: the metadata document, and under
// /zolva/<version>/ the build and its bundle ("*.sigstore.json").
class ReleaseServer {
 public:
  ReleaseServer() {
    server_.Get(R"(/zolva/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock<std::mutex> held(mu_);
      paths_.push_back(req.path);
      // A silent server takes the request and answers nothing until it stops.
      if (silent_) {
        quiet_.wait(held, [this] { return stopping_; });
        return;
      }
      if (req.path == "/zolva/latest/metadata.json") {
        res.set_content(R"({"version":")" + latest_ + R"("})" + padding_, "application/json");
      } else if (req.path.rfind("/zolva/" + latest_ + "/", 0) != 0) {
        res.status = 404;
      } else if (req.path.size() > 14 && req.path.substr(req.path.size() - 14) == ".sigstore.json") {
        res.set_content(bundle_, "application/json");
      } else if (endless_) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
          static const std::string chunk(1 << 20, '\0');
          return sink.write(chunk.data(), chunk.size());
        });
      } else {
        res.set_content(artifact_, "application/octet-stream");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ReleaseServer() {
    {
      std::lock_guard<std::mutex> held(mu_);
      stopping_ = true;
    }
    quiet_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Publish(std::string version, std::string artifact, std::string bundle) {
    std::lock_guard<std::mutex> held(mu_);
    latest_ = std::move(version);
    artifact_ = std::move(artifact);
    bundle_ = std::move(bundle);
  }
  // Blanks after the metadata document, which stays valid JSON.
  void PadMetadata(size_t n) {
    std::lock_guard<std::mutex> held(mu_);
    padding_.assign(n, ' ');
  }
  void Silence() {
    std::lock_guard<std::mutex> held(mu_);
    silent_ = true;
  }
  // The build streams zeros until the client goes.
  void Endless() {
    std::lock_guard<std::mutex> held(mu_);
    endless_ = true;
  }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> held(mu_);
    return paths_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable quiet_;
  bool silent_ = false, stopping_ = false, endless_ = false;
  std::string latest_, artifact_, bundle_, padding_;
  std::vector<std::string> paths_;
};

class UpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-update-e2e");
    bin_ = dir_ + "/bin";
    fs::create_directories(bin_);
    fs::copy_file(ZOLVA_BIN, bin_ + "/zolva");
    ::chmod((bin_ + "/zolva").c_str(), 0755);
    std::ofstream(bin_ + "/docker-credential-zvr") << "the old helper";
    ::chmod((bin_ + "/docker-credential-zvr").c_str(), 0755);
    std::ofstream(dir_ + "/root.json") << repo_->InitialRoot();
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"version", "-o", "json"};
    o.env = IsolatedEnv(dir_);
    auto info = nlohmann::json::parse(RunProgram(o).out);
    current_ = info.at("gitVersion").get<std::string>();
    platform_ = info.at("platform").get<std::string>();
    platform_[platform_.find('/')] = '-';
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A release one major version above this build's.
  std::string newer() const { return std::to_string(std::stoi(current_) + 1) + ".0.0"; }

  ProgramResult update(std::vector<std::string> args) { return RunProgram(updateOptions(std::move(args))); }
  ProgramOptions updateOptions(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = bin_ + "/zolva";
    o.args = {"update"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.env["ZOLVA_RELEASE_URL"] = release_.url();
    o.env["ZOLVA_RAW_CONTENT_URL"] = "http://127.0.0.1:9";
    o.env["ZOLVA_SIGSTORE_TUF_URL"] = repo_->URL();
    o.env["ZOLVA_SIGSTORE_TUF_ROOT"] = dir_ + "/root.json";
    o.env["ZOLVA_RELEASE_SIGNER_ISSUER"] = std::string(testpki::kTestIssuer);
    o.env["ZOLVA_RELEASE_SIGNER_SAN"] = std::string(testpki::kTestSAN);
    return o;
  }

  std::vector<std::string> binFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bin_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testpki::TestPki* pki_ = &testpki::SharedTrustedRootRepo().pki;
  testpki::TufRepo* repo_ = &testpki::SharedTrustedRootRepo().repo;
  ReleaseServer release_;
  std::string dir_, bin_, current_, platform_;
};

TEST_F(UpdateE2E, UpToDateDownloadsNothing) {
  release_.Publish(current_, "unused", "unused");
  auto r = update({"--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "zolva is up to date (version " + current_ + ")")) << r.err;
  EXPECT_EQ(release_.Paths(), std::vector<std::string>{"/zolva/latest/metadata.json"});
}

TEST_F(UpdateE2E, NewerReleaseReplacesTheProgramAndItsHelper) {
  const std::string artifact = "#!/bin/sh\necho the new zolva\n";
  release_.Publish(newer(), artifact, pki_->SignJSON(artifact));
  auto r = update({"--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Updated zolva to " + newer())) << r.err;
  EXPECT_EQ(readFile(bin_ + "/zolva"), artifact);
  EXPECT_EQ(readFile(bin_ + "/docker-credential-zvr"), artifact);
  struct stat st;
  ASSERT_EQ(::stat((bin_ + "/zolva").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(binFiles(), (std::vector<std::string>{"docker-credential-zvr", "zolva"}));
  auto paths = release_.Paths();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[1], "/zolva/" + newer() + "/zolva-" + platform_);
  EXPECT_EQ(paths[2], "/zolva/" + newer() + "/zolva-" + platform_ + ".sigstore.json");
}

TEST_F(UpdateE2E, TamperedReleaseLeavesBothFilesAlone) {
  const std::string artifact = "#!/bin/sh\necho the new zolva\n";
  const FileIdentity program = identityOf(bin_ + "/zolva");
  testpki::SignOptions otherSigner;
  otherSigner.san = "https://issuer.zolva.test/ffffffffffffffffffffffffffffffffffffffff/ffffffffffffffff";
  struct Case {
    const char* name;
    std::string artifact, bundle;
  };
  for (const Case& c : {Case{"artifact changed after signing", artifact + "#", pki_->SignJSON(artifact)},
                        Case{"bundle of another artifact", artifact, pki_->SignJSON("something else")},
                        Case{"bundle of another signer", artifact, pki_->SignJSON(artifact, otherSigner)},
                        Case{"bundle that is no bundle", artifact, "{\"mediaType\": 1}"}}) {
    SCOPED_TRACE(c.name);
    release_.Publish(newer(), c.artifact, c.bundle);
    auto r = update({"--yes"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "verifying the release")) << r.err;
    // Neither replaced nor written to (the program is large: its bytes are
    // compared once, below).
    EXPECT_EQ(identityOf(bin_ + "/zolva"), program);
    EXPECT_EQ(readFile(bin_ + "/docker-credential-zvr"), "the old helper");
    EXPECT_EQ(binFiles(), (std::vector<std::string>{"docker-credential-zvr", "zolva"}));
  }
  EXPECT_TRUE(sameBytes(bin_ + "/zolva", ZOLVA_BIN));
}

// A build that never ends: it streams into the temporary file beside the
// program, counted as it arrives, and is refused once past the 512 MiB cap
// without ever being held in memory; the program and its folder are as
// they were, and no signature is fetched.
TEST_F(UpdateE2E, ABuildPastTheCapIsRefusedAsItStreams) {
  const FileIdentity program = identityOf(bin_ + "/zolva");
  release_.Publish(newer(), "", "unused");
  release_.Endless();
  auto r = update({"--yes"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "downloading the release")) << r.err;
  EXPECT_TRUE(has(r.err, "more than 536870912 bytes")) << r.err;
  EXPECT_LT(r.maxRSSKiB, PeakCapKiB(256 * 1024, dir_));
  EXPECT_EQ(identityOf(bin_ + "/zolva"), program);
  EXPECT_EQ(binFiles(), (std::vector<std::string>{"docker-credential-zvr", "zolva"}));
  EXPECT_EQ(release_.Paths().size(), 2u);
  EXPECT_EQ(release_.Paths(),
            (std::vector<std::string>{"/zolva/latest/metadata.json", "/zolva/" + newer() + "/zolva-" + platform_}));
}

TEST_F(UpdateE2E, AMetadataDocumentOverItsCapIsRefusedAndNothingIsDownloaded) {
  const FileIdentity program = identityOf(bin_ + "/zolva");
  release_.Publish(newer(), "bytes", "bundle");
  const std::string doc = R"({"version":")" + newer() + R"("})";
  struct Case {
    size_t padding;
    bool refused;
  } cases[] = {{(1u << 20) - doc.size(), false}, {(1u << 20) - doc.size() + 1, true}};
  for (const Case& c : cases) {
    release_.PadMetadata(c.padding);
    auto r = update({});  // without --yes: a lookup that passes stops at the question
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(has(r.err, "more than 1048576 bytes"), c.refused) << r.err;
    EXPECT_EQ(has(r.err, "pass --yes"), !c.refused) << r.err;
  }
  EXPECT_EQ(release_.Paths(), (std::vector<std::string>(2, "/zolva/latest/metadata.json")));
  EXPECT_EQ(identityOf(bin_ + "/zolva"), program);
}

// A release server that takes the request and never answers: the lookup
// gives up at its 10 s, naming the silent host, asks the formula's host
// nothing once its time is gone, and nothing is replaced.
TEST_F(UpdateE2E, ASilentReleaseServerFailsWithATimeoutAndLeavesTheProgramAlone) {
  const FileIdentity program = identityOf(bin_ + "/zolva");
  release_.Silence();
  auto r = update({"--yes"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "looking up the latest release")) << r.err;
  const std::string host = release_.url().substr(release_.url().find("://") + 3);
  EXPECT_TRUE(has(r.err, "no answer from " + host + " for 10 s")) << r.err;
  EXPECT_FALSE(has(r.err, "context deadline exceeded")) << r.err;
  EXPECT_EQ(release_.Paths(), std::vector<std::string>{"/zolva/latest/metadata.json"});
  EXPECT_EQ(identityOf(bin_ + "/zolva"), program);
  EXPECT_EQ(binFiles(), (std::vector<std::string>{"docker-credential-zvr", "zolva"}));
}

// A TUF repository that answers the head of the trusted root and then
// nothing, or drips it: the fetch ends within the setting (a drip within
// twice it), naming the host, and nothing is replaced.
TEST_F(UpdateE2E, ATrustedRootThatStallsEndsAtTheSettingNamingItsHost) {
  const std::string artifact = "#!/bin/sh\necho the new zolva\n";
  const FileIdentity program = identityOf(bin_ + "/zolva");
  release_.Publish(newer(), artifact, pki_->SignJSON(artifact));
  for (auto mode : {fake::FailingPeer::Mode::kH1Head, fake::FailingPeer::Mode::kH1Drip}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fake::FailingPeer tuf({mode, std::chrono::milliseconds(500)});
    ProgramOptions o = updateOptions({"--yes"});
    o.env["ZOLVA_SIGSTORE_TUF_URL"] = "http://" + tuf.host();
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
    const auto start = std::chrono::steady_clock::now();
    auto r = RunProgram(o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9)) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "short body from " + tuf.host() + ": ")) << r.err;
    EXPECT_TRUE(has(r.err, mode == fake::FailingPeer::Mode::kH1Head ? ", then no answer for 2 s"
                                                                     : ", then less than 1 KiB in 2 s"))
        << r.err;
    EXPECT_TRUE(tuf.Saw(" HTTP/1.1\r\n"));
    EXPECT_EQ(identityOf(bin_ + "/zolva"), program);
  }
}

TEST_F(UpdateE2E, WithoutATerminalOnlyYesMayReplace) {
  release_.Publish(newer(), "bytes", "bundle");
  auto r = update({});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "pass --yes")) << r.err;
  EXPECT_EQ(release_.Paths(), std::vector<std::string>{"/zolva/latest/metadata.json"});
  EXPECT_EQ(readFile(bin_ + "/docker-credential-zvr"), "the old helper");
}

// The update check follows the release host's redirects as curl -L does,
// and a user:password goes where curl -L sends it, and nowhere else: to
// the first URL's scheme, host and port, a Location's own user:password
// for that hop, a user name alone with the first URL's password, none
// the first URL's own; not to another port, nor to plain http on another
// port. Each row is asked of the same servers by the program and by curl,
// and the Authorization each hop received is compared. A password in the
// release URL is never shown.
TEST(UpdateRedirectE2E, ARedirectsCredentialsGoWhereCurlLSendsThem) {
  if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "curl is missing";
  const std::string dir = MakeTempDir("zolva-update-redirect");
  fake::TestCA ca;
  std::string error;
  fs::create_directories(dir + "/ca");
  ASSERT_TRUE(fake::MakeTestCA(dir + "/ca", ca, error)) << error;
  fake::LibrariesRegistry release, tlsHop, plainHop;
  ASSERT_FALSE(release.StartTLS(ca.server_cert, ca.server_key).empty());
  ASSERT_FALSE(tlsHop.StartTLS(ca.server_cert, ca.server_key).empty());
  ASSERT_FALSE(plainHop.Start().empty());
  const auto with = [](const std::string& url, const std::string& userinfo) {
    return url.substr(0, url.find("://") + 3) + userinfo + url.substr(url.find("://") + 3);
  };
  constexpr char kFirst[] = "/zolva/latest/metadata.json";
  const auto basic = [](const std::string& pair) { return "Basic " + base64::Encode(pair); };
  struct Row {
    const char* what;
    std::string first;     // the release URL's userinfo
    std::string location;  // the Location, its own userinfo in it
    fake::LibrariesRegistry* hop;
    std::string sent;  // the Authorization the hop receives
  } rows[] = {
      {"to itself", "", with(release.url(), "u:p@") + "/hop", &release, basic("u:p")},
      {"to another port", "", with(tlsHop.url(), "u:p@") + "/hop", &tlsHop, ""},
      {"to plain http on another port", "", with(plainHop.url(), "u:p@") + "/hop", &plainHop, ""},
      {"to itself, naming none", "", release.url() + "/hop", &release, ""},
      {"from a:pw123, to itself naming none", "a:pw123@", release.url() + "/hop", &release, basic("a:pw123")},
      {"from a:pw123, to itself naming u:p", "a:pw123@", with(release.url(), "u:p@") + "/hop", &release,
       basic("u:p")},
      {"from a:pw123, to itself naming u alone", "a:pw123@", with(release.url(), "u@") + "/hop", &release,
       basic("u:pw123")},
      {"from a:pw123, to itself naming u and no password", "a:pw123@", with(release.url(), "u:@") + "/hop",
       &release, basic("u:")},
      {"from a alone, to itself naming u alone", "a@", with(release.url(), "u@") + "/hop", &release, basic("u:")},
      {"from a:pw123, to another port naming none", "a:pw123@", tlsHop.url() + "/hop", &tlsHop, ""},
      {"from a:pw123, to another port naming u:p", "a:pw123@", with(tlsHop.url(), "u:p@") + "/hop", &tlsHop, ""},
  };
  // What the hop received of the first request to it from `since` on.
  const auto seenAtHop = [](const fake::LibrariesRegistry& hop, size_t since) {
    const auto got = hop.Requests();
    for (size_t i = since; i < got.size(); ++i)
      if (got[i].target == "/hop") return got[i].authorization;
    return std::string("(not asked)");
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    release.SetRedirect(kFirst, row.location);
    size_t since = row.hop->Requests().size();
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"update", "--yes"};
    o.env = IsolatedEnv(dir);
    o.env["ZOLVA_RELEASE_URL"] = with(release.url(), row.first);
    o.env["ZOLVA_RAW_CONTENT_URL"] = "http://127.0.0.1:9";
    o.env["SSL_CERT_FILE"] = ca.ca_cert;
    ProgramResult r = RunProgram(o);
    EXPECT_FALSE(has(r.out + r.err, "pw123")) << r.err;
    const std::string program = seenAtHop(*row.hop, since);
    since = row.hop->Requests().size();
    ProgramOptions c;
    c.path = "/usr/bin/curl";
    c.args = {"-sSL", "--cacert", ca.ca_cert, "-o", "/dev/null", with(release.url(), row.first) + kFirst};
    c.env = IsolatedEnv(dir);
    (void)RunProgram(c);
    const std::string curl = seenAtHop(*row.hop, since);
    EXPECT_EQ(program, curl);
    EXPECT_EQ(program, row.sent);
  }
  // A release host that cannot be reached: its URL is named, its password
  // is not.
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  o.args = {"update", "--yes"};
  o.env = IsolatedEnv(dir);
  o.env["ZOLVA_RELEASE_URL"] = "http://a:pw123@127.0.0.1:9";
  o.env["ZOLVA_RAW_CONTENT_URL"] = "http://127.0.0.1:9";
  ProgramResult r = RunProgram(o);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(has(r.err, "metadata.json request to http://")) << r.err;
  EXPECT_FALSE(has(r.err, "pw123")) << r.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zolva::testing
