/*
 * Drives FetchTarget against a TufRepo on the loopback interface and checks what it returns, what
 * it caches and which error it gives. Each fixture test has its own repository and its own cache
 * folder, joined by options(), which pins the repository's first root. A test changes the
 * repository, publishes where new metadata is needed, then fetches. Request counts and the offline
 * switch tell an answer from the cache apart from one over the network. The last test calls
 * ParseRoot and VerifyRole directly.
 */
#include "sigstore/tuf_client.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.h"
#include "sigstore/settings.h"
#include "sigstore/tuf_metadata.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace zolva::sigstore::tuf {
namespace {

using testpki::TufRepo;

// The folder name holds the process id and the test name, so test processes running side by side
// do not share a cache. It is removed before the test as well, because a process that died may
// have left one under the same name.
class TufClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zolva-tuf-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    repo_.SetTarget("trusted_root.json", "the trusted root");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns a new value on each call, so a test can change its copy, for example the clock or the
  // URL, and still get the plain settings from the next call.
  Options options() const {
    Options o;
    o.repository_url = repo_.URL();
    o.initial_root = repo_.InitialRoot();
    o.cache_dir = dir_.string();
    o.fetcher = NewHTTPFetcher();
    return o;
  }

  TufRepo repo_;
  std::filesystem::path dir_;
};

TEST_F(TufClientTest, FetchesOnceThenAnswersFromTheCache) {
  auto first = FetchTarget(Context::Background(), options(), "trusted_root.json");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(*first, "the trusted root");
  // The second fetch must leave this count unchanged; being offline alone would not show that no
  // request was tried.
  int requests = repo_.RequestCount();
  repo_.SetOffline(true);
  auto second = FetchTarget(Context::Background(), options(), "trusted_root.json");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(*second, "the trusted root");
  EXPECT_EQ(repo_.RequestCount(), requests);

  // An expired cache is not used; the refresh then fails offline.
  Options later = options();
  // The repository signs its metadata for 30 days by default, so a clock 60 days ahead is past the
  // expiry of every role.
  later.now = [] { return testpki::NowSeconds() + 60 * 86400; };
  auto stale = FetchTarget(Context::Background(), later, "trusted_root.json");
  EXPECT_FALSE(stale.ok());
  // The repository counts a request before it answers 503, so a higher count shows that a refresh
  // was attempted.
  EXPECT_GT(repo_.RequestCount(), requests);
}

TEST_F(TufClientTest, FollowsRootRotations) {
  // Two rotations add 2.root.json, signed by keys 1 and 2, and 3.root.json, signed by keys 2 and
  // 3. The client pins version 1 and has to pass through version 2, because key 1 did not sign
  // version 3.
  repo_.RotateRoot();
  repo_.RotateRoot();
  repo_.Publish();
  auto got = FetchTarget(Context::Background(), options(), "trusted_root.json");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  auto cached = files::ReadFile(RepositoryCacheDir(dir_.string(), repo_.URL()) + "/root.json", files::Confinement::OwnTemporary());
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(ParseRoot(*cached)->signed_part.version, 3);
  // The next run starts from the newest cached root.
  EXPECT_TRUE(FetchTarget(Context::Background(), options(), "trusted_root.json").ok());
}

TEST_F(TufClientTest, RefusesRootsTheOldKeysDidNotSignAndRollbacks) {
  {
    // A repository of its own, so that the broken root chain does not disturb the rollback half of
    // the test, which uses repo_.
    TufRepo repo;
    repo.SetTarget("trusted_root.json", "x");
    repo.RotateRoot(/*skip_old_key=*/true);
    Options o = options();
    o.repository_url = repo.URL();
    o.initial_root = repo.InitialRoot();
    auto got = FetchTarget(Context::Background(), o, "trusted_root.json");
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().Message().find("updating root: 2.root.json (old keys)"), std::string::npos)
        << got.error().Message();
  }
  // Leaves version 2 in the cache: the repository's constructor published version 1 and SetTarget
  // in SetUp version 2. The version 1 published next is then older than what the client has seen.
  ASSERT_TRUE(FetchTarget(Context::Background(), options(), "trusted_root.json").ok());
  repo_.SetNextVersion(1);
  repo_.Publish();
  Options online = options();
  // Otherwise the cached metadata, which has not expired, would answer and the older version would
  // never be fetched.
  online.prefer_cache = false;
  auto got = FetchTarget(Context::Background(), online, "trusted_root.json");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrRollback())) << got.error().Message();
}

