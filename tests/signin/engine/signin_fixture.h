// What the sign-in tests share: a temporary token cache and configuration,
// test tokens and a logger that writes into a string.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "frame/zolverr.h"

namespace zolva::signin::testing {

// Every audience these tests sign in for: a sign-in keeps only a token
// that names the audience it is kept for.
inline constexpr char kTestAudiences[] =
    R"("aud":["a","A","B","api","needs-person","https://aud.test","https://api.example.test"])";

// An unsigned JWT with the given claims ("exp" added from `life`); without
// an "aud" of their own, it names every test audience.
inline std::string Jwt(std::chrono::seconds life, std::string extraClaims = "") {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + life).time_since_epoch()).count();
  if (extraClaims.find("\"aud\"") == std::string::npos)
    extraClaims = kTestAudiences + (extraClaims.empty() ? "" : "," + extraClaims);
  std::string claims = "{" + extraClaims + ",\"exp\":" + std::to_string(exp) + "}";
  return "e30." + base64::EncodeURL(claims, false) + ".sig";
}

// A refresh token: padded standard base64 of its claims.
inline std::string RefreshToken(const std::string& issuer, const std::string& audJson,
                                std::chrono::seconds life = std::chrono::hours(24), const std::string& nonce = "") {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + life).time_since_epoch()).count();
  return base64::Encode(R"({"iss":")" + issuer + R"(","aud":)" + audJson + R"(,"exp":)" + std::to_string(exp) +
                        R"(,"n":")" + nonce + R"("})");
}

// The refresh-token exchange, as the scripted platform names its method.
inline constexpr char kRefresh[] = "/zolvane.platform.oidc.SecurityTokenService/ExchangeRefreshToken";

// The message of the first coded error of the chain (without its code and
// cause), else the whole text.
inline std::string OwnMessage(const Error& e) {
  if (auto* coded = e.As<zolverr::CodedError>()) return coded->Record().message();
  return e.Message();
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("zolva-signin-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Context LoggedContext() {
    return logging::WithLogger(Context::Background(), logging::New(logging::NewTextHandler(&log_, &threshold_)));
  }
  std::string Log() const { return log_.str(); }

  std::filesystem::path dir_;
  std::ostringstream log_;
  std::atomic<int> threshold_{loglevel::kDebug};
};

}  // namespace zolva::signin::testing
