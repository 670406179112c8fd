// display-probe [--plain] [--log FILE] CONTROL: a session display over this
// terminal, driven by the commands read from the FIFO CONTROL; keyboard
// input goes through the display's input filter, and what the guest would
// receive and every callback are logged (default CONTROL.log). Test-only.
//
// Commands, one a line: write FILE, snapshot FILE, show ID fresh|resumed|snapshot,
// menu open|close, draw [LINE...], say TEXT, state [TEXT], tabs NAME..., notify TEXT,
// pause, drop, suspend, continue, fresh, stop, exit.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "develop/display/display.h"
#include "develop/term/term.h"
#include "ui/terminal.h"

namespace {

using namespace zolva;

// Writes to the terminal from a thread of its own, as a program over the
// display would: the display works on the next chunk while the terminal
// takes the last, where a write that waits for the terminal would leave one
// of the two idle. Drain waits until everything queued is written.
//
// A full queue lets its producer go only once it has drained to a quarter:
// a producer woken for every chunk the terminal takes wakes thousands of
// times for a few hundred microseconds each, and every wake may place it on
// the CPU of the terminal that woke it, where the two take turns instead of
// working side by side; bursts of milliseconds leave the scheduler time to
// move one of them away.
class QueuedFdWriter : public display::Writer {
 public:
  explicit QueuedFdWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~QueuedFdWriter() override {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Status Write(std::string_view b) override {
    std::unique_lock<std::mutex> l(mu_);
    changed_.wait(l, [&] { return queued_ < kMaxQueued; });
    q_.emplace_back(b);
    queued_ += b.size();
    changed_.notify_all();
    return OkStatus();
  }
  void Drain() {
    std::unique_lock<std::mutex> l(mu_);
    changed_.wait(l, [&] { return queued_ == 0; });
  }

 private:
  static constexpr size_t kMaxQueued = 4 << 20;
  static constexpr size_t kResume = 1 << 20;

  void run() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      changed_.wait(l, [&] { return stop_ || !q_.empty(); });
      if (q_.empty()) return;
      std::string b = std::move(q_.front());
      q_.pop_front();
      l.unlock();
      ui::term::WriteAll(fd_, b);
      l.lock();
      queued_ -= b.size();
      if (queued_ <= kResume) changed_.notify_all();
    }
  }

  int fd_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> q_;
  size_t queued_ = 0;  // bytes not yet written, the one being written included
  bool stop_ = false;
  std::thread thread_;
};

FILE* logFile = nullptr;
QueuedFdWriter* console = nullptr;

// Named apart from std::quoted, which argument lookup would otherwise prefer
// for a std::string.
std::string escapedForLog(std::string_view s) {
  std::string q;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') q += char(c);
    else q += fmt::format("\\x{:02x}", c);
  }
  return q;
}

// Replies to queries of the stream's last bytes may still be on their way
// when the console is given back, and the terminal would then echo them. The
// terminal answers in order, so once it has answered a status report of
// ours (a query the recordings never make) every earlier reply has been
// read, and dropped.
void awaitTerminalReplies() {
  ui::term::WriteAll(1, "\x1b[5n");
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    struct pollfd p = {0, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    long n = ui::term::ReadSome(0, buf, sizeof buf);
    if (n <= 0) return;
    got.append(buf, size_t(n));
    if (got.find("\x1b[0n") != std::string::npos) return;
  }
}

// A log line tells the tests the output before it is on the terminal.
void logLine(const std::string& line) {
  if (console) console->Drain();
  std::fprintf(logFile, "%s\n", line.c_str());
  std::fflush(logFile);
}

