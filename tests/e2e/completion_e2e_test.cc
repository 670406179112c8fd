// Shell completion as a user meets it: the install lines that each
// `completion <shell> --help` gives, run as written in a fresh home, then
// real bash, zsh and fish under tmux, a Tab pressed on the commonest lines
// (a --flag=value word, a URL value) and the completed line run, so that
// what the shell put on the line is what reached the program.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_text.h"
#include "support/run_program.h"
#include "support/shell.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

bool onPath(const std::string& program) { return ::access(("/usr/bin/" + program).c_str(), X_OK) == 0; }

// A home of its own with `zolva` on the search path: a wrapper that hands
// completion requests and the script's own output to the built program and
// only notes any other command line it is given.
class CompletionHome {
 public:
  CompletionHome() : dir_(MakeTempDir("zolva-completion")) {
    fs::create_directories(dir_ + "/home/.config");
    // fish makes completions from the man pages on its first start, in the
    // background, unless this folder exists.
    fs::create_directories(dir_ + "/home/.local/share/fish/generated_completions");
    fs::create_directories(dir_ + "/bin");
    std::string wrapper = dir_ + "/bin/zolva";
    std::ofstream(wrapper) << "#!/bin/sh\n"
                           << "case \"$1\" in __complete|completion) exec " << ShellQuote(ZOLVA_BIN) << " \"$@\";; esac\n"
                           << "printf '%s\\n' \"$*\" >> " << ShellQuote(ranLog()) << "\n";
    fs::permissions(wrapper, fs::perms::owner_all);
  }
  // The shells may still be writing their history into the home as it
  // goes (they save it on hang-up): removal retries for a while, and a
  // destructor must not throw, which would abort the whole run.
  ~CompletionHome() {
    for (int i = 0; i < 50; ++i) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::string home() const { return dir_ + "/home"; }
  std::string ranLog() const { return dir_ + "/ran.log"; }
  // The environment a shell starts with: nothing of ours but these.
  std::string env() const {
    return "env -i HOME=" + ShellQuote(home()) + " XDG_CONFIG_HOME=" + ShellQuote(home() + "/.config") +
           " XDG_CACHE_HOME=" + ShellQuote(dir_ + "/cache") + " PATH=" + ShellQuote(dir_ + "/bin:/usr/bin:/bin") +
           " XDG_DATA_HOME=" + ShellQuote(home() + "/.local/share") + " TERM=xterm-256color";
  }
  // Runs `lines` with sh in the home, as a user would paste them.
  std::string install(const std::vector<std::string>& lines) const {
    std::string script = "cd && set -e";
    for (const std::string& l : lines) script += "\n" + l;
    return ShellOutput(env() + " sh -c " + ShellQuote(script) + " 2>&1");
  }

 private:
  std::string dir_;
};

// One tmux server of its own, killed at the end.
class Tmux {
 public:
  Tmux(const CompletionHome& home, const std::string& shell) {
    static int serial = 0;
    socket_ = "zolva-completion-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    tmux("new-session -d -x 200 -y 40 " + ShellQuote(home.env() + " " + shell));
    shellPid_ = std::atoi(tmux("display-message -p '#{pane_pid}'").c_str());
  }
  // Ends the shell and waits (up to ten seconds) until it has gone, so it
  // writes nothing more into the home once the test removes it.
  ~Tmux() {
    tmux("kill-server");
    for (int i = 0; i < 200 && shellPid_ > 0 && running(shellPid_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void type(const std::string& text) { tmux("send-keys -l " + ShellQuote(text)); }
  void press(const std::string& key) { tmux("send-keys " + key); }
  std::string screen() { return tmux("capture-pane -p"); }
  // Whether some line of the screen holds `text` within ten seconds.
  bool waitFor(const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until;) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string tmux(const std::string& args) { return ShellOutput("tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1"); }
  // Alive and not yet a zombie (one left unreaped counts as gone).
  static bool running(int pid) {
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  }
  std::string socket_;
  int shellPid_ = 0;
};

struct ShellCase {
  std::string shell;                      // the Debian package, the program and its `completion` word
  std::vector<std::string> installLines;  // as its help gives them
};

// Each shell set up for every new session as its help says: bash from
// ~/.bashrc, zsh from a folder of $fpath (autoloaded on the first Tab),
// fish from its completions folder.
const ShellCase kShells[] = {
    {"bash", {"echo 'source <(zolva completion bash)' >> ~/.bashrc"}},
    {"zsh",
     {"mkdir -p ~/.zsh/completions", "zolva completion zsh > ~/.zsh/completions/_zolva",
      "echo 'fpath=(~/.zsh/completions $fpath)' >> ~/.zshrc", "echo 'autoload -U compinit; compinit' >> ~/.zshrc"}},
    {"fish", {"mkdir -p ~/.config/fish/completions", "zolva completion fish > ~/.config/fish/completions/zolva.fish"}},
};

// What is typed before the Tab, and the command line that then runs.
struct LineCase {
  std::string typed;
  std::string completed;
};
const LineCase kLines[] = {
    {"zolva --output=json au", "zolva --output=json auth"},
    {"zolva --api http://127.0.0.1:1 iam orga", "zolva --api http://127.0.0.1:1 iam organizations"},
    {"zolva --api=http://127.0.0.1:1 iam organizations li", "zolva --api=http://127.0.0.1:1 iam organizations list"},
    {"zolva --output=json --force-c", "zolva --output=json --force-color"},
};

TEST(Completion, TheHelpsInstallLinesMakeTheFirstTabComplete) {
  if (!onPath("tmux")) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  for (const ShellCase& sh : kShells) {
    if (!onPath(sh.shell)) {
      ADD_FAILURE() << sh.shell << " is not installed (scripts/deps.sh installs it)";
      continue;
    }
    for (const LineCase& line : kLines) {
      CompletionHome home;
      ProgramOptions help;
      help.path = ZOLVA_BIN;
      help.args = {"completion", sh.shell, "--help"};
      help.env = IsolatedEnv(home.home());
      std::string helpText = RunProgram(help).out;
      for (const std::string& l : sh.installLines)
        EXPECT_NE(helpText.find(l), std::string::npos) << sh.shell << " help lacks " << l << ":\n" << helpText;
      std::string installed = home.install(sh.installLines);
      ASSERT_EQ(installed, "") << sh.shell;

      Tmux tmux(home, sh.shell);
      // Typed in two pieces, the marker shows only once the shell has run it.
      tmux.type("echo ready''-for-tab");
      tmux.press("Enter");
      ASSERT_TRUE(tmux.waitFor("ready-for-tab")) << sh.shell << ":\n" << tmux.screen();
      tmux.type(line.typed);
      tmux.press("Tab");
      bool shown = tmux.waitFor(line.completed);
      tmux.press("Enter");
      EXPECT_TRUE(shown) << sh.shell << ": " << line.typed << ":\n" << tmux.screen();
      std::string want = line.completed.substr(std::string("zolva ").size()) + "\n";
      for (int i = 0; i < 200 && ReadText(home.ranLog()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(ReadText(home.ranLog()), want) << sh.shell << ": " << line.typed << ":\n" << tmux.screen();
    }
  }
}

// A script loaded into the running session completes as well: sourced in
// bash and zsh (after compinit), piped to source in fish.
TEST(Completion, ASourcedScriptCompletesInTheSameSession) {
  if (!onPath("tmux")) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
  struct Case {
    std::string shell, start, load;
  } cases[] = {
      {"bash", "bash --norc --noprofile", "source <(zolva completion bash)"},
      {"zsh", "zsh -f", "autoload -U compinit; compinit -u; source <(zolva completion zsh)"},
      {"fish", "fish --no-config", "zolva completion fish | source"},
  };
  const LineCase& line = kLines[1];
  for (const Case& c : cases) {
    if (!onPath(c.shell)) {
      ADD_FAILURE() << c.shell << " is not installed (scripts/deps.sh installs it)";
      continue;
    }
    CompletionHome home;
    Tmux tmux(home, c.start);
    tmux.type(c.load + "; echo ready''-for-tab");
    tmux.press("Enter");
    ASSERT_TRUE(tmux.waitFor("ready-for-tab")) << c.shell << ":\n" << tmux.screen();
    tmux.type(line.typed);
    tmux.press("Tab");
    EXPECT_TRUE(tmux.waitFor(line.completed)) << c.shell << ":\n" << tmux.screen();
  }
}

}  // namespace
}  // namespace zolva::testing
