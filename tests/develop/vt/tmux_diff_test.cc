// Differential test: for each recorded stream, the screen text vtreplay
// prints equals tmux's capture-pane of the same bytes at the same size.
//
// Known deviations from tmux, none of which the recorded corpus exercises:
// - with auto-wrap off, a wide character that does not fit in the last
//   column is stored as a space of its style here; tmux drops it;
// - widths of emoji and other ambiguous characters follow utf8proc here and
//   tmux's own width table there (a variation selector 16 makes a cluster
//   two cells wide here);
// - the answers to device queries (DA, DSR, DECRQM) are discarded here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/shell.h"
#include "support/test_paths.h"

namespace {

using zolva::testing::ShellQuote;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// The pane text and cursor line tmux shows after reading `file` raw.
std::string tmuxCapture(const std::string& file, int cols, int rows, const std::string& sock) {
  std::string tmux = "env -u TMUX tmux -L " + sock + " -f /dev/null ";
  std::string inner = "stty raw -echo; cat " + ShellQuote(file) + "; " + tmux + "wait-for -S fed; exec sleep 60";
  run(tmux + "new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " + ShellQuote(inner) +
      " \\; set -g status off 2>&1");
  run("timeout 20 " + tmux + "wait-for fed");
  // tmux may still be parsing the last bytes: wait for two equal captures.
  std::string last, cur;
  for (int i = 0; i < 50; i++) {
    usleep(50 * 1000);
    cur = run(tmux + "capture-pane -p \\; display -p 'cursor #{cursor_x},#{cursor_y} alt=#{alternate_on}'");
    if (cur == last) break;
    last = cur;
  }
  run(tmux + "kill-server 2>/dev/null");
  return cur;
}

// vtreplay's output in the form of the capture above.
std::string ours(const std::string& file, int cols, int rows) {
  std::string out = run(std::string(VTREPLAY_PATH) + " --cols " + std::to_string(cols) + " --rows " +
                        std::to_string(rows) + " " + ShellQuote(file));
  size_t wrap = out.find(" wrap=");
  size_t alt = out.find(" alt=", wrap);
  if (wrap == std::string::npos || alt == std::string::npos) return out;
  std::string altFlag = out.compare(alt + 5, 4, "true") == 0 ? "1" : "0";
  return out.substr(0, wrap) + " alt=" + altFlag + "\n";
}

TEST(TmuxDifferential, RecordedStreamsMatchCapturePane) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed: the differential test against tmux is skipped";
  std::filesystem::path dir = std::filesystem::path(ZOLVA_SOURCE_DIR) / "tests/develop/vt/testdata";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".ts") continue;
    files++;
    for (auto [cols, rows] : {std::pair{80, 24}, std::pair{57, 13}}) {
      std::string sock = "zolva-vt-" + std::to_string(getpid()) + "-" + std::to_string(files) + "-" +
                         std::to_string(cols);
      std::string want = tmuxCapture(entry.path().string(), cols, rows, sock);
      EXPECT_EQ(ours(entry.path().string(), cols, rows), want)
          << entry.path().filename() << " at " << cols << "x" << rows;
    }
  }
  EXPECT_GE(files, 5);
}

}  // namespace
