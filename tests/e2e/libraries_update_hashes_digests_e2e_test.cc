// A requirements file takes the digest pip takes from the libraries
// registry's simple index, whatever kind its own --hash options pin: any
// of sha256, sha384 and sha512 (pip holds them side by side in one
// requirement), written in lower case as pip compares them; never an md5,
// weaker than every pin. After an append and after --replace, pip's own
// hash check (`pip install --require-hashes`) installs the registry's
// bytes from the registry's index. pip is Debian's (python3-pip).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/gotext.h"
#include "fake/librariesregistry/fake_registry.h"
#include "python_wheels.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kWheel[] = "demo-1.0-py3-none-any.whl";

class UpdateHashesDigestsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasPip()) GTEST_SKIP() << "pip is not installed (python3-pip)";
    dir_ = MakeTempDir("zolva-update-hashes-digests");
    fs::create_directories(dir_ + "/work");
    own_ = BuildWheel(dir_, "demo", "upstream", kWheel);
    zvr_ = BuildWheel(dir_, "demo", "zolvane", kWheel);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The hex digest of `bytes` by hashlib's `algorithm`.
  std::string digest(const std::string& algorithm, const std::string& bytes) {
    const std::string path = dir_ + "/wheels/digest-input";
    std::ofstream(path, std::ios::binary) << bytes;
    ProgramOptions o;
    o.path = kDebianPython;
    o.args = {"-c", "import hashlib,sys; print(hashlib.new(sys.argv[1], open(sys.argv[2],'rb').read()).hexdigest())",
              algorithm, path};
    ProgramResult r = RunProgram(o);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::string(gotext::TrimSpace(r.out));
  }

  std::string read() { return *files::ReadFile(dir_ + "/work/requirements.txt", files::Confinement::OwnTemporary()); }

  std::string dir_, own_, zvr_;
};

TEST_F(UpdateHashesDigestsE2E, ARequirementTakesTheDigestPipTakesFromTheIndex) {
  struct Published {
    const char* what;
    std::string algorithm;  // as the index's fragment names it
    bool upper;             // the hex in upper case
    bool taken;
  };
  const Published published[] = {
      {"sha256", "sha256", false, true}, {"sha384", "sha384", false, true}, {"sha512", "sha512", false, true},
      {"upper-case sha256", "sha256", true, true}, {"md5", "md5", false, false},
  };
  for (const std::string pinned : {"sha256", "sha384", "sha512"}) {
    const std::string original = "demo==1.0 \\\n    --hash=" + pinned + ":" + digest(pinned, own_) + "\n";
    for (const Published& p : published) {
      std::string hex = digest(p.algorithm, zvr_);
      const std::string written = p.algorithm + ":" + hex;
      if (p.upper) hex = gotext::ToUpper(hex);
      fake::LibrariesRegistry index;
      ASSERT_FALSE(index.Start().empty());
      index.SetBody("/files/" + std::string(kWheel), zvr_, "application/octet-stream");
      index.SetSimplePage("/python/simple", "demo",
                          "<a href=\"/files/" + std::string(kWheel) + "#" + p.algorithm + "=" + hex + "\">" + kWheel +
                              "</a>\n");
      for (const bool replace : {false, true}) {
        SCOPED_TRACE(std::string(p.what) + " published, " + pinned + " pinned" + (replace ? ", --replace" : ""));
        std::ofstream(dir_ + "/work/requirements.txt", std::ios::trunc) << original;
        std::vector<std::string> args = {"requirements.txt", "--ecosystems-url", index.url(), "--no-auth"};
        if (replace) args.push_back("--replace");
        ProgramOptions o = UpdateHashesProgram(dir_, args, "http://127.0.0.1:1");
        o.cwd = dir_ + "/work";
        ProgramResult r = RunProgram(o);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string now = read();
        if (!p.taken) {
          EXPECT_EQ(now, original) << "a weaker digest was written";
          EXPECT_TRUE(has(r.out, "the registry publishes no sha256 or sha384 or sha512 for " + std::string(kWheel)))
              << r.out;
          continue;
        }
        EXPECT_TRUE(has(r.out, "1 updated")) << r.out;
        EXPECT_TRUE(has(now, "--hash=" + written)) << now;
        EXPECT_EQ(has(now, digest(pinned, own_)), !replace) << now;
        const ProgramResult installed =
            PipInstallRequiringHashes(dir_, dir_ + "/work/requirements.txt", index.url() + "/python/simple");
        EXPECT_EQ(installed.status, 0) << now << installed.out << installed.err;
      }
    }
  }
}

}  // namespace
}  // namespace zolva::testing