// A cache another user could have written is no cache: what lies there
// (a root of theirs) is never trusted, and nothing is written into it.
TEST_F(TufClientTest, ACacheAnotherUserOwnsIsNeitherReadNorWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes another user's folder: needs root";
  ASSERT_TRUE(FetchTarget(Context::Background(), options(), "trusted_root.json").ok());
  const std::string cache = RepositoryCacheDir(dir_.string(), repo_.URL());
  // The test runs as uid 0 here, so any other owner makes the folder foreign. The files inside
  // keep their owner and contents.
  ASSERT_EQ(::chown(cache.c_str(), 65534, 65534), 0);
  // With a usable cache this offline fetch would succeed, as in the first test, so its failure
  // shows that the folder was not read.
  repo_.SetOffline(true);
  EXPECT_FALSE(FetchTarget(Context::Background(), options(), "trusted_root.json").ok());
  repo_.SetOffline(false);
  auto got = FetchTarget(Context::Background(), options(), "trusted_root.json");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("refusing TUF cache folder " + cache + ": it is owned by another user"),
            std::string::npos)
      << got.error().Message();
}

TEST_F(TufClientTest, RefusesExpiredAndMismatchedMetadata) {
  struct Case {
    const char* name;
    // Applied to a repository that already serves a good target; it has to publish for a new
    // expiry to take effect.
    std::function<void(TufRepo&)> fault;
    const Error& (*kind)();
    const char* text;
  };
  // The two tampered targets reach different checks. "the trusted rooT" has the same 16 bytes in
  // length as the signed content, so only the hash can tell them apart, while "short" has 5 bytes
  // and already fails on length.
  const std::vector<Case> cases = {
      {"expired timestamp",
       [](TufRepo& r) {
         r.SetExpiry("timestamp", testpki::NowSeconds() - 10);
         r.Publish();
       },
       ErrExpired, "timestamp.json expired"},
      {"expired targets",
       [](TufRepo& r) {
         r.SetExpiry("targets", testpki::NowSeconds() - 10);
         r.Publish();
       },
       ErrExpired, "targets.json expired"},
      // Long past: counted in seconds, not wrapped into a date to come.
      {"timestamp expired in 1600",
       [](TufRepo& r) {
         // From 1600 to 1970 are 370 years with 90 leap days, 135140 days or 11676096000 seconds.
         // A signed 64-bit count of nanoseconds reaches back only to 1677, so this date would not
         // fit in one.
         r.SetExpiry("timestamp", -11676096000);
         r.Publish();
       },
       ErrExpired, "timestamp.json expired at 1600-01-01T00:00:00Z"},
      {"target hash differs", [](TufRepo& r) { r.ServeTamperedTarget("trusted_root.json", "the trusted rooT"); },
       ErrMismatch, "sha256 hash differs"},
      {"target length differs", [](TufRepo& r) { r.ServeTamperedTarget("trusted_root.json", "short"); }, ErrMismatch,
       "length"},
  };
  for (const Case& c : cases) {
    TufRepo repo;
    repo.SetTarget("trusted_root.json", "the trusted root");
    c.fault(repo);
    Options o = options();
    o.repository_url = repo.URL();
    o.initial_root = repo.InitialRoot();
    // A cache folder per case as well, since a later repository may be given the port, and so the
    // URL, of an earlier one.
    o.cache_dir = (dir_ / c.name).string();
    auto got = FetchTarget(Context::Background(), o, "trusted_root.json");
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(Is(got.error(), c.kind())) << c.name << ": " << got.error().Message();
    EXPECT_NE(got.error().Message().find(c.text), std::string::npos) << c.name << ": " << got.error().Message();
  }
}

