// display-probe under tmux: the console a user sees through the display
// matches what the bare stream shows, around menus and PTY switches, and is
// handed back as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "develop/display/tokenizer.h"
#include "develop/vt/cell.h"
#include "support/file_text.h"
#include "support/shell.h"
#include "support/test_paths.h"

namespace {

using zolva::testing::ReadText;
using zolva::testing::ShellQuote;

namespace fs = std::filesystem;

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

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A capture-pane -e text in one canonical form: each row states the style
// of every run it prints, whatever tmux carried over from the row before or
// left open after the last character.
std::string canonical(const std::string& capture) {
  using namespace zolva;
  std::string out;
  vt::Style pen, emitted;
  display::Tokenizer tok;
  auto cb = [&](display::Token& t) {
    if (t.kind == display::kindCSI && t.final == 'm' && !t.pre) {
      auto ps = t.params();
      vt::ReadStyle(vt::Params{ps.data(), int(ps.size())}, pen);
    } else if (t.kind == display::kindControl && t.raw == "\n") {
      out += '\n';
      emitted = vt::Style{};
    } else if (t.kind == display::kindText) {
      if (!pen.Equal(emitted)) out += pen.String();
      emitted = pen;
      out.append(t.raw);
    }
  };
  tok.feed(capture, cb);
  return out;
}

// One tmux server of its own per test, killed at the end.
class Tmux {
 public:
  explicit Tmux(const std::string& name)
      : sock_("zolva-dp-" + std::to_string(getpid()) + "-" + name), dir_(fs::temp_directory_path() / sock_) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "tmux.conf") << "set -g status off\n";
  }
  ~Tmux() {
    run(tmux() + "kill-server 2>/dev/null");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string tmux() const { return "env -u TMUX tmux -L " + sock_ + " -f " + (dir_ / "tmux.conf").string() + " "; }
  const fs::path& dir() const { return dir_; }

  // A pane running `cmd`, cols by rows, in a session of its own so that it
  // has that size from the start; its target name.
  std::string pane(const std::string& name, const std::string& cmd, int cols, int rows) {
    run(tmux() + "new-session -d -s " + name + " -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
        ShellQuote(cmd) + " 2>&1");
    return name + ":";
  }

  // The pane's text and cursor once four captures in a row agree: on a busy
  // machine two may agree before the probe has read its next command.
  std::string settled(const std::string& target) {
    std::string last, cur;
    int same = 0;
    for (int i = 0; i < 120 && same < 3; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cur = canonical(run(tmux() + "capture-pane -p -e -t " + target)) +
            run(tmux() + "display -p -t " + target + " 'cursor #{cursor_x},#{cursor_y}'");
      same = cur == last ? same + 1 : 0;
      last = cur;
    }
    return cur;
  }

  std::string flags(const std::string& target) {
    return run(tmux() + "display -p -t " + target +
               " 'cursor=#{cursor_flag} insert=#{insert_flag} ckeys=#{keypad_cursor_flag} keypad=#{keypad_flag} "
               "mouse=#{mouse_any_flag} alt=#{alternate_on} origin=#{origin_flag} wrap=#{wrap_flag} "
               "region=#{scroll_region_upper},#{scroll_region_lower} title=#{pane_title}'");
  }

 private:
  std::string sock_;
  fs::path dir_;
};

// A display-probe in its own pane, driven through its control FIFO.
class Probe {
 public:
  Probe(Tmux& t, const std::string& name, int cols = 80, int rows = 24) : t_(t) {
    ctl_ = t.dir() / (name + ".ctl");
    log_ = t.dir() / (name + ".log");
    mkfifo(ctl_.c_str(), 0600);
    target_ = t.pane(name, std::string(DISPLAY_PROBE_PATH) + " --log " + log_.string() + " " + ctl_.string(), cols, rows);
    waitLog("ready");
  }
  bool waitLog(const std::string& line, size_t count = 1) {
    for (int i = 0; i < 200; i++) {
      std::string log = ReadText(log_);
      size_t n = 0;
      for (size_t at = log.find(line + "\n"); at != std::string::npos; at = log.find(line + "\n", at + 1)) n++;
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "display-probe never logged " << line << "; log:\n" << ReadText(log_);
    return false;
  }
  // Sends a command and waits until the probe ran it.
  void send(const std::string& cmd) {
    std::string word = cmd.substr(0, cmd.find(' '));
    size_t before = 0;
    std::string log = ReadText(log_);
    for (size_t at = log.find("done " + word + "\n"); at != std::string::npos; at = log.find("done " + word + "\n", at + 1))
      before++;
    std::ofstream(ctl_) << cmd << "\n";
    waitLog("done " + word, before + 1);
  }
  const std::string& target() const { return target_; }

 private:
  Tmux& t_;
  fs::path ctl_, log_;
  std::string target_;
};

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::vector<fs::path> recordings() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(ZOLVA_SOURCE_DIR) / "tests/develop/vt/testdata"))
    if (e.path().extension() == ".ts") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// What an 80x23 pane shows after the bare stream.
