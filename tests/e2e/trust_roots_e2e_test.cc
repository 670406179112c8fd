// The trust roots of a run, as the built program meets HTTPS peers: one set
// for every client, gRPC's and curl's alike. The file SSL_CERT_FILE names is
// the one trusted, and nothing else; it is read once however many
// connections the run's lookups open (each worker once loaded and decoded
// the whole bundle for itself); without it, the system's bundle and the
// certificates of its folder that the bundle lacks.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/rawhttp/failing_peer.h"
#include "fake/registry/fake_registry.h"
#include "network_clients.h"
#include "system_roots.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "support/test_paths.h"

// A namespace of its own: the end-to-end tests share translation units.
namespace zolva::testing::trust_roots {
namespace {

namespace fs = std::filesystem;

// Counts the opens of one file by any process from now on, without
// touching it: the kernel's notices, read once the run is over.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0 && watch_ >= 0; }
  int opens() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
        if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ++opens_;
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int watch_ = -1;
  int opens_ = 0;
};

// A lockfile of `entries` packages, each of which `registry` knows.
void writeLockfile(const std::string& path, fake::LibrariesRegistry& registry, int entries) {
  std::string lock = "{\"name\": \"app\", \"lockfileVersion\": 3, \"packages\": {\"\": {\"name\": \"app\"}";
  for (int i = 0; i < entries; ++i) {
    const std::string name = "pkg-" + std::to_string(i);
    lock += ", \"node_modules/" + name + "\": {\"version\": \"1.0.0\", \"resolved\": \"https://registry.npmjs.org/" +
            name + "/-/" + name + "-1.0.0.tgz\", \"integrity\": \"sha512-AAAA\"}";
    registry.AddNpmVersion(name, "1.0.0", "sha512-" + base64::Encode(std::string(64, 'z')), "");
  }
  std::ofstream(path) << lock << "}}\n";
}

TEST(TrustRootsE2E, ManyLookupsOverHTTPSTrustTheNamedBundleAndReadItOnce) {
  const std::string dir = MakeTempDir("zolva-trust-roots");
  fs::create_directories(dir + "/ca");
  fs::create_directories(dir + "/home/.config");
  fake::TestCA ca;
  std::string error;
  ASSERT_TRUE(fake::MakeTestCA(dir + "/ca", ca, error)) << error;
  const std::string bundle = dir + "/roots.pem";
  fs::copy_file(ca.ca_cert, bundle);

  // Enough lookups for every worker, over connections the registry closes
  // after five requests: well over a hundred handshakes.
  constexpr int kEntries = 400;
  fake::LibrariesRegistry registry;
  const std::string url = registry.StartTLS(ca.server_cert, ca.server_key);
  ASSERT_FALSE(url.empty());
  writeLockfile(dir + "/package-lock.json", registry, kEntries);

  OpenCounter counter(bundle);
  ASSERT_TRUE(counter.ok()) << "inotify: " << std::strerror(errno);
  ProgramOptions o = UpdateHashesProgram(dir, {"package-lock.json", "--ecosystems-url", url, "--no-auth"},
                                         "http://127.0.0.1:9");
  o.env["SSL_CERT_FILE"] = bundle;
  // Set on many systems; honoured as a folder, it would have the bundle
  // read again for every connection.
  fs::create_directories(dir + "/certs");
  o.env["SSL_CERT_DIR"] = dir + "/certs";
  o.cwd = dir;
  o.deadline = std::chrono::seconds(120);
  ProgramResult r = RunProgram(o);

  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(registry.Requests().size(), static_cast<size_t>(kEntries));
  EXPECT_TRUE(has(r.out, std::to_string(kEntries) + " updated")) << r.out;
  EXPECT_EQ(counter.opens(), 1) << "the trust roots were not read once";
  fs::remove_all(dir);
}

enum class Verdict { kConnects, kRefused, kUntrusted };

const char* nameOf(Verdict v) {
  return v == Verdict::kConnects ? "connects" : v == Verdict::kRefused ? "refused" : "untrusted";
}

// A TLS peer's private CA, and another's.
class WithTestCAs : public ClientsFixture {
 protected:
  void SetUp() override {
    ClientsFixture::SetUp();
    std::string error;
    fs::create_directories(dir_ + "/ca");
    fs::create_directories(dir_ + "/other");
    ASSERT_TRUE(fake::MakeTestCA(dir_ + "/ca", ca_, error)) << error;
    // A bundle without the server's CA: another CA's server certificate
    // (the test CAs share their subject).
    ASSERT_TRUE(fake::MakeTestCA(dir_ + "/other", other_, error)) << error;
    without_ = other_.server_cert;
  }
  // The server's CA in the forms curl reads beyond the plain one.
  std::map<std::string, std::string> curlsForms() const {
    return {{"bom.pem", "\xEF\xBB\xBF" + testing::ReadText(ca_.ca_cert)},
            {"trusted.pem", fake::TrustedForm(ca_.ca_cert, true)}};
  }
  std::string written(const std::string& name, const std::string& text) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  fake::TestCA ca_, other_;
  std::string without_;
};

// A block whose base64 decodes, to DER that is no certificate.
constexpr char kNoCertificate[] = "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n";

// Every client of the program against one TLS peer whose certificate a
// private CA signed.
class EveryClientTrustsTheRunsRoots : public WithTestCAs, public ::testing::WithParamInterface<std::string> {
 protected:
  // Runs the client (through `wrap`, when given) with `env` against a
  // fresh peer and checks the verdict: connected (the request reached the
  // peer past the handshake), refused before any connection (`named` in
  // the words), or untrusted (the handshake failed, `named` in the words).
  void expect(Verdict verdict, const std::map<std::string, std::string>& env, const std::string& named,
              const std::function<ProgramOptions(ProgramOptions)>& wrap = {}) {
    const std::string client = GetParam();
    const bool grpc = SpeaksGRPC(client);
    fake::FailingPeer peer({grpc ? fake::FailingPeer::Mode::kH2Settings : fake::FailingPeer::Mode::kH1Head,
                            std::chrono::milliseconds(500), ca_.server_cert, ca_.server_key});
    ProgramOptions o = ClientCommand(dir_, client, "https://" + peer.host());
    o.env.insert(env.begin(), env.end());
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
    o.deadline = std::chrono::seconds(60);
    if (wrap) o = wrap(std::move(o));
    ProgramResult r = RunProgram(o);
    const std::string said = r.out + r.err;
    SCOPED_TRACE(std::string("want ") + nameOf(verdict) + ": " + said);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    // Past the handshake, over HTTP/2 (which curl too may choose) or 1.1.
    const bool reached = peer.Saw("PRI * HTTP/2.0") || peer.Saw(" HTTP/1.1\r\n");
    switch (verdict) {
      case Verdict::kConnects:
        EXPECT_TRUE(reached);
        EXPECT_FALSE(has(said, "certificate")) << "a certificate problem";
        break;
      case Verdict::kRefused:
        EXPECT_EQ(peer.connections(), 0);
        EXPECT_TRUE(has(said, "SSL_CERT_FILE") && has(said, named));
        break;
      case Verdict::kUntrusted:
        EXPECT_FALSE(reached);
        EXPECT_GT(peer.connections(), 0);
        EXPECT_TRUE(has(said, "certificate verify failed") ||
                    has(said, "SSL certificate problem: unable to get local issuer certificate"));
        if (!named.empty()) {
          EXPECT_TRUE(has(said, "trusting only the roots in " + named));
        }
        break;
    }
  }
};

// SSL_CERT_FILE = the server's CA: every client connects, and so after a
// byte-order mark and as a trusted certificate, as curl reads both; = a
// missing file, or a block that decodes to no certificate: every client is
// refused before it connects, the file named; = a bundle without the CA:
// every client's handshake fails, naming the bundle, even with gRPC's own
// variable naming the CA; = the server's own certificate, which is no
// root: the same; unset: the system's roots, which lack it.
TEST_P(EveryClientTrustsTheRunsRoots, TheSameVerdictForEveryClient) {
  const std::string missing = dir_ + "/missing.pem";
  expect(Verdict::kConnects, {{"SSL_CERT_FILE", ca_.ca_cert}}, "");
  for (const auto& [name, text] : curlsForms()) {
    SCOPED_TRACE(name);
    expect(Verdict::kConnects, {{"SSL_CERT_FILE", written(name, text)}}, "");
  }
  expect(Verdict::kRefused, {{"SSL_CERT_FILE", missing}}, missing);
  const std::string noCertificate = written("no-certificate.pem", kNoCertificate);
  expect(Verdict::kRefused, {{"SSL_CERT_FILE", noCertificate}}, noCertificate);
  expect(Verdict::kUntrusted, {{"SSL_CERT_FILE", without_}}, without_);
  expect(Verdict::kUntrusted, {{"SSL_CERT_FILE", without_}, {"GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", ca_.ca_cert}},
         without_);
  expect(Verdict::kUntrusted, {{"SSL_CERT_FILE", ca_.server_cert}}, ca_.server_cert);
  expect(Verdict::kUntrusted, {}, "");
}

// A CA installed in the system's folder alone, as a hashed link beside a
// bundle that lacks it, is trusted by every client, as libcurl trusts it
// by default; without the link, none trusts the peer. The folder is the
// test's own, mounted over /etc/ssl/certs for the program alone; where
// the machine allows no such namespace the test is skipped.
TEST_P(EveryClientTrustsTheRunsRoots, ACAInTheSystemFolderAloneIsTrusted) {
  const std::string folder = dir_ + "/certs";
  fs::create_directories(folder);
  fs::copy_file(without_, folder + "/ca-certificates.crt");
  if (!CanMountOverSystemFolder(folder))
    GTEST_SKIP() << "no user and mount namespace for the program here";
  const auto inFolder = [&](ProgramOptions o) { return WithSystemFolder(std::move(o), folder); };
  expect(Verdict::kUntrusted, {}, "", inFolder);
  const std::string hash = SubjectHash(ca_.ca_cert);
  ASSERT_FALSE(hash.empty());
  fs::create_symlink(ca_.ca_cert, folder + "/" + hash + ".0");
  expect(Verdict::kConnects, {}, "", inFolder);
}

// The forms the program reads are curl's: with each as --cacert, curl
// reaches the peer past the handshake; with the block that is no
// certificate it loads no roots and connects to nothing past TCP.
using CurlReadsTheRoots = WithTestCAs;

TEST_F(CurlReadsTheRoots, AsTheProgramReadsThem) {
  if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "curl is not installed";
  std::map<std::string, std::string> forms = curlsForms();
  forms["no-certificate.pem"] = kNoCertificate;
  for (const auto& [name, text] : forms) {
    SCOPED_TRACE(name);
    fake::FailingPeer peer({fake::FailingPeer::Mode::kH1Head, std::chrono::milliseconds(500), ca_.server_cert,
                            ca_.server_key});
    ProgramOptions o;
    o.path = "/usr/bin/curl";
    o.args = {"-q", "-sS", "--http1.1", "-o", "/dev/null", "--max-time", "3", "--cacert", written(name, text),
              "https://" + peer.host() + "/"};
    o.env = {{"HOME", dir_ + "/home"}, {"PATH", "/usr/bin:/bin"}};
    o.deadline = std::chrono::seconds(30);
    ProgramResult r = RunProgram(o);
    EXPECT_EQ(peer.Saw(" HTTP/1.1\r\n"), name != "no-certificate.pem") << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, EveryClientTrustsTheRunsRoots, ::testing::ValuesIn(kNetworkClients),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace zolva::testing::trust_roots
