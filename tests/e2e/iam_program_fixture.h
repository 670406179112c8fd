// What the IAM end-to-end tests share: a temporary home with a seeded token,
// a fake platform serving the given typed fakes beside the scripted ones (all
// refusing calls without that token as bearer), and the built program run
// against it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/iam/roles_service.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {

class IAMProgramTest : public ::testing::Test {
 protected:
  static constexpr char kAudience[] = "https://aud.test";

  // Starts the platform with `typed` (served first) over `state`'s bearer.
  void StartPlatform(fake::iam::AccessState& state, const std::vector<grpc::Service*>& typed) {
    StartPlatform([&state](const std::string& bearer) { state.SetBearer(bearer); }, typed);
  }
  // The same for typed fakes of other areas: `requireBearer` gets the
  // "Bearer <token>" their calls must carry.
  void StartPlatform(const std::function<void(const std::string&)>& requireBearer,
                     const std::vector<grpc::Service*>& typed) {
    dir_ = MakeTempDir("zolva-iam-e2e");
    std::filesystem::create_directories(dir_ + "/home/.config");
    std::filesystem::create_directories(dir_ + "/work");
    api_ = fake::StartFakePlatform(typed);
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
    token_ = UnsignedTestJWT(kAudience);
    requireBearer("Bearer " + token_);
    api_->AcceptBearer(token_);
    issuer_->AcceptBearer(token_);
    SeedAccessToken(dir_, kAudience, token_);
  }
  void TearDown() override {
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  ProgramResult zolva(std::vector<std::string> args, std::string stdinText = {},
                      std::string console = "http://127.0.0.1") {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", std::move(console),
              "--registry", "http://127.0.0.1"};
    if (!audienceFromEnv_) o.args.insert(o.args.end(), {"--audience", kAudience});
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    if (audienceFromEnv_) o.env["ZOLVANE_PLATFORM_AUDIENCE"] = kAudience;
    o.cwd = dir_ + "/work";
    o.stdin_text = std::move(stdinText);
    return RunProgram(o);
  }

  std::string dir_;
  std::string token_;  // the one bearer the fakes accept
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
  // For commands with an --audience flag of their own, which hides the global one.
  bool audienceFromEnv_ = false;
};

}  // namespace zolva::testing
