// Against Debian's real registry (docker-registry) on 127.0.0.1, with
// skopeo pushing into it: what another client wrote, we read, and the other
// way round. Skipped when the packages are not installed.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "oci/remote.h"
#include "skills/artifact/artifact.h"
#include "support/test_paths.h"
#include "test_util.h"

// POSIX leaves it to the program to declare environ. spawn() passes it on, so children inherit the
// environment of the test process.
extern char** environ;

namespace zolva::oci {
namespace {

using testing::TempDir;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// The zeroed sin_port asks the kernel for any unused port at bind, and getsockname reads back
// which one it chose. Closing the socket gives the port up again so that the registry can bind it.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // sin_port is in network byte order, while the host text and the config need the number in host
  // order.
  return ntohs(a.sin_port);
}

// Runs a program, its output to `log`; returns the pid.
pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  // File actions run in the child in the order they are added: descriptor 1 is opened on the log
  // first, then copied to 2, so standard error lands in the same file.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // O_APPEND keeps the output of earlier runs. A registry started again by SetUp adds to
  // registry.log instead of wiping what the one before it said.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the posix_spawn call. The const_cast is
  // there because the POSIX signature takes char* elements.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so the first argument must be a path to the program. It
  // returns an error number on failure, and callers then see -1.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for the program to end. The result is its exit code, or -1 when it did not start or was
// ended by a signal, so 0 means a normal, successful exit.
int run(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = spawn(args, log);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own registry process and its own storage directory, so what one test pushes
// is not seen by another.
class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, but TearDown is still called. It finds
    // pid_ at -1 and does nothing.
    if (!executable("/usr/bin/docker-registry") || !executable("/usr/bin/skopeo")) {
      GTEST_SKIP() << "docker-registry and skopeo are not installed (scripts/deps.sh installs them); "
                      "the interoperability test is skipped";
    }
    // A free port can be taken by another test between our probe and the
    // registry's bind; a registry that exits is started again on another.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = freePort();
      host_ = "127.0.0.1:" + std::to_string(port_);
      // Written again on each attempt, because the address in it carries the port just picked.
      std::string config = dir_.Write("registry.yml",
                                      "version: 0.1\nlog:\n  level: warn\nstorage:\n  filesystem:\n    rootdirectory: " +
                                          dir_.path() + "/storage\n  delete:\n    enabled: true\nhttp:\n  addr: " +
                                          host_ + "\n");
      pid_ = spawn({"/usr/bin/docker-registry", "serve", config}, dir_.path() + "/registry.log");
      ASSERT_GT(pid_, 0);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      // Tells the two ways out of the polling loop apart: an exited registry is worth another
      // port, a silent one is not.
      bool exited = false;
      while (!exited && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, which
        // also reaps it. pid_ is then cleared so that TearDown does not signal a number the system
        // may have given to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          exited = true;
          pid_ = 0;
          break;
        }
        auto repo = NewRepository(host_ + "/probe");
        auto t = RegistryTransport::New(Context::Background(), repo->registry, Anonymous(), {},
                                        std::make_shared<Transport>());
        // The answer must come from our registry, still running.
        if (t.ok() && waitpid(pid_, &status, WNOHANG) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Running out the fifteen seconds goes straight to the failure below, so a registry that
      // hangs costs one deadline and not five.
      if (!exited) break;
    }
    FAIL() << "the registry did not start; see " << dir_.path() << "/registry.log";
  }

  // Waits after the signal, so the registry is gone before dir_, which holds its storage, is
  // destroyed.
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // An OCI layout directory holding one image under `tag`.
  std::string writeLayout(const testing::TestImage& t, const std::string& tag) {
    // index.json names the manifest by this digest, and the loop below stores the manifest under
    // the same hash, so the two must come from the same bytes.
    Hash m = SHA256(t.manifest);
    std::string root = dir_.path() + "/layout";
    dir_.Write("layout/oci-layout", R"({"imageLayoutVersion":"1.0.0"})");
    // The ref.name annotation is what lets "oci:<dir>:v1" find this manifest by its tag.
    dir_.Write("layout/index.json",
               R"({"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":")" +
                   m.String() + R"(","size":)" + std::to_string(t.manifest.size()) +
                   R"(,"annotations":{"org.opencontainers.image.ref.name":")" + tag + R"("}}]})");
    // A layout keeps manifests, configs and layers alike under blobs, in files named by the bare
    // hex digits without the "sha256:" prefix.
    for (const std::string* blob : {&t.manifest, &t.config, &t.layer}) {
      dir_.Write("layout/blobs/sha256/" + SHA256(*blob).hex, *blob);
    }
    return root;
  }

  // Returns the manifest as the registry serves it, or the image config when `config` is set.
  // Output goes to a new numbered file per call, since spawn() appends and a shared file would run
  // two documents together.
  std::string skopeoInspect(const std::string& name, bool config) {
    std::string out = dir_.path() + "/inspect-" + std::to_string(++inspections_) + ".json";
    std::vector<std::string> args = {"/usr/bin/skopeo", "inspect", "--raw", "--tls-verify=false"};
    if (config) args.push_back("--config");
    args.push_back("docker://" + host_ + "/" + name);
    EXPECT_EQ(run(args, out), 0) << "skopeo inspect failed; see " << out;
    std::ifstream in(out);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!raw.empty() && raw.back() == '\n') raw.pop_back();
    // Newlines at the end are the one thing dropped. The tests compare this text byte for byte
    // with what our client read or wrote.
    return raw;
  }

  TempDir dir_;
  int inspections_ = 0;
  int port_ = 0;
  std::string host_;
  // Above zero only while there is a child to stop: -1 before a start or after a failed one, 0
  // once an exited child has been reaped.
  pid_t pid_ = -1;
};

