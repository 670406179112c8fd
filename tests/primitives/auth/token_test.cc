/*
 * Checks the on-disk token cache: saving, loading, deleting, listing audiences and working out how
 * long a token still lives. Each token is a file named by its kind, in a folder named after its
 * audience, below "zolvane" in $XDG_CACHE_HOME. The tests point that variable at a folder of their
 * own, then go through the public calls and look at the files themselves. Loading reports errors,
 * while RemainingLife turns an unreadable, damaged or expired token into zero.
 */
#include "primitives/auth/token.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "primitives/auth/token_form.h"

namespace zolva::token {
namespace {

namespace fs = std::filesystem;

// The expiry is cut to whole seconds, so the token may live up to a second less than asked. The
// audience is pasted into the JSON unescaped and must hold no quotes or backslashes.
std::string jwtExpiringIn(std::chrono::seconds s, const std::string& aud = "a") {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + s).time_since_epoch()).count();
  return "e30." + base64::EncodeURL(R"({"aud":")" + aud + R"(","exp":)" + std::to_string(exp) + "}", false) + ".x";
}

// The mask drops the file type bits, leaving the permissions to compare with 0600 or 0700.
mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Gives each test its own cache folder, told apart by process id and test name so that parallel
// runs do not meet. SetUp sets the variable afresh each time, which undoes the relative value one
// test puts there. The "zolvane" folder itself is not made here, so tests can check who creates
// it.
class TokenCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zolva-token-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string root() const { return (dir_ / "zolvane").string(); }
  fs::path dir_;
};

TEST_F(TokenCache, SavesOwnerOnlyFilesInPerAudienceFolders) {
  ASSERT_TRUE(Save("tok", kOIDCToken, "a/b:c").ok());
  std::string file = root() + "/a-b-c/oidc-token";
  EXPECT_EQ(*files::ReadFile(file, files::Confinement::OwnTemporary()), "tok");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(root() + "/a-b-c"), 0700u);
  // Each "/" and ":" becomes one "-", so "://" turns into three.
  EXPECT_EQ(audienceFolder("x://y:1/z"), "x---y-1-z");
  // A rotated token replaces the file whole, leaving no temporary beside it.
  ASSERT_TRUE(Save("rotated", kOIDCToken, "a/b:c").ok());
  EXPECT_EQ(*Load(kOIDCToken, "a/b:c"), "rotated");
  // The folder holds a single entry after two saves, so the second left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() + "/a-b-c"), fs::directory_iterator()), 1);
}

TEST_F(TokenCache, ReadingNeverCreatesFolders) {
  auto missing = Load(kOIDCToken, "aud");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("reading token file: ", 0), 0u);
  EXPECT_EQ(RemainingLife(kOIDCToken, "aud", std::chrono::seconds(0)).count(), 0);
  // Deleting a token that is not there succeeds.
  EXPECT_TRUE(Delete(kOIDCToken, "aud").ok());
  EXPECT_FALSE(fs::exists(root()));
}

// ".." once wrote $XDG_CACHE_HOME/oidc-token: an audience whose folder name
// would be the cache root or its parent reaches no path at all.
TEST_F(TokenCache, AnAudienceThatNamesNoFolderOfItsOwnIsRefusedBeforeAnyPath) {
  for (const std::string audience : {"", ".", ".."}) {
    Status saved = Save("tok", kOIDCToken, audience);
    ASSERT_FALSE(saved.ok()) << '"' << audience << '"';
    EXPECT_EQ(saved.error().Message(), "invalid audience \"" + audience + "\": it names no folder of its own");
    EXPECT_FALSE(Path(kOIDCToken, audience).ok());
    EXPECT_FALSE(Load(kOIDCToken, audience).ok());
    EXPECT_FALSE(Delete(kOIDCToken, audience).ok());
    EXPECT_EQ(RemainingLife(kOIDCToken, audience, std::chrono::seconds(0)).count(), 0);
  }
  EXPECT_FALSE(fs::exists(dir_ / "oidc-token"));
  // A token written for "" or "." would have needed this folder, so its absence covers those two;
  // the line above covers "..".
  EXPECT_FALSE(fs::exists(dir_ / "zolvane"));
  // Dots inside a name are an ordinary folder.
  ASSERT_TRUE(Save("tok", kOIDCToken, "...").ok());
  EXPECT_TRUE(fs::exists(root() + "/.../oidc-token"));
}

