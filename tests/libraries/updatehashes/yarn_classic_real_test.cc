// A yarn.lock that Yarn 1.22 wrote (testdata/yarn1, from a real `yarn
// install`), rewritten in the default append mode: each entry then carries
// the registry's hash beside its own, in the double-quoted field Yarn itself
// writes for a value with a blank. @yarnpkg/lockfile reads the file back
// whole, Yarn 1 installs from it (the bytes it fetches match one of the two
// hashes), and a second run finds every entry current and changes nothing.
// The readers come from scripts/test-managers.sh; without them those checks
// skip, saying so.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/encoding.h"
#include "base/file_hash.h"
#include "base/files.h"
#include "fake/librariesregistry/fake_registry.h"
#include "libraries/lockfile/yarn_classic.h"
#include "libraries/updatehashes/updatehashes.h"
#include "map_clients.h"
#include "support/managers.h"
#include "support/test_paths.h"

namespace zolva::updatehashes::yarn1test {
namespace {

namespace fs = std::filesystem;
using zolva::testing::ManagersDir;
using zolva::testing::Sri512OfFile;

const std::string kFixture = std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/updatehashes/testdata/yarn1";
const std::string kTarballs = std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/jsremediate/testdata/registry";

std::string shq(const fs::path& p) { return "'" + p.string() + "'"; }

struct Shell {
  int status = -1;
  std::string out;
};
Shell shell(const std::string& cmd) {
  Shell run;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) run.out.append(buf, n);
  const int st = ::pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

struct Package {
  std::string name, version, tarball, rebuilt;  // rebuilt: the registry's own build
};
const Package kPackages[] = {
    {"zv-other", "2.0.0", "zv-other-2.0.0.tgz", "zv-pad-1.2.3.tgz"},
    {"zv-pad", "1.2.3", "zv-pad-1.2.3.tgz", "zv-pad-1.2.3-zvr.2.tgz"},
};

class YarnClassicReal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zolva-yarn1-append-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "app");
    fs::copy_file(kFixture + "/yarn.lock", dir_ / "app/yarn.lock");
    fs::copy_file(kFixture + "/package.json", dir_ / "app/package.json");
    url_ = registry_.Start();
    ASSERT_FALSE(url_.empty());
    // The registry answers with its own build's hash; the download URL it
    // names serves the bytes Yarn locked, so that one of the two matches.
    for (const Package& p : kPackages) {
      const std::string route = "/javascript/" + p.name + "/-/" + p.name + "-" + p.version + ".tgz";
      const std::string file = kTarballs + "/" + p.tarball;
      registry_.SetBody(route, *files::ReadFile(file, files::Confinement::OwnTemporary()), "application/octet-stream");
      client_.infos[p.name + "@" + p.version] = {Sri512OfFile(kTarballs + "/" + p.rebuilt), url_ + route,
                                                 *files::HashFileHex(file, "sha1", files::Confinement::OwnTemporary())};
      original_[p.name] = Sri512OfFile(file);
    }
    opts_.lockfilePath = (dir_ / "app/yarn.lock").string();
    opts_.out = printable::Writer(out_);
    opts_.log = printable::Writer(log_);
    opts_.registryHost = "127.0.0.1";
    opts_.registryURLs = {url_};
    first_ = RunJS(Context::Background(), client_, opts_);
    ASSERT_FALSE(first_.err) << first_.err.Message();
    written_ = *files::ReadFile(opts_.lockfilePath, files::Confinement::OwnTemporary());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string both(const Package& p) const { return original_.at(p.name) + " " + client_.infos.at(p.name + "@" + p.version).Integrity; }

  fs::path dir_;
  fake::LibrariesRegistry registry_;
  std::string url_, written_;
  updatehashes::testing::MapJSClient client_;
  std::map<std::string, std::string> original_;
  std::ostringstream out_, log_;
  Options opts_;
  Outcome first_;
};

