/*
 * Writes sign-in tokens with chosen expiry times into a private cache directory and checks how
 * long the refresh loop would sleep before its next round. The tokens and the wait meet through
 * that cache, so it must be redirected before the first save. One audience keeps a long-lived
 * token while the other's is replaced for each case.
 */
#include "commands/auth/auth_refresh_loop.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "primitives/auth/token.h"
#include "signin/engine/engine.h"

namespace zolva::commands::authlogin {
namespace {

namespace fs = std::filesystem;

std::string jwtExpiringIn(std::chrono::seconds s) {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + s).time_since_epoch()).count();
  // The expiry claim alone carries meaning; the header is an encoded empty object and the
  // signature a filler.
  return "e30." + base64::EncodeURL(R"({"exp":)" + std::to_string(exp) + "}", false) + ".x";
}

TEST(RefreshLoop, WaitsUntilTwoMinutesBeforeTheEarliestExpiryButNeverSpins) {
  fs::path dir = fs::temp_directory_path() / ("zolva-refresh-loop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  Impl base(std::cin, std::cout, std::cerr);
  signin::loginImpl l(base);
  l.audiences = {"a", "b"};
  struct Case {
    std::chrono::seconds life;
    std::chrono::seconds least, most;
  } cases[] = {
      {std::chrono::minutes(10), std::chrono::seconds(475), std::chrono::seconds(480)},
      // A token living two minutes or less would be due again at once.
      {std::chrono::seconds(60), std::chrono::seconds(10), std::chrono::seconds(10)},
      {std::chrono::seconds(121), std::chrono::seconds(10), std::chrono::seconds(10)},
  };
  // An hour for "b" keeps "a" the earliest expiry in each case.
  ASSERT_TRUE(token::Save(jwtExpiringIn(std::chrono::hours(1)), token::kOIDCToken, "b").ok());
  for (const auto& c : cases) {
    ASSERT_TRUE(token::Save(jwtExpiringIn(c.life), token::kOIDCToken, "a").ok());
    auto wait = nextWait(l);
    // Ten minutes less two is 480s, and the lower bound of 475s allows for time spent since the
    // save; 121s would leave 1s and is raised to 10s.
    EXPECT_GE(wait, c.least) << c.life.count();
    EXPECT_LE(wait, c.most) << c.life.count();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zolva::commands::authlogin