// A relative $XDG_CACHE_HOME names no cache: a token is neither written
// below the working folder (a checkout's) nor read from one it ships.
TEST_F(TokenCache, ARelativeCacheFolderIsRefusedNotFoundBelowTheWorkingFolder) {
  const fs::path was = fs::current_path();
  fs::current_path(dir_);
  ::setenv("XDG_CACHE_HOME", "cache", 1);
  // A token is planted where the relative path would lead, so Load would succeed if it followed
  // that path.
  fs::create_directories(dir_ / "cache/zolvane/aud");
  std::ofstream(dir_ / "cache/zolvane/aud/oidc-token") << "shipped";
  Status saved = Save("tok", kOIDCToken, "mine");
  Result<std::string> loaded = Load(kOIDCToken, "aud");
  // The working folder is restored before the first assertion, because a failing ASSERT returns at
  // once and would leave the process inside a folder that TearDown removes.
  fs::current_path(was);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().Message().find("path in $XDG_CACHE_HOME is relative"), std::string::npos)
      << saved.error().Message();
  EXPECT_FALSE(fs::exists(dir_ / "cache/zolvane/mine"));
  EXPECT_FALSE(loaded.ok()) << *loaded;
}

TEST_F(TokenCache, ATokenFileThatIsAPipeOrADeviceIsUnreadableAtOnce) {
  // Path creates the audience's folder, which mkfifo and the link below need; loading alone does
  // not.
  ASSERT_TRUE(Path(kOIDCToken, "aud").ok());
  ASSERT_EQ(::mkfifo((root() + "/aud/oidc-token").c_str(), 0600), 0);
  // Opening a pipe for reading can block until a writer comes, and /dev/zero never ends, so the
  // file's type has to be checked before its content is read.
  fs::create_symlink("/dev/zero", root() + "/aud/refresh-token");
  for (const char* kind : {kOIDCToken, kRefreshToken}) {
    Result<std::string> got = Load(kind, "aud");
    ASSERT_FALSE(got.ok()) << kind;
    EXPECT_NE(got.error().Message().find("not a regular file"), std::string::npos) << got.error().Message();
    EXPECT_EQ(RemainingLife(kind, "aud", std::chrono::seconds(0)).count(), 0);
  }
}

TEST_F(TokenCache, ATokenIsNeverSavedThroughALinkAtItsName) {
  ASSERT_TRUE(Path(kOIDCToken, "aud").ok());
  std::ofstream(dir_ / "elsewhere") << "keep";
  fs::create_symlink(dir_ / "elsewhere", root() + "/aud/oidc-token");
  Status s = Save("tok", kOIDCToken, "aud");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().Message().find("it is a symbolic link"), std::string::npos) << s.error().Message();
  EXPECT_EQ(*files::ReadFile((dir_ / "elsewhere").string(), files::Confinement::OwnTemporary()), "keep");
  // The link stays as it was: Save neither writes through it nor replaces it.
  EXPECT_TRUE(fs::is_symlink(root() + "/aud/oidc-token"));
}

TEST_F(TokenCache, RemainingLifeAppliesTheMargin) {
  ASSERT_TRUE(Save(jwtExpiringIn(std::chrono::seconds(20)), kOIDCToken, "aud").ok());
  // With 20 seconds left and a margin of 30 the result is zero, not negative.
  EXPECT_EQ(RemainingLife(kOIDCToken, "aud", std::chrono::seconds(30)).count(), 0);
  auto left = RemainingLife(kOIDCToken, "aud", std::chrono::seconds(0));
  // The lower bound of 18 allows for the cut to whole seconds and for time spent saving.
  EXPECT_GT(left, std::chrono::seconds(18));
  EXPECT_LE(left, std::chrono::seconds(20));
  // The 36 seconds exceed the margin by 6, which leaves room for a slow run.
  ASSERT_TRUE(Save(jwtExpiringIn(std::chrono::seconds(31 + 5)), kOIDCToken, "aud").ok());
  EXPECT_GT(RemainingLife(kOIDCToken, "aud", std::chrono::seconds(30)).count(), 0);
}

