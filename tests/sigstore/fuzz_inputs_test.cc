// The fuzz entry points on seeded random mutations of valid inputs, so the
// normal build exercises what the libFuzzer build explores.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/fuzz_targets.h"
#include "support/test_paths.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace zolva::sigstore::fuzz {
namespace {

// Works on its own copy, so the seed stays intact, and applies one to eight random edits. The loop
// also stops once the string is empty, because taking a position modulo a size of zero would be
// undefined.
std::string mutate(std::string s, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 4), byte(0, 255);
  int rounds = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < rounds && !s.empty(); ++i) {
    size_t at = rng() % s.size();
    switch (op(rng)) {
      case 0: s[at] = static_cast<char>(byte(rng)); break;
      // erase clips the count at the end of the string, so a run of up to 16 bytes may start at
      // any position.
      case 1: s.erase(at, 1 + rng() % 16); break;
      // The literal holds ten characters once its escapes are read, which is what the modulus 10
      // relies on.
      case 2: s.insert(at, 1, "{}[]\":,0a\\"[rng() % 10]); break;
      // Truncates at the chosen position; position 0 empties the string and so ends the loop.
      case 3: s.resize(at); break;
      // substr returns a separate string, so inserting a piece of s into itself does not read from
      // a moving buffer.
      default: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 32)); break;
    }
  }
  return s;
}

// With ZOLVA_FUZZ_SEEDS set, the seeds are also written there for libFuzzer.
void saveSeeds(const std::vector<std::string>& seeds, const char* name) {
  const char* dir = std::getenv("ZOLVA_FUZZ_SEEDS");
  // An unset variable and an empty one both mean that nothing is written.
  if (!dir || !*dir) return;
  std::filesystem::path folder = std::filesystem::path(dir) / name;
  std::filesystem::create_directories(folder);
  for (size_t i = 0; i < seeds.size(); ++i) std::ofstream(folder / std::to_string(i), std::ios::binary) << seeds[i];
}

// Feeds each seed unchanged first, then mutations taken from the seeds in turn: with six seeds,
// iterations 0 and 6 both start from seed 0. The list must not be empty because its size is the
// modulus. Results of the target are ignored; the check is that it returns at all.
void run(const std::vector<std::string>& seeds, int (*target)(const uint8_t*, size_t), int iterations) {
  // The generator starts from a constant, but seeds made by TestPki hold fresh keys, so the inputs
  // still differ between runs.
  std::mt19937 rng(20261215);
  for (const std::string& seed : seeds) target(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  for (int i = 0; i < iterations; ++i) {
    std::string input = mutate(seeds[static_cast<size_t>(i) % seeds.size()], rng);
    target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

TEST(FuzzInputsTest, BundleParsersSurviveMutatedInput) {
  testpki::TestPki pki;
  testpki::SignOptions v01, dsse, newer;
  v01.version = "0.1";
  dsse.dsse = true;
  dsse.with_timestamp = true;
  newer.newer_log = true;
  newer.dsse = true;
  const std::vector<std::string> seeds = {pki.SignJSON("a"), pki.SignJSON("a", v01), pki.SignJSON("a", dsse),
                                          pki.SignJSON("a", newer),
                                          pki.LegacyBundleJSON("a"),
                                          R"({"payloadType":"x","payload":"e30=","signatures":[{"sig":"AA=="}]})"};
  saveSeeds(seeds, "bundle");
  run(seeds, FuzzBundle, 3000);
}

TEST(FuzzInputsTest, TufParsersSurviveMutatedInput) {
  testpki::TestPki pki;
  testpki::TufRepo repo;
  repo.SetTarget("trusted_root.json", "x");
  const std::vector<std::string> seeds = {repo.InitialRoot(), repo.File("timestamp.json"), repo.File("2.snapshot.json"),
                                          repo.File("2.targets.json"), pki.TrustedRootJSON()};
  saveSeeds(seeds, "tuf_metadata");
  run(seeds, FuzzTufMetadata, 3000);
}

TEST(FuzzInputsTest, TrustedRootReaderSurvivesMutatedInput) {
  testpki::TestPki pki;
  std::vector<std::string> seeds = {pki.TrustedRootJSON()};
  for (const char* name : {"production_trusted_root.json", "staging_trusted_root.json"}) {
    std::ifstream in(std::string(ZOLVA_SIGSTORE_TESTDATA) + "/" + name, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  saveSeeds(seeds, "trusted_root");
  run(seeds, FuzzTrustedRoot, 1000);
}

}  // namespace
}  // namespace zolva::sigstore::fuzz