std::string reference(Tmux& t, const fs::path& file, const std::string& name) {
  std::string tm = t.tmux();
  std::string target = t.pane(name, "stty raw -echo; cat " + ShellQuote(file.string()) + "; " + tm + "wait-for -S " + name +
                                        "; exec sleep 60", 80, 23);
  run("timeout 20 " + tm + "wait-for " + name);
  return t.settled(target);
}

// The probe's capture with its status row taken out, to compare with an
// 80x23 reference.
std::string withoutStatusRow(const std::string& capture, std::string* row) {
  auto ls = lines(capture);
  if (ls.size() < 25) return capture;
  if (row) *row = ls[23];
  std::string out;
  for (size_t i = 0; i < 23; i++) out += ls[i] + "\n";
  return out + ls[24] + "\n";
}

TEST(DisplayProbe, RowsMatchTheBareStreamAroundTheMenu) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  int n = 0;
  for (const fs::path& file : recordings()) {
    Tmux t("rows" + std::to_string(n++));
    std::string want = reference(t, file, "ref");
    std::string row;
    {
      Probe p(t, "whole");
      p.send("write " + file.string());
      EXPECT_EQ(withoutStatusRow(t.settled(p.target()), &row), want) << file.filename();
      EXPECT_NE(row.find("^] menu"), std::string::npos) << file.filename() << ": " << row;
    }
    std::string data = ReadText(file);
    fs::path a = t.dir() / "a", b = t.dir() / "b";
    std::ofstream(a, std::ios::binary) << data.substr(0, data.size() / 2);
    std::ofstream(b, std::ios::binary) << data.substr(data.size() / 2);
    Probe p(t, "menu");
    p.send("write " + a.string());
    p.send("menu open");
    p.send("draw");
    p.send("write " + b.string());
    p.send("menu close");
    EXPECT_EQ(withoutStatusRow(t.settled(p.target()), nullptr), want) << file.filename() << " around the menu";
  }
}

TEST(DisplayProbe, ResumingTheShellBringsItBack) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux t("views");
  fs::path shell = t.dir() / "shell", other = t.dir() / "other";
  std::ofstream(shell) << "first line\r\nsecond line\r\n$ ";
  std::ofstream(other) << "\x1b[2J\x1b[Hanother program";
  Probe p(t, "views");
  p.send("write " + shell.string());
  std::string before = t.settled(p.target());
  p.send("show 2 fresh");
  p.send("write " + other.string());
  EXPECT_NE(t.settled(p.target()).find("another program"), std::string::npos);
  p.send("show 1 resumed");
  EXPECT_EQ(t.settled(p.target()), before);
}

TEST(DisplayProbe, StopHandsTheConsoleBack) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux t("stop");
  std::string fresh = t.flags(t.pane("fresh", "exec sleep 60", 80, 24));
  for (const char* name : {"vim.ts", "less.ts", "top.ts"}) {
    fs::path file = fs::path(ZOLVA_SOURCE_DIR) / "tests/develop/vt/testdata" / name;
    Probe p(t, std::string(name).substr(0, 3));
    std::string title = t.flags(p.target());
    title = title.substr(title.find("title="));
    p.send("write " + file.string());
    p.send("stop");
    std::string after = t.settled(p.target());
    std::string flags = t.flags(p.target());
    EXPECT_EQ(flags.substr(0, flags.find("title=")), fresh.substr(0, fresh.find("title="))) << name;
    EXPECT_EQ(flags.substr(flags.find("title=")), title) << name;
    // The cursor sits at the start of a row below every line of output.
    auto ls = lines(after);
    ASSERT_FALSE(ls.empty());
    int x = -1, y = -1;
    std::sscanf(ls.back().c_str(), "cursor %d,%d", &x, &y);
    EXPECT_EQ(x, 0) << name;
    for (size_t r = size_t(std::max(y, 0)); r + 1 < ls.size(); r++)
      EXPECT_EQ(ls[r].find_first_not_of(' '), std::string::npos) << name << " row " << r << ": " << ls[r];
  }
}

}  // namespace
