// The fuzz entry points run over seeded random inputs: mutations of the
// fixtures and of small documents, so every build exercises them briefly.
#include <filesystem>
#include <random>

#include "fuzz/fuzz_targets.h"
#include "testing.h"

namespace zolva::pylockfile {
namespace {

std::string mutate(std::string text, std::mt19937& rng) {
  static const std::string kPieces[] = {"\"", "'", "[", "]", "{", "}", ",", "\n", "=", "\\", "[[package]]\n",
                                        "[[packages]]\n", "--hash=", "sha256:", "\r\n", "\"hashes\": [", "#", "\xff"};
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    size_t at = rng() % text.size();
    switch (rng() % 4) {
      case 0: text[at] = static_cast<char>(rng() % 256); break;
      case 1: text.insert(at, kPieces[rng() % std::size(kPieces)]); break;
      case 2: text.erase(at, 1 + rng() % 16); break;
      default: text.resize(at); break;
    }
  }
  return text;
}

TEST(Fuzz, SeededRandomInputsBreakNoInvariant) {
  struct {
    const char* reader;
    const char* seed;
  } readers[] = {
      {"pip_tools", "requirements-uv-export.txt"}, {"pipenv", "Pipfile.lock"}, {"poetry", "poetry.lock"},
      {"poetry", "poetry-old-layout.lock"},        {"pdm", "pdm.lock"},         {"uv", "uv.lock"},
      {"pylock", "pylock-pdm.toml"},               {"pylock", "pylock-pipenv.toml"},
      {"pylock", "pylock-shared-names.toml"},      {"pylock", "pylock-inline-sdists.toml"},
      {"pylock", "pylock-wheel-and-sdist-share-a-name.toml"},
  };
  std::mt19937 rng(20261215);
  for (const auto& r : readers) {
    SCOPED_TRACE(r.reader);
    auto reader = fuzz::ReaderByName(r.reader);
    std::string seed = testing::Testdata(r.seed);
    fuzz::FuzzReader(reader, reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
    // Small slices keep the run short while covering edits of every kind.
    std::vector<std::string> bases = {seed, seed.substr(0, 3000), seed.substr(seed.size() / 2)};
    for (int i = 0; i < 300; ++i) {
      std::string input = mutate(bases[static_cast<size_t>(i) % bases.size()], rng);
      fuzz::FuzzReader(reader, reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
  }
}

// Every input a fuzz run found breaking an invariant, kept as a seed of its
// target (tests/fuzz/seeds/pylockfile_READER/), holds it now.
TEST(Fuzz, FoundInputsHoldEveryInvariant) {
  size_t replayed = 0;
  for (const char* reader : {"pip_tools", "pipenv", "poetry", "pdm", "uv", "pylock"}) {
    std::filesystem::path dir = std::string(ZOLVA_SOURCE_DIR) + "/tests/fuzz/seeds/pylockfile_" + reader;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      auto input = files::ReadFile(entry.path().string(), files::Confinement::OwnTemporary());
      ASSERT_TRUE(input.ok());
      fuzz::FuzzReader(fuzz::ReaderByName(reader), reinterpret_cast<const uint8_t*>(input->data()), input->size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace zolva::pylockfile