TEST_F(TufClientTest, NeverExpiringMetadataIsAccepted) {
  repo_.SetExpiry("timestamp", 253402300799);  // 9999-12-31T23:59:59Z
  // The metadata already served keeps its old expiry until new versions are signed.
  repo_.Publish();
  auto got = FetchTarget(Context::Background(), options(), "trusted_root.json");
  ASSERT_TRUE(got.ok()) << got.error().Message();
}

// The built-in root is the anchor: a repository that serves roots of its
// own keys is refused, whatever it serves.
TEST_F(TufClientTest, ThePinnedPublicRootAdmitsNoOtherKeys) {
  TrustSettings defaults = DefaultTrustSettings();
  auto pinned = ParseRoot(defaults.initial_root);
  ASSERT_TRUE(pinned.ok()) << pinned.error().Message();
  EXPECT_EQ(pinned->signed_part.version, 15);
  EXPECT_TRUE(VerifyRole(pinned->signed_part, *pinned, "root").ok());
  Options o = options();
  // The pinned root is at version 15 and this repository has only 1.root.json, so there is no
  // 16.root.json to move on to. The pinned root stays in force, and none of its timestamp keys
  // signed the repository's timestamp.json.
  o.initial_root = defaults.initial_root;
  o.now = [] { return int64_t{1780000000}; };  // 2026-05-28, before the pinned root expires
  auto got = FetchTarget(Context::Background(), o, "trusted_root.json");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("valid signatures of the timestamp role"), std::string::npos)
      << got.error().Message();
  while (repo_.File("16.root.json").empty()) repo_.RotateRoot();
  // Now 16.root.json exists, after 15 rotations from version 1. It is signed by the repository's
  // own keys 15 and 16, neither of them a root key of the pinned version 15, so the fetch already
  // stops at the root update.
  got = FetchTarget(Context::Background(), o, "trusted_root.json");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("16.root.json (old keys)"), std::string::npos) << got.error().Message();
}

TEST_F(TufClientTest, UnreachableRepositoryAndBadNames) {
  Options o = options();
  // Nothing is expected to listen on port 1, so the connection is refused at once and no timeout
  // has to pass.
  o.repository_url = "http://127.0.0.1:1";
  auto got = FetchTarget(Context::Background(), o, "trusted_root.json");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("updating root"), std::string::npos) << got.error().Message();
  EXPECT_FALSE(FetchTarget(Context::Background(), options(), "../root.json").ok());
  EXPECT_FALSE(FetchTarget(Context::Background(), options(), "missing.json").ok());
  Options unpinned = options();
  unpinned.initial_root = "{}";
  EXPECT_FALSE(FetchTarget(Context::Background(), unpinned, "trusted_root.json").ok());
}

// Works on copies of one genuine root, so each refusal comes from the single thing changed in the
// copy: the threshold with a repeated signature, or one bit of the signed bytes.
TEST(TufMetadataTest, ThresholdCountsDistinctTrustedKeys) {
  TufRepo repo;
  auto root = ParseRoot(repo.InitialRoot());
  ASSERT_TRUE(root.ok()) << root.error().Message();
  EXPECT_TRUE(VerifyRole(root->signed_part, *root, "root").ok());
  // The root is not signed by the timestamp key.
  EXPECT_FALSE(VerifyRole(root->signed_part, *root, "timestamp").ok());
  RootMetadata doubled = *root;
  doubled.roles["root"].threshold = 2;
  Signed twice = root->signed_part;
  twice.signatures.push_back(twice.signatures.front());  // the same key twice counts once
  EXPECT_FALSE(VerifyRole(twice, doubled, "root").ok());
  // The signatures cover the canonical bytes, so flipping one bit there is enough and the
  // signatures themselves stay as they were.
  Signed tampered = root->signed_part;
  tampered.canonical[tampered.canonical.size() / 2] ^= 1;
  EXPECT_FALSE(VerifyRole(tampered, *root, "root").ok());
  EXPECT_FALSE(ParseRoot("{\"signed\":{\"_type\":\"targets\"},\"signatures\":[]}").ok());
}

}  // namespace
}  // namespace zolva::sigstore::tuf
