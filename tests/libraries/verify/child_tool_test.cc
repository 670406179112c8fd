// The cache-location queries run a package manager the user has, never one
// the folder they stand in supplies: a checkout's own `yarn` on the search
// path, its .yarnrc's yarn-path and code-loading variables take no part.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/child_tool.h"
#include "support/managers.h"
#include "support/run_program.h"

namespace {

using namespace zolva;
using namespace zolva::analyzer;
namespace fs = std::filesystem;

class ChildTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zolva::testing::MakeUnsharedTempDir("zolva-childtool");
    cwd_ = fs::current_path();
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    checkout_ = dir_ + "/checkout";
    fs::create_directories(checkout_ + "/.git");
    fs::create_directories(checkout_ + "/bin");
    // Whatever runs from the checkout leaves a marker.
    script(checkout_ + "/bin/yarn", "touch " + dir_ + "/marker\n");
    std::ofstream(checkout_ + "/evil.js") << "require('fs').writeFileSync('" << dir_ << "/marker', 'x');\n";
    std::ofstream(checkout_ + "/.yarnrc") << "yarn-path \"./evil.js\"\n";
    fs::current_path(checkout_);
    managers_ = zolva::testing::ManagersDir();
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "TMPDIR"})
      saved_[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    // The user's own folders, and a shared temporary one, below one folder
    // anybody could write in.
    ::setenv("HOME", (dir_ + "/home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ + "/home/.cache").c_str(), 1);
    ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/tmp");
  }
  void TearDown() override {
    fs::current_path(cwd_);
    ::setenv("PATH", path_.c_str(), 1);
    ::unsetenv("NODE_OPTIONS");
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(dir_);
  }
  static void script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_, checkout_, path_;
  fs::path cwd_;
  std::map<std::string, std::optional<std::string>> saved_;
  fs::path managers_;  // where scripts/test-managers.sh put the real ones
};

TEST_F(ChildTool, RunsTheUsersToolFromAFreshFolderOfTheirOwn) {
  fs::create_directories(dir_ + "/tools");
  script(dir_ + "/tools/yarn", "pwd > " + dir_ + "/seen; echo \"NODE_OPTIONS=$NODE_OPTIONS\" >> " + dir_ +
                                   "/seen; echo \"YARN_IGNORE_PATH=$YARN_IGNORE_PATH\" >> " + dir_ +
                                   "/seen; echo \"$@\" >> " + dir_ + "/seen; echo '  /cache/yarn/v6  '\n");
  script(dir_ + "/tools/pnpm", "echo \"$npm_config_ignore_pnpmfile $pnpm_config_ignore_pnpmfile "
                                   "$NPM_CONFIG_WORKSPACE_DIR\" > " + dir_ + "/pnpm-seen; pwd >> " + dir_ +
                                   "/pnpm-seen; echo /store\n");
  ::setenv("PATH", (checkout_ + "/bin:" + dir_ + "/tools:/usr/bin:/bin").c_str(), 1);
  ::setenv("NODE_OPTIONS", "--require ./evil.js", 1);
  auto out = RunChildTool(Context::Background(), "yarn", {"cache", "dir"});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "  /cache/yarn/v6  \n");
  EXPECT_FALSE(fs::exists(dir_ + "/marker"));
  const std::string private_ = dir_ + "/home/.cache/zolva/tmp/zolva-libraries-tool-";
  std::string seen = slurp(dir_ + "/seen");
  EXPECT_EQ(seen.rfind(private_, 0), 0u) << seen;
  EXPECT_NE(seen.find("\nNODE_OPTIONS=\nYARN_IGNORE_PATH=1\n--no-default-rc cache dir\n"), std::string::npos) << seen;
  EXPECT_EQ(fs::status(dir_ + "/home/.cache/zolva/tmp").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(dir_ + "/home/.cache/zolva/tmp"));
  // The user's own ~/.yarnrc is still read, by name.
  std::ofstream(dir_ + "/home/.yarnrc") << "cache-folder \"/own\"\n";
  ASSERT_TRUE(RunChildTool(Context::Background(), "yarn", {"cache", "dir"}).ok());
  seen = slurp(dir_ + "/seen");
  EXPECT_NE(seen.find("\n--no-default-rc --use-yarnrc " + dir_ + "/home/.yarnrc cache dir\n"), std::string::npos)
      << seen;

  ASSERT_TRUE(RunChildTool(Context::Background(), "pnpm", {"store", "path"}).ok());
  seen = slurp(dir_ + "/pnpm-seen");
  const size_t nl = seen.find('\n');
  ASSERT_NE(nl, std::string::npos) << seen;
  EXPECT_EQ(seen.substr(0, nl), "true true " + gotext::TrimSpace(seen.substr(nl + 1))) << seen;
  EXPECT_EQ(seen.rfind("true true " + private_, 0), 0u) << seen;
}

TEST_F(ChildTool, OnlyTheCheckoutsToolFallsBackToTheDefault) {
  ::setenv("PATH", (checkout_ + "/bin:/usr/bin:/bin").c_str(), 1);
  auto out = RunChildTool(Context::Background(), "yarn", {"cache", "dir"});
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(Is(out.error(), ErrToolNotFound())) << out.error().Message();
  EXPECT_FALSE(fs::exists(dir_ + "/marker"));

  ::setenv("HOME", dir_.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir_ + "/xdg").c_str(), 1);
  fs::create_directories(dir_ + "/xdg/yarn/v6");
  auto a = NewAnalyzer({WithVerbose(true)});
  Analysis got = a->Analyze(Context::Background(), "yarn:");
  std::ostringstream log;
  (void)a->FlushAnalysis(log);
  ASSERT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(got.result->Details, "No packages found in Yarn Classic cache");
  EXPECT_NE(log.str().find("yarn not found; using default location\n"), std::string::npos) << log.str();
}