TEST_F(TokenCache, ADamagedTokenIsReportedOnStandardErrorOnly) {
  std::string refresh = base64::Encode(R"({"exp":4102444800})");
  ASSERT_TRUE(Save(refresh, kRefreshToken, "aud").ok());
  EXPECT_GT(RemainingLife(kRefreshToken, "aud", std::chrono::seconds(30)).count(), 0);
  // The same text is valid as a refresh token but has no dots, so under the OIDC kind it counts as
  // one part. The kind picks the reader.
  ASSERT_TRUE(Save(refresh, kOIDCToken, "aud").ok());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RemainingLife(kOIDCToken, "aud", std::chrono::seconds(0)).count(), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Standard output must stay empty, because a caller may be piping it elsewhere.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(err.rfind("failed to extract expiry: oidc: malformed jwt, expected 3 parts got 1\n", 0), 0u) << err;
  // Once per token file: a command that asks again says nothing more.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RemainingLife(kOIDCToken, "aud", std::chrono::seconds(30)).count(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A live token with a byte gRPC refuses in the middle reads as no token, so
// the command signs in again instead of sending it.
TEST_F(TokenCache, ATokenOfDamagedFormReadsAsExpired) {
  std::string live = jwtExpiringIn(std::chrono::hours(1));
  ASSERT_TRUE(Save(live + "\n", kOIDCToken, "aud").ok());
  EXPECT_EQ(*Load(kOIDCToken, "aud"), live);  // a line end is trimmed, as a hand-saved file has one
  // Save accepts the tab; the form is checked on reading. The cut after 10 characters puts it at
  // offset 10, as the message below says.
  ASSERT_TRUE(Save(live.substr(0, 10) + "\t" + live.substr(10), kOIDCToken, "aud").ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RemainingLife(kOIDCToken, "aud", std::chrono::seconds(0)).count(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to extract expiry: reading token file: the cached token is damaged: byte 0x09 at offset 10 is "
            "no token character\n");
  auto damaged = Load(kOIDCToken, "aud");
  ASSERT_FALSE(damaged.ok());
  // The sentinel survives the wrapping, so callers can still recognise the cause.
  EXPECT_TRUE(Is(damaged.error(), auth::ErrMalformedToken()));
}

// An expiry of 99999999999 seconds is 10^20 nanoseconds, while an int64 ends near 9.2 * 10^18. A
// plain conversion would wrap and could make a live token look expired, so the value must be
// capped.
TEST_F(TokenCache, FarExpiriesSaturateInsteadOfOverflowing) {
  struct Case {
    std::string exp;
    bool live;
  } cases[] = {
      {"99999999999", true},            // year 5138: past the nanosecond clock's 2262
      {"9223372036854775807", true},    // the largest int64
      {"-9223372036854775807", false},  // long before 1970
      {"0", false},
  };
  for (const auto& c : cases) {
    std::string tok = "e30." + base64::EncodeURL(R"({"exp":)" + c.exp + "}", false) + ".x";
    ASSERT_TRUE(Save(tok, kOIDCToken, "far").ok());
    auto left = RemainingLife(kOIDCToken, "far", std::chrono::seconds(30));
    EXPECT_EQ(left.count() > 0, c.live) << c.exp;
    // Being above zero is not enough: the capped expiry must still lie about 200 years ahead.
    if (c.live) { EXPECT_GT(left, std::chrono::hours(24 * 365 * 200)) << c.exp; }
  }
}

TEST_F(TokenCache, ListsAudiencesFromClaimsAndDeletesAllButPublicPullers) {
  // No "zolvane" folder exists yet, which lists as empty and not as an error.
  EXPECT_TRUE(ListAudiences()->empty());
  ASSERT_TRUE(Save(jwtExpiringIn(std::chrono::seconds(60), "a"), kOIDCToken, "one").ok());
  std::string arr = "e30." + base64::EncodeURL(R"({"aud":["b","a",""]})", false) + ".x";
  ASSERT_TRUE(Save(arr, kOIDCToken, "two").ok());
  ASSERT_TRUE(Save("r", kRefreshToken, "two").ok());
  ASSERT_TRUE(Save("p", kPublicPuller, "three").ok());
  // The names come from the "aud" claims, not from the folders "one" and "two". They are sorted,
  // "a" appears once though two tokens carry it, and the empty one is dropped.
  EXPECT_EQ(*ListAudiences(), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(DeleteAll().ok());
  EXPECT_FALSE(fs::exists(root() + "/one"));
  EXPECT_FALSE(fs::exists(root() + "/two"));
  EXPECT_EQ(*Load(kPublicPuller, "three"), "p");
  EXPECT_TRUE(fs::exists(root()));
  fs::remove_all(root());
  // Unlike Delete on a missing token, DeleteAll fails when the cache root itself is gone.
  EXPECT_FALSE(DeleteAll().ok());
}

}  // namespace
}  // namespace zolva::token
