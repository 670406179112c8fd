// Throw-away git checkouts with a private global configuration, so that the
// user's own git settings never reach a test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/gotext.h"
#include "base/subprocess.h"
#include "develop/session/git.h"

namespace zolva::develop::testing {

class GitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-git-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    globalConfig_ = root_ + "/gitconfig";
    std::ofstream(globalConfig_) << "[init]\n\tdefaultBranch = main\n";
    ::setenv("GIT_CONFIG_GLOBAL", globalConfig_.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Test", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "test@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "Test", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "test@example.com", 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Runs git in dir as the test's own (a clone, a commit: no read of the
  // program's, which allows no transport and no hook) and fails the test
  // when it fails.
  std::string git(const std::string& dir, const std::vector<std::string>& args) {
    auto out = Git{.Run = plainGit}.Output(ctx_, dir, args);
    EXPECT_TRUE(out.ok()) << (out ? "" : out.error().Message());
    return out ? *out : "";
  }
  static zolva::Result<std::string> plainGit(const Context& ctx, const std::string& dir,
                                             const std::vector<std::string>& args) {
    std::vector<std::string> argv{"-C", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    ZOLVA_ASSIGN_OR_RETURN(subprocess::Program git, subprocess::Find("git"));
    std::string out, err;
    subprocess::Streams io;
    io.ctx = &ctx;
    io.captureOut = &out;
    io.captureErr = &err;
    ZOLVA_ASSIGN_OR_RETURN(int status, subprocess::Run(git, argv, io));
    if (status != 0) return zolva::Errorf("git {}: {}", args.front(), err);
    return gotext::TrimSpace(out);
  }

  // A fresh checkout under the root with n empty commits.
  std::string repo(const std::string& name, int commits = 1) {
    std::string dir = root_ + "/" + name;
    std::filesystem::create_directories(dir);
    git(dir, {"init", "-q"});
    for (int i = 0; i < commits; i++) git(dir, {"commit", "-q", "--allow-empty", "-m", "c" + std::to_string(i)});
    return dir;
  }

  Context ctx_ = Context::Background();
  std::string root_;
  std::string globalConfig_;
};

}  // namespace zolva::develop::testing
