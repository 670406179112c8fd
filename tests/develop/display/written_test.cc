// What the display writes to the console, pinned by digest: the recorded
// streams and a stream of the sequences its quick paths must route as the
// token path does, in both modes, whole and in writes of 16384, 4096, 17,
// 3 and 1 bytes. A digest that moves means the console now gets other bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "develop/display/display.h"
#include "support/test_paths.h"

namespace zolva::display {
namespace {

// A Writer that keeps a running hash instead of the bytes. Each byte is xored in before the
// multiplication, so order counts as well as content. Changing either constant, or what is added,
// moves all the expected values below.
struct Digest : Writer {
  uint64_t h = 1469598103934665603ull;
  void add(std::string_view b) {
    // Read as unsigned char so that bytes from 0x80 up are not sign-extended, which would make the
    // hash depend on the platform's char.
    for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
  }
  Status Write(std::string_view b) override {
    add(b);
    add("\xff");  // where each write ends counts too
    return OkStatus();
  }
};

// Binary mode keeps line ends as recorded. A file that cannot be opened gives an empty string
// instead of an error, and the test refuses that before hashing.
std::string recording(const std::string& name) {
  std::ifstream in(std::filesystem::path(ZOLVA_SOURCE_DIR) / "tests/develop/vt/testdata" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every kind of sequence the display passes, rewrites or drops, with text
// around it so that the screen scrolls and rows wrap.
std::string edges() {
  const char* seqs[] = {
      "\x1b[1;31m", "\x1b[38:2::1:2:3m", "\x1b[m", "\x1b[22;5H", "\x1b[23;80H", "\x1b[24;1H", "\x1b[30;5H",
      "\x1b[H", "\x1b[0H", "\x1b[;5H", "\x1b[1?5H", "\x1b[24d", "\x1b[99f", "\x1b[7d", "\x1b[2J", "\x1b[J",
      "\x1b[1J", "\x1b[?2J", "\x1b[K", "\x1b[2K", "\r\n", "\t", "\b", "\a", "\x0e", "\x0f", "\x7f", "\x18",
      "\x1a", "\xc2\x9b" "5m", "\x9b" "1m", "\xc2\x85", "\x1b[?25l", "\x1b[?25h", "\x1b[?1049h", "\x1b[?1049l",
      "\x1b[?2026h", "\x1b[?2026l", "\x1b[?1;1000;1006h", "\x1b[>4;2m", "\x1b[>1u", "\x1b[=1u", "\x1b[<u",
      "\x1b[ q", "\x1b[2 q", "\x1b[!p", "\x1b[1$p", "\x1b[1;1;2;2$z", "\x1b[1\x08m", "\x1b[3\x18m",
      "\x1b[8;50;120t", "\x1b[22;0t", "\x1b]0;title\a", "\x1b[23;0t", "\x1b[5;40r", "\x1b[r", "\x1b[2;22r",
      "\x1b[5@", "\x1b[2L", "\x1b[3M", "\x1b[4P", "\x1b[S", "\x1b[T", "\x1b[2X", "\x1b[5G", "\x1b[s", "\x1b[u",
      "\x1b[4h", "\x1b[4l", "\x1b[c", "\x1b[6n", "\x1b[5n", "\x1b[10b", "\x1b" "7", "\x1b" "8", "\x1b#8",
      "\x1b(0", "\x1b(B", "\x1b]8;;http://x\x1b\\", "\x1b]8;;\x1b\\", "\x1bPtmux;\x1b\x1b[1m\x1b\\",
      "\x1b]133;A\a", "\x1b[?6h", "\x1b[?6l", "\x1b[?7l", "\x1b[?7h", "\x1b[3;4H", "\x1b[E", "\x1bM", "\x1b" "D",
      "\x1b" "c",
  };
  std::string s;
  int n = 0;
  // Three rounds, so that sequences early in the list also run in the state the later ones left
  // behind, such as margins, modes or character sets.
  for (int round = 0; round < 3; round++) {
    for (const char* q : seqs) {
      s += q;
      // The counter makes each piece of text different, so a misplaced one shows in the digest.
      // The text ends with a double-width character and an "e" with a combining accent, two cases
      // where bytes and columns differ.
      s += fmt::format("w{} \xe4\xb8\x80" "e\xcc\x81", n++);
      // 83 characters are more than the 80 columns that written() sets up, so every seventh piece
      // of text is sure to wrap.
      if (n % 7 == 0) s += std::string(83, 'x');
    }
    s += "\x1b[" + std::string(254, '1') + "m<\x1b[" + std::string(255, '1') + "m>";
  }
  return s;
}

// One digest runs on through all six write sizes, each with a display of its own. The order of the
// sizes is therefore part of the result, and a mismatch does not tell which size caused it.
uint64_t written(const std::string& stream, bool row) {
  Digest out;
  for (size_t n : {size_t(0), size_t(16384), size_t(4096), size_t(17), size_t(3), size_t(1)}) {
    Options o;
    o.Out = &out;
    o.Rows = 24;
    o.Cols = 80;
    o.Row = row;
    // A fixed clock keeps the output independent of when and how fast the test runs.
    o.Now = [] { return Time{} + std::chrono::hours(1000); };
    auto d = Display::New(std::move(o));
    // Right after the start the display gets the replies a terminal would send: a cursor position,
    // the state of mode 2026, keyboard flags and device attributes. They are the same for each
    // size, so the output does not vary with a real console's answers.
    d->Start();
    (void)d->Input("\x1b[1;1R\x1b[?2026;2$y\x1b[?1u\x1b[?1;2c");
    std::string_view all = stream;
    size_t step = n == 0 ? all.size() : n;
    for (size_t off = 0; off < all.size(); off += step) EXPECT_TRUE(d->Write(all.substr(off, step)).ok());
    // The display's own picture of the screen is hashed too, so a change in it is noticed even
    // where the console bytes stay equal. It is read before Stop.
    out.add(d->MirrorText());
    d->Stop();
    // Separates one write size from the next, after whatever Stop has written.
    out.add("\xfe");
  }
  return out.h;
}

TEST(Written, BytesForRecordedStreamsStayTheSame) {
  struct Case {
    std::string name;
    bool row;
    uint64_t want;
  } cases[] = {
      {"edges", true, 0x89ae9bccc492c071},
      {"edges", false, 0xdbf14c78e64db0af},
      {"gitlog.ts", true, 0x41963b68faaa8bc8},
      {"gitlog.ts", false, 0x85eb052c49c842ce},
      {"less.ts", true, 0x9d30a783674fc117},
      {"less.ts", false, 0x0fe1ef8fe02752ab},
      {"ls.ts", true, 0x252efbe4f750b224},
      {"ls.ts", false, 0x7a5b23a4aa53ec44},
      {"top.ts", true, 0x8640570d9cd67023},
      {"top.ts", false, 0x66c45570d08001a1},
      {"vim.ts", true, 0xcaa22e7198a28b2d},
      {"vim.ts", false, 0xd58a4884656acfa6},
      {"wide.ts", true, 0xf6bd81baa67e63dd},
      {"wide.ts", false, 0xa3c6707828362ef3},
  };
  for (const auto& c : cases) {
    std::string stream = c.name == "edges" ? edges() : recording(c.name);
    ASSERT_FALSE(stream.empty()) << c.name;
    uint64_t got = written(stream, c.row);
    // On a mismatch the message has the form of a table row with the new digest, so an intended
    // change can be copied into the list above.
    EXPECT_EQ(got, c.want) << fmt::format("{{\"{}\", {}, 0x{:016x}}}", c.name, c.row, got);
  }
}

}  // namespace
}  // namespace zolva::display
