#include "libraries/updatehashes/hash_checks.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zolva::updatehashes {
namespace {

// Each row is what the manager itself did with an empty cache
// (`npm ci` of npm 11.19, `yarn install --frozen-lockfile` of Yarn 1.22.22,
// `pnpm install --frozen-lockfile` of pnpm 10.34 and 11.0, `bun install
// --frozen-lockfile` of Bun 1.4.5) when the entry held these values and the
// tarball fetched was the upstream registry's or a re-packed copy of it.
TEST(HashChecks, TheRulesAreWhatTheManagersDo) {
  const std::string up512 = "sha512-lNaJgI+2Q5URQBkccEKHTQOPaXdUxnZZElQTZY0MFUAuaEqe1E+Nyvgdz/aIyNi6Z9MzO5dv1H8n58/GELp3+w==";
  const std::string zvr512 = "sha512-YMxheNLT0B6OBiplzA/Cvm9kspz6jcDZ5O8YvSbp9IqaGrzmGNkTX2EV9iFKwnVgRcqgdUg2Xku+RJ24MmKvMA==";
  const std::string up1 = "sha1-WDsap3WWHUsROsF9nFC6753Xa9E=", zvr1 = "sha1-uO22FPAV66QaVJQTmkljC576/kY=";
  const std::string upHex = "583b1aa775961d4b113ac17d9c50baef9dd76bd1", zvrHex = "b8edb614f015eba41a5494139a49630b9efafe46";
  const Tarball up{{up512, up1}, upHex}, zvr{{zvr512, zvr1}, zvrHex};
  struct Case {
    const char* what;
    HashCheck check;
    std::string integrity, fragment;
    const Tarball& tarball;
    bool taken;
  } cases[] = {
      {"npm: no hash", HashCheck::kStrongestAlgorithm, "", "", up, true},
      {"npm: the registry's alone, upstream fetched", HashCheck::kStrongestAlgorithm, zvr512, "", up, false},
      {"npm: both, the registry's fetched", HashCheck::kStrongestAlgorithm, up512 + " " + zvr512, "", zvr, true},
      {"npm: both, upstream fetched", HashCheck::kStrongestAlgorithm, up512 + " " + zvr512, "", up, true},
      {"npm: a sha1 beside a sha512 counts for nothing", HashCheck::kStrongestAlgorithm, up1 + " " + zvr512, "", up, false},
      {"yarn: as written", HashCheck::kStrongestAlgorithmAndFragment, up512, upHex, up, true},
      {"yarn: both, no fragment, the registry's", HashCheck::kStrongestAlgorithmAndFragment, up512 + " " + zvr512, "", zvr, true},
      {"yarn: both, no fragment, upstream", HashCheck::kStrongestAlgorithmAndFragment, up512 + " " + zvr512, "", up, true},
      {"yarn: the registry's fragment, upstream", HashCheck::kStrongestAlgorithmAndFragment, up512 + " " + zvr512, zvrHex, up,
       false},
      {"yarn: the fragment alone", HashCheck::kStrongestAlgorithmAndFragment, "", upHex, up, true},
      {"yarn: two sha1s", HashCheck::kStrongestAlgorithmAndFragment, up1 + " " + zvr1, "", zvr, true},
      {"yarn: a sha1 beside a sha512", HashCheck::kStrongestAlgorithmAndFragment, up1 + " " + zvr512, "", up, false},
      {"yarn: the registry's first", HashCheck::kStrongestAlgorithmAndFragment, zvr512 + " " + up512, "", zvr, true},
      {"pnpm: one hash", HashCheck::kExactlyOne, up512, "", up, true},
      {"pnpm: the registry's alone", HashCheck::kExactlyOne, zvr512, "", zvr, true},
      {"pnpm: two, the registry's fetched", HashCheck::kExactlyOne, up512 + " " + zvr512, "", zvr, false},
      {"pnpm: two, upstream fetched", HashCheck::kExactlyOne, up512 + " " + zvr512, "", up, false},
      {"bun: the registry's alone", HashCheck::kFirstOnly, zvr512, "", zvr, true},
      {"bun: own first, the registry's fetched", HashCheck::kFirstOnly, up512 + " " + zvr512, "", zvr, false},
      {"bun: the registry's first, the registry's fetched", HashCheck::kFirstOnly, zvr512 + " " + up512, "", zvr, true},
      {"bun: the registry's first, upstream fetched", HashCheck::kFirstOnly, zvr512 + " " + up512, "", up, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Accepts(c.check, c.integrity, c.fragment, c.tarball), c.taken) << c.what;
}

TEST(HashChecks, EveryJavaScriptFormatHasItsRow) {
  for (const char* format : {"npm", "yarn", "pnpm", "bun", "yarn-berry"}) {
    const ManagerHashCheck* row = HashCheckOf(format);
    ASSERT_NE(row, nullptr) << format;
    EXPECT_EQ(TakesAnotherHash(row->check), row->whyReplace.empty()) << format;
  }
  EXPECT_EQ(HashCheckOf("deno"), nullptr);
  // pnpm takes one hash: a replace writes the strongest of the registry's.
  EXPECT_EQ(ReplacedIntegrity(HashCheck::kExactlyOne, "sha1-AAAA sha512-BBBB"), "sha512-BBBB");
  EXPECT_EQ(ReplacedIntegrity(HashCheck::kFirstOnly, "sha1-AAAA sha512-BBBB"), "sha1-AAAA sha512-BBBB");
}

// What a Python lockfile pins, and which of an index's digests are of it:
// of its own algorithm and length alone, whatever else the index writes. A
// requirements file takes any of pip's three, whatever its own pins use.
TEST(PinnedDigests, ALockfileTakesOnlyWhatItsInstallersTake) {
  const std::string s256 = "sha256:" + std::string(64, 'a'), s512 = "sha512:" + std::string(128, 'b');
  using Set = std::set<std::string>;
  for (const char* format : {"uv", "poetry", "pdm", "pylock", "pipenv", "an-unknown-format"})
    EXPECT_EQ(PinnedAlgorithms(format), Set({"sha256"})) << format;
  EXPECT_EQ(PinnedAlgorithms("pip-tools"), Set({"sha256", "sha384", "sha512"}));

  const Set sha256{"sha256"};
  struct Case {
    std::string hash;
    bool pinned;
  } cases[] = {
      {s256, true},
      {"sha256:" + std::string(64, 'A'), true},
      {"sha256:" + std::string(63, 'a'), false},
      {"sha256:" + std::string(65, 'a'), false},
      {"sha256:", false},
      {"sha256:" + std::string(63, 'a') + "g", false},
      {"md5:" + std::string(32, 'a'), false},
      {"sha1:" + std::string(40, 'a'), false},
      {"sha384:" + std::string(96, 'a'), false},
      {s512, false},
      {std::string(64, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPinnedDigest(c.hash, sha256), c.pinned) << c.hash;
  EXPECT_TRUE(IsPinnedDigest(s512, {"sha256", "sha512"}));
  EXPECT_FALSE(IsPinnedDigest("sha512:" + std::string(64, 'b'), {"sha512"}));
}

}  // namespace
}  // namespace zolva::updatehashes
