// The trust roots of a run, as the built program meets an HTTPS libraries
// registry: the file SSL_CERT_FILE names is the one trusted, and it is read
// once however many connections the run's lookups open (each worker once
// loaded and decoded the whole bundle for itself).
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/registry/fake_registry.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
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

}  // namespace
}  // namespace zolva::testing
