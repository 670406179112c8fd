// The fuzz entry over the recorded streams and seeded random scripts, so
// ordinary builds catch what the libFuzzer target would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "fuzz_entry.h"
#include "support/test_paths.h"

namespace zolva::display {
namespace {

TEST(DisplayFuzz, RecordedStreamsAndRandomScripts) {
  std::filesystem::path dir = std::filesystem::path(ZOLVA_SOURCE_DIR) / "tests/develop/vt/testdata";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".ts") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    // The recording is not written as plain output: its own bytes are taken as operations, lengths
    // and payloads. The byte put in front keeps the whole recording as records and runs it with
    // Row off and on.
    for (uint8_t mode : {0, 1}) {
      std::string script(1, char(mode));
      script += s;
      FuzzDisplayOnce(reinterpret_cast<const uint8_t*>(script.data()), script.size());
    }
  }
  // The fixed seed gives the same 300 scripts on each run, so a failure can be repeated.
  std::mt19937 rng(67);
  const char* pieces[] = {"\x1b[", "\x1b]", "\x1bP", "tmux;", "\x1b\\", "\a", ";", "?", "1049", "h", "l", "52;c;",
                          "\x9b", "\x9c", "\xc2", "\xe2\x82", "u", "<", ">", "=", "2", "r", "H", "J", "t", "\x1b"};
  for (int round = 0; round < 300; round++) {
    std::string script(1, char(round & 1));
    int len = int(rng() % 400);
    for (int k = 0; k < len; k++) {
      // About a third of the picks are raw bytes; the rest are fragments of control sequences and
      // cut-off UTF-8, which random bytes would seldom form.
      if (rng() % 3 == 0) script += char(rng() % 256);
      else script += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    }
    FuzzDisplayOnce(reinterpret_cast<const uint8_t*>(script.data()), script.size());
  }
}

}  // namespace
}  // namespace zolva::display