TEST_F(InteropTest, SkopeoPushesWeRead) {
  auto t = testing::MakeTestImage(std::string(200000, 's'), media::kOCILayerGzip);
  std::string layout = writeLayout(t, "v1");
  int rc = run({"/usr/bin/skopeo", "copy", "--dest-tls-verify=false", "oci:" + layout + ":v1",
                "docker://" + host_ + "/interop/app:v1"},
               dir_.path() + "/skopeo.log");
  ASSERT_EQ(rc, 0) << "skopeo copy failed; see " << dir_.path() << "/skopeo.log";

  auto repo = NewRepository(host_ + "/interop/app");
  ASSERT_TRUE(repo.ok());
  auto tags = remote::List(*repo);
  ASSERT_TRUE(tags.ok()) << tags.error().Message();
  EXPECT_EQ(*tags, std::vector<std::string>{"v1"});

  auto ref = ParseReference(host_ + "/interop/app:v1");
  auto fetched = remote::Get(*ref);
  ASSERT_TRUE(fetched.ok()) << fetched.error().Message();
  auto m = ParseManifest(fetched->manifest);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->layers.size(), 1u);
  // What skopeo itself reads back is what we read.
  EXPECT_EQ(fetched->manifest, skopeoInspect("interop/app:v1", false));
  std::string skopeoConfig = skopeoInspect("interop/app:v1", true);

  auto img = remote::Image(*ref);
  ASSERT_TRUE(img.ok()) << img.error().Message();
  auto config = (*img)->RawConfigFile();
  ASSERT_TRUE(config.ok()) << config.error().Message();
  EXPECT_EQ(*config, skopeoConfig);
  auto cf = (*img)->ConfigFile();
  ASSERT_TRUE(cf.ok());
  EXPECT_EQ(cf->labels.at("a"), "b");
  // skopeo may recompress the layer; whatever it stored reads back whole
  // and matches its digest.
  auto layer = (*img)->LayerByDigest(m->layers[0].digest);
  ASSERT_TRUE(layer.ok());
  auto body = (*layer)->Compressed();
  ASSERT_TRUE(body.ok()) << body.error().Message();
  auto bytes = ReadAll(**body, 16 << 20);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  // Compared with the size in the fetched manifest, not with t.layer, as the stored layer may
  // differ from the one generated here.
  EXPECT_EQ(static_cast<int64_t>(bytes->size()), m->layers[0].size);

  // This registry has no referrers API: the tag schema answers, empty.
  auto referrers = remote::Referrers(WithDigest(*repo, fetched->descriptor.digest.String()));
  ASSERT_TRUE(referrers.ok()) << referrers.error().Message();
  EXPECT_TRUE(referrers->manifests.empty());
}

TEST_F(InteropTest, WePushSkopeoReads) {
  auto t = testing::MakeTestImage("pushed by zolva");
  auto ref = ParseReference(host_ + "/interop/ours:v2");
  Status st = remote::Write(*ref, *t.image);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  std::string raw = skopeoInspect("interop/ours:v2", false);
  // Equality with the original text matters because a manifest's digest covers its exact bytes; a
  // rewritten but equivalent JSON would be another manifest.
  EXPECT_EQ(raw, t.manifest);
  EXPECT_EQ(skopeoInspect("interop/ours:v2", true), t.config);
}

}  // namespace
}  // namespace zolva::oci

namespace zolva::oci {
namespace {

// A packed skill, pushed as the skills commands push it, is stored as it
// was sent: the skill config type and one uncompressed tar layer.
TEST_F(InteropTest, PushedSkillKeepsItsMediaTypes) {
  auto img = skills::artifact::Pack(std::string(ZOLVA_SOURCE_DIR) + "/tests/skills/testdata/my-skill",
                                    {.Name = "my-skill", .Description = "d"});
  ASSERT_TRUE(img.ok()) << img.error().Message();
  auto ref = ParseReference(host_ + "/acme/my-skill:v1");
  Status st = remote::Write(*ref, **img);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  auto raw = nlohmann::json::parse(skopeoInspect("acme/my-skill:v1", false));
  EXPECT_EQ(raw["config"]["mediaType"], skills::artifact::kConfigMediaType);
  ASSERT_EQ(raw["layers"].size(), 1u);
  EXPECT_EQ(raw["layers"][0]["mediaType"], skills::artifact::kLayerMediaType);
  // Parsing and dumping both sides evens out whitespace and key order, so this compares content:
  // no member was added, lost or changed on the way.
  EXPECT_EQ(raw.dump(), nlohmann::json::parse(*(*img)->RawManifest()).dump());
}

}  // namespace
}  // namespace zolva::oci
