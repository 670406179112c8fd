// vtreplay --cols C --rows R [--snapshot] FILE: feeds FILE's bytes to the
// emulator and prints the screen text and the cursor line, or with
// --snapshot the snapshot stream. Test-only driver.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "develop/vtsnap/terminal.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: vtreplay --cols C --rows R [--snapshot] FILE\n");
  // Status 2 means bad arguments; a file that cannot be opened gives 1.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int cols = 80, rows = 24;
  bool snapshot = false;
  const char* file = nullptr;
  // Options may come in any order and the last FILE wins. An option that lacks its value falls
  // through to the usage message, and a lone "-" is taken as a file name.
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--cols") && i + 1 < argc) {
      cols = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
      rows = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--snapshot")) {
      snapshot = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return usage();
    } else {
      file = argv[i];
    }
  }
  // atoi returns 0 for text that is not a number, so such sizes end here as well.
  if (!file || cols < 1 || rows < 1) return usage();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vtreplay: cannot open %s\n", file);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string data = ss.str();

  auto term = zolva::vtsnap::Terminal::New(rows, cols);
  (void)term->Write(data);
  if (snapshot) {
    std::string s = term->Snapshot();
    // Written by length, with no newline added, so the output is exactly the snapshot.
    std::fwrite(s.data(), 1, s.size(), stdout);
    return 0;
  }
  const auto& emu = term->Emulator();
  auto cur = term->Cursor();
  // The tmux comparison test searches this line for " wrap=" and " alt=", so the two must change
  // together.
  std::printf("%s\ncursor %d,%d wrap=%s alt=%s\n", emu.String().c_str(), cur.X, cur.Y,
              cur.PendingWrap ? "true" : "false", emu.IsAltScreen() ? "true" : "false");
  return 0;
}
