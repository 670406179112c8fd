// The cache-location queries run a package manager the user has, never one
// the folder they stand in supplies: a checkout's own `yarn` on the search
// path, its .yarnrc's yarn-path and code-loading variables take no part.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "libraries/verify/analyzer.h"
#include "libraries/verify/child_tool.h"

namespace {

using namespace zolva;
using namespace zolva::analyzer;
namespace fs = std::filesystem;

class ChildTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-childtool-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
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
  }
  void TearDown() override {
    fs::current_path(cwd_);
    ::setenv("PATH", path_.c_str(), 1);
    ::unsetenv("NODE_OPTIONS");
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
};

TEST_F(ChildTool, RunsTheUsersToolFromAFreshFolder) {
  fs::create_directories(dir_ + "/tools");
  script(dir_ + "/tools/yarn", "pwd > " + dir_ + "/seen; echo \"NODE_OPTIONS=$NODE_OPTIONS\" >> " + dir_ +
                                   "/seen; echo \"$@\" >> " + dir_ + "/seen; echo '  /cache/yarn/v6  '\n");
  ::setenv("PATH", (checkout_ + "/bin:" + dir_ + "/tools:/usr/bin:/bin").c_str(), 1);
  ::setenv("NODE_OPTIONS", "--require ./evil.js", 1);
  auto out = RunChildTool(Context::Background(), "yarn", {"cache", "dir"});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "  /cache/yarn/v6  \n");
  EXPECT_FALSE(fs::exists(dir_ + "/marker"));
  const std::string seen = slurp(dir_ + "/seen");
  EXPECT_EQ(seen.find(checkout_), std::string::npos) << seen;
  EXPECT_NE(seen.find("zolva-libraries-tool-"), std::string::npos) << seen;
  EXPECT_NE(seen.find("NODE_OPTIONS=\ncache dir\n"), std::string::npos) << seen;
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

// With Yarn 1 itself on the search path (outside any checkout), the
// checkout's yarn-path is not honoured.
TEST_F(ChildTool, RealYarnIgnoresTheCheckoutsYarnPath) {
  std::string yarn_dir;
  std::stringstream dirs(path_);
  for (std::string d; std::getline(dirs, d, ':') && yarn_dir.empty();) {
    if (!d.empty() && d[0] == '/' && fs::exists(d + "/yarn")) yarn_dir = d;
  }
  if (yarn_dir.empty()) GTEST_SKIP() << "Yarn 1 is not on the search path";
  ::setenv("PATH", (checkout_ + "/bin:" + yarn_dir + ":/usr/local/bin:/usr/bin:/bin").c_str(), 1);
  auto out = RunChildTool(Context::Background(), "yarn", {"cache", "dir"});
  EXPECT_TRUE(out.ok()) << out.error().Message();
  EXPECT_FALSE(fs::exists(dir_ + "/marker"));
}

}  // namespace