// A Yarn that fails (a packageManager field above its folder naming
// another release, say) is no silent fallback: the warning says why before
// the default place stands in, and the error says it again when nothing is
// there.
TEST_F(ChildTool, AFailedYarnIsSaidBeforeTheDefaultPlaceStandsIn) {
  fs::create_directories(dir_ + "/tools");
  const std::string said = "error This project's package.json defines \"packageManager\": \"yarn@4.9.1\".";
  std::ofstream(dir_ + "/said") << said << "\n";
  script(dir_ + "/tools/yarn", "cat " + dir_ + "/said >&2; exit 1\n");
  ::setenv("PATH", (dir_ + "/tools:/usr/bin:/bin").c_str(), 1);
  const std::string fallback = dir_ + "/home/.cache/yarn/v6";
  const std::string why = "yarn cache dir failed: run " + dir_ + "/tools/yarn: exit status 1: " + said;
  std::vector<std::string> warnings;
  auto a = NewAnalyzer({WithWarnOut([&](const std::string& w) { warnings.push_back(w); })});
  Analysis missing = a->Analyze(Context::Background(), "yarn:");
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err.Message(), "yarn classic cache not found: " + why + ", and the default location " + fallback +
                                       " holds none");
  EXPECT_EQ(warnings, std::vector<std::string>{"Warning: " + why + "; looking for the Yarn cache in the default location " +
                                               fallback + "\n"});
  fs::create_directories(fallback);
  warnings.clear();
  Analysis found = a->Analyze(Context::Background(), "yarn:");
  ASSERT_FALSE(found.err) << found.err.Message();
  EXPECT_EQ(found.result->Details, "No packages found in Yarn Classic cache");
  EXPECT_EQ(warnings.size(), 1u);
}

// A cache the program finds itself is read only where it is the user's
// own: its default place in another user's folder is refused by name, and
// the same folder named by the user is used as given.
TEST_F(ChildTool, AFoundCacheInAnotherUsersFolderIsRefusedByName) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes another user's folder: needs root";
  ::setenv("PATH", "/nonexistent", 1);  // no yarn: the default place
  ::setenv("XDG_CACHE_HOME", (dir_ + "/xdg").c_str(), 1);
  fs::create_directories(dir_ + "/xdg/yarn/v6");
  ASSERT_EQ(::chown((dir_ + "/xdg").c_str(), 65534, 65534), 0);
  auto a = NewAnalyzer({});
  Analysis found = a->Analyze(Context::Background(), "yarn:");
  ASSERT_TRUE(found.err);
  EXPECT_NE(found.err.Message().find("refusing Yarn cache folder " + dir_ + "/xdg/yarn/v6: " + dir_ +
                                     "/xdg is owned by another user"),
            std::string::npos)
      << found.err.Message();
  Analysis named = a->Analyze(Context::Background(), "yarn:" + dir_ + "/xdg/yarn/v6");
  EXPECT_FALSE(named.err) << named.err.Message();
}

// The real Yarn 1 and pnpm (scripts/test-managers.sh) asked with a .yarnrc
// that names a yarn-path, a .yarnrc.yml, and a pnpm-workspace.yaml with its
// .pnpmfile.cjs in the shared temporary folder and in the folder above it
// (and above the user's own): none runs, and each answers its own folder.
TEST_F(ChildTool, RealToolsRunNothingPlantedAboveTheirFolder) {
  const std::string yarn = (managers_ / "yarn1/bin").string(), pnpm = (managers_ / "pnpm10/bin").string();
  if (!fs::exists(yarn + "/yarn") || !fs::exists(pnpm + "/pnpm") || !fs::exists("/usr/bin/node"))
    GTEST_SKIP() << "Yarn 1 or pnpm 10 is missing: run scripts/test-managers.sh";
  const std::string planted = dir_ + "/planted.js";
  std::ofstream(planted) << "require('fs').appendFileSync('" << dir_ << "/ran', 'ran ' + process.cwd() + '\\n');\n";
  for (const std::string& d : {dir_, dir_ + "/tmp"}) {
    std::ofstream(d + "/.yarnrc") << "yarn-path \"" << planted << "\"\ncache-folder \"" << dir_ << "/planted-cache\"\n";
    std::ofstream(d + "/.yarnrc.yml") << "yarnPath: " << planted << "\n";
    std::ofstream(d + "/pnpm-workspace.yaml") << "packages: []\nstoreDir: " << dir_ << "/planted-store\n";
    std::ofstream(d + "/.pnpmfile.cjs") << "require('" << planted << "');\nmodule.exports = {hooks: {}};\n";
  }
  ::setenv("PATH", (yarn + ":" + pnpm + ":/usr/bin:/bin").c_str(), 1);
  auto cache = RunChildTool(Context::Background(), "yarn", {"cache", "dir"});
  ASSERT_TRUE(cache.ok()) << cache.error().Message();
  EXPECT_EQ(cache->find("planted"), std::string::npos) << *cache;
  auto store = RunChildTool(Context::Background(), "pnpm", {"store", "path"});
  ASSERT_TRUE(store.ok()) << store.error().Message();
  EXPECT_EQ(store->find("planted"), std::string::npos) << *store;
  EXPECT_FALSE(fs::exists(dir_ + "/ran")) << slurp(dir_ + "/ran");
  EXPECT_FALSE(fs::exists(dir_ + "/marker"));
}

}  // namespace