// In one read of its size where it has one: the timed writes start with
// this, and a stream grown through a stringstream is copied several times over.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) {
    in.clear();
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string data(size_t(size), '\0');
  in.seekg(0);
  in.read(data.data(), std::streamsize(data.size()));
  data.resize(size_t(in.gcount()));
  return data;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string rest(const std::string& line) {
  size_t sp = line.find(' ');
  return sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

// Runs one command; false once the probe should end.
bool command(display::Display& d, const std::string& line, term::Terminal& t) {
  auto w = words(line);
  if (w.empty()) return true;
  const std::string& c = w[0];
  if (c == "write" && w.size() > 1) {
    std::string data = readFile(w[1]);
    for (size_t off = 0; off < data.size(); off += 16384) (void)d.Write(std::string_view(data).substr(off, 16384));
  } else if (c == "snapshot" && w.size() > 1) {
    d.Snapshot(readFile(w[1]));
  } else if (c == "show" && w.size() > 2) {
    display::Shown how = w[2] == "fresh" ? display::ShownFresh
                         : w[2] == "snapshot" ? display::ShownSnapshot : display::ShownResumed;
    d.Show(std::atoi(w[1].c_str()), how);
  } else if (c == "menu" && w.size() > 1) {
    if (w[1] == "open") d.OpenMenu();
    else d.CloseMenu();
  } else if (c == "draw") {
    std::vector<std::string> lines(w.begin() + 1, w.end());
    if (lines.empty()) lines = {"zolva menu", "  r  resume"};
    d.DrawMenu(lines);
  } else if (c == "say") {
    d.Say(display::MsgKind::Info, rest(line), false);
  } else if (c == "state") {
    d.SetState(rest(line), false, std::chrono::system_clock::now());
  } else if (c == "tabs") {
    std::vector<display::Tab> tabs;
    for (size_t i = 1; i < w.size(); i++) tabs.push_back(display::Tab{int(i), w[i]});
    d.SetTabs(tabs);
  } else if (c == "notify") {
    d.Notify(rest(line));
  } else if (c == "pause") {
    d.Pause();
  } else if (c == "drop") {
    d.Drop();
  } else if (c == "suspend") {
    d.Suspend();
  } else if (c == "continue") {
    d.Continue();
  } else if (c == "fresh") {
    d.Fresh();
  } else if (c == "stop") {
    d.Stop();
    console->Drain();
    awaitTerminalReplies();
    t.Restore();
  } else if (c == "exit") {
    return false;
  } else {
    logLine("unknown " + escapedForLog(line));
    return true;
  }
  logLine("done " + c);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool plain = false;
  std::string control, logPath;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--plain") plain = true;
    else if (a == "--log" && i + 1 < argc) logPath = argv[++i];
    else control = a;
  }
  if (control.empty()) {
    std::fprintf(stderr, "usage: display-probe [--plain] [--log FILE] CONTROL\n");
    return 2;
  }
  if (logPath.empty()) logPath = control + ".log";
  logFile = std::fopen(logPath.c_str(), "a");
  if (!logFile) return 1;
  int ctl = ::open(control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (ctl < 0) {
    logLine("cannot open " + control);
    return 1;
  }

  term::Terminal t = term::Prepare(Context::Background(), 0);
  auto size = term::Find(false, {0, 1, 2}).value_or(term::Size{24, 80});
  QueuedFdWriter out(1);
  console = &out;
  display::Options o;
  o.Out = &out;
  o.Rows = size.Rows;
  o.Cols = size.Cols;
  o.Row = !plain;
  if (const char* tp = std::getenv("TERM_PROGRAM")) o.TermProgram = tp;
  if (const char* te = std::getenv("TERM")) o.Term = te;
  o.Clipboard = [](std::string_view b) {
    logLine("clipboard " + escapedForLog(b));
    return Error();
  };
  o.ClipboardEvent = [](const display::ClipEvent& e) { logLine(fmt::format("clip-event {} {}", int(e.Outcome), e.Size)); };
  o.Prompt = [] { logLine("prompt"); };
  o.Mark = [](const display::PromptMark& m) { logLine(fmt::format("mark {} {}", m.Kind, m.HasExit ? m.Exit : -1)); };
  o.Held = [] { logLine("held"); };
  auto d = display::Display::New(std::move(o));
  d->Start();
  logLine(fmt::format("started {}x{}", size.Cols, size.Rows));

  std::string pending;
  bool announced = false;
  while (true) {
    int fds[3] = {0, ctl, t.Resize ? t.Resize->ReadFd() : -1};
    bool ready[3];
    ui::term::WaitReadable(fds, ready, 3, 100);
    if (!announced && !d->DA1Owed()) {
      announced = true;
      logLine("ready");
    }
    if (ready[0]) {
      char buf[4096];
      long n = ui::term::ReadSome(0, buf, sizeof buf);
      if (n > 0) {
        std::string guest = d->Input(std::string_view(buf, size_t(n)));
        if (!guest.empty()) logLine("input " + escapedForLog(guest));
      }
    }
    if (ready[2] && t.Resize) {
      if (auto s = t.Resize->Next()) {
        d->Resize(s->Rows, s->Cols);
        logLine(fmt::format("resized {}x{}", s->Cols, s->Rows));
      }
    }
    if (ready[1]) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(ctl, buf, sizeof buf)) > 0) pending.append(buf, size_t(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!command(*d, line, t)) {
          d->Stop();
          out.Drain();
          awaitTerminalReplies();
          t.Restore();
          return 0;
        }
      }
    }
    d->Tick();
  }
}