TEST_F(YarnClassicReal, BothHashesAreOneQuotedFieldAndASecondRunChangesNothing) {
  EXPECT_EQ(first_.result->UpdatedPackages, 2);
  for (const Package& p : kPackages) {
    EXPECT_NE(written_.find("  integrity \"" + both(p) + "\"\n"), std::string::npos) << written_;
  }
  jslockfile::YarnHandler reader;
  ASSERT_TRUE(reader.Parse(written_).ok());
  for (const jslockfile::Package& p : reader.Packages()) {
    for (const Package& want : kPackages) {
      if (want.name == p.Name) {
        EXPECT_EQ(p.Integrity, both(want));
      }
    }
  }

  out_.str("");
  Outcome second = RunJS(Context::Background(), client_, opts_);
  ASSERT_FALSE(second.err) << second.err.Message();
  EXPECT_EQ(second.result->UpdatedPackages, 0);
  EXPECT_EQ(second.result->AlreadyCurrent, 2);
  EXPECT_TRUE(second.result->SkippedSources.empty());
  EXPECT_TRUE(second.result->Diff.empty());
  EXPECT_EQ(*files::ReadFile(opts_.lockfilePath, files::Confinement::OwnTemporary()), written_);
}

TEST_F(YarnClassicReal, YarnsOwnLockfileReaderReadsTheRewrite) {
  const fs::path module = ManagersDir() / "yarn-lockfile/node_modules/@yarnpkg/lockfile";
  if (!fs::exists(module / "index.js")) GTEST_SKIP() << "@yarnpkg/lockfile is missing: run scripts/test-managers.sh";
  const fs::path script = dir_ / "read.js";
  std::ofstream(script) << "const lockfile = require(process.argv[2]);\n"
                           "const parsed = lockfile.parse(require('fs').readFileSync(process.argv[3], 'utf8'));\n"
                           "if (parsed.type !== 'success') { console.log('type ' + parsed.type); process.exit(3); }\n"
                           "for (const [key, entry] of Object.entries(parsed.object))\n"
                           "  console.log(key + ' ' + entry.integrity);\n";
  Shell read = shell("node " + shq(script) + " " + shq(module) + " " + shq(opts_.lockfilePath));
  ASSERT_EQ(read.status, 0) << read.out;
  EXPECT_EQ(read.out, "zv-other@2.0.0 " + both(kPackages[0]) + "\nzv-pad@^1.2.0 " + both(kPackages[1]) + "\n");
}

TEST_F(YarnClassicReal, Yarn1InstallsFromTheRewrite) {
  const fs::path yarn = ManagersDir() / "yarn1/bin/yarn";
  if (::access(yarn.c_str(), X_OK) != 0) GTEST_SKIP() << "Yarn 1 is missing: run scripts/test-managers.sh";
  // Yarn fetches only what the rewrite names: every entry on the fake.
  int resolved = 0;
  std::istringstream lines(written_);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  resolved ", 0) != 0) continue;
    ++resolved;
    ASSERT_EQ(line.rfind("  resolved \"" + url_ + "/javascript/", 0), 0u) << line;
  }
  ASSERT_EQ(resolved, static_cast<int>(std::size(kPackages))) << written_;
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  // A proxy nobody listens on, and none for the fake: nothing else is reached.
  const std::string noOutside =
      "HTTP_PROXY=http://127.0.0.1:1 HTTPS_PROXY=http://127.0.0.1:1 http_proxy=http://127.0.0.1:1 "
      "https_proxy=http://127.0.0.1:1 NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 ";
  Shell install = shell("cd " + shq(dir_ / "app") + " && env -i HOME=" + shq(home) + " PATH=/usr/bin:/bin " +
                        noOutside + shq(yarn) + " install --frozen-lockfile --ignore-scripts --non-interactive --no-progress " +
                        "--cache-folder " + shq(dir_ / "cache"));
  ASSERT_EQ(install.status, 0) << install.out;
  for (const Package& p : kPackages) {
    auto manifest = files::ReadFile((dir_ / "app/node_modules" / p.name / "package.json").string(), files::Confinement::OwnTemporary());
    ASSERT_TRUE(manifest.ok()) << p.name << "\n" << install.out;
    EXPECT_NE(manifest->find("\"version\":\"" + p.version + "\""), std::string::npos) << *manifest;
  }
  EXPECT_EQ(*files::ReadFile(opts_.lockfilePath, files::Confinement::OwnTemporary()), written_);
  for (const Package& p : kPackages)
    EXPECT_EQ(registry_.RequestCount("/javascript/" + p.name + "/-/" + p.name + "-" + p.version + ".tgz"), 1);
}

}  // namespace
}  // namespace zolva::updatehashes::yarn1test
