// The cleaner against a terminal's rendering: tmux shows the cleaned text
// as it shows the text itself, or, where the text rewrites a line in place,
// every state of it; no character it shows of the text is lost.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "support/encoded_twice.h"
#include "support/shell.h"

namespace zolva::style {
namespace {

using testing::ShellOutput;
using testing::ShellQuote;

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// The lines tmux shows after `bytes` are written to its pane as a program
// writes them (line feeds begin new lines), its trailing blank lines left
// out.
std::vector<std::string> shown(const std::string& bytes, const std::string& name) {
  const std::string file = std::filesystem::temp_directory_path() / ("zolva-shown-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string sock = "zolva-sanitize-" + std::to_string(::getpid()) + "-" + name;
  const std::string tmux = "env -u TMUX tmux -L " + sock + " -f /dev/null ";
  const std::string inner = "stty -echo; cat " + ShellQuote(file) + "; " + tmux + "wait-for -S fed; exec sleep 60";
  ShellOutput(tmux + "new-session -d -x 200 -y 40 " + ShellQuote(inner) + " \\; set -g status off 2>&1");
  ShellOutput("timeout 20 " + tmux + "wait-for fed");
  std::string last, cur;
  for (int i = 0; i < 50; ++i) {  // tmux may still be parsing the last bytes
    ::usleep(50 * 1000);
    cur = ShellOutput(tmux + "capture-pane -p");
    if (cur == last) break;
    last = cur;
  }
  ShellOutput(tmux + "kill-server 2>/dev/null");
  std::filesystem::remove(file);
  std::vector<std::string> lines = gotext::Split(cur, "\n");
  while (!lines.empty() && gotext::TrimSpace(lines.back()).empty()) lines.pop_back();
  return lines;
}

TEST(SanitizeOnATerminal, ShowsWhatTmuxShows) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"quotes", testing::EncodedTwice("He said \u201chello\u201d and left\n")},
      {"cyrillic", testing::EncodedTwice("Проверка: Привет, мир! Ошибка в строке 12\n")},
      {"columns", "ok  \tgithub.com/acme/app/pkg/a\t0.012s\n?   \tgithub.com/acme/app/cmd\t[no test files]\n"},
      {"mixed", "--- FAIL: TestParse (0.00s)\n\tparse_test.go:12: got " + testing::EncodedTwice("\u201cé\u201d") + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(Sanitize(c.text), c.name), shown(c.text, std::string(c.name) + "-raw"));
  }
}

// A line rewritten in place shows its last state on a terminal; cleaned,
// every state shows, each on a line of its own, the last as the terminal
// shows it.
TEST(SanitizeOnATerminal, ShowsEveryStateOfALineRewrittenInPlace) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string text = "Downloading 10%\rDownloading 55%\rDownloading 100%\r\ndone\n";
  const std::vector<std::string> raw = shown(text, "raw"), cleaned = shown(Sanitize(text), "cleaned");
  EXPECT_EQ(raw, (std::vector<std::string>{"Downloading 100%", "done"}));
  EXPECT_EQ(cleaned, (std::vector<std::string>{"Downloading 10%", "Downloading 55%", "Downloading 100%", "done"}));
}

}  // namespace
}  // namespace zolva::style
