#include "ui/program.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/exithook.h"
#include "base/printable.h"
#include "ui/renderer.h"
#include "ui/terminal.h"

namespace zolva::ui {

const char kNotInteractive[] = "not running in an interactive terminal, please provide more input";

namespace {

std::atomic<TerminalTest> terminalTest{nullptr};

bool isTerminal(int fd) {
  TerminalTest t = terminalTest.load();
  return t ? t(fd) : term::IsTerminal(fd);
}

int fdOf(const std::ostream* out) {
  if (!out) return -1;
  // A reserved standard error drops what reaches it: no descriptor to write
  // the terminal's set-up to behind its back.
  if (printable::StderrReserved() && (out == &std::cerr || out == &std::clog)) return -1;
  // The standard descriptors are the terminal's numbers.
  return printable::Writer(*const_cast<std::ostream*>(out)).Descriptor();
}

const char kHideCursor[] = "\x1b[?25l";
const char kShowCursor[] = "\x1b[?25h";
const char kAltOn[] = "\x1b[?1049h\x1b[H";
const char kAltOff[] = "\x1b[?1049l";
const char kMouseOn[] = "\x1b[?1002h\x1b[?1006h";
const char kMouseOff[] = "\x1b[?1002l\x1b[?1006l";
const char kPasteOn[] = "\x1b[?2004h";
const char kPasteOff[] = "\x1b[?2004l";

}  // namespace

bool IsTTY() { return isTerminal(term::kStdout); }
bool IsInteractive() { return isTerminal(term::kStderr); }
void SetTerminalTest(TerminalTest test) { terminalTest.store(test); }

// What the loop takes in: messages, printed lines, the end of input and a
// request to quit.
struct InputEnded {};
struct QuitRequested {};
using Event = std::variant<Msg, std::string, InputEnded, QuitRequested>;

struct Program::Loop {
  std::mutex mu;
  std::deque<Event> queue;
  bool ended = false;
  term::WakePipe wake;
  term::WakePipe stopReader;

  bool push(Event e) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (ended) return false;
      queue.push_back(std::move(e));
    }
    wake.Wake();
    return true;
  }
  std::deque<Event> take() {
    std::lock_guard<std::mutex> lock(mu);
    std::deque<Event> out;
    out.swap(queue);
    return out;
  }
};

Program::Program(Model& model, ProgramOptions options)
    : model_(model), options_(std::move(options)), loop_(std::make_shared<Loop>()) {}

Program::~Program() = default;

bool Program::Send(Msg msg) { return loop_->push(std::move(msg)); }
void Program::Quit() { loop_->push(QuitRequested{}); }

namespace {

// Reads a terminal or pipe until it ends or the loop says stop.
void readFdImpl(int fd, Program::Loop& loop) {
  char buf[4096];
  while (true) {
    int fds[2] = {fd, loop.stopReader.ReadFd()};
    bool ready[2];
    if (!term::WaitReadable(fds, ready, 2, -1)) break;
    if (ready[1]) return;
    if (!ready[0]) continue;
    long n = term::ReadSome(fd, buf, sizeof buf);
    if (n <= 0) break;
    loop.push(std::string(buf, static_cast<size_t>(n)));
  }
  loop.push(InputEnded{});
}

void readStream(std::istream* in, std::shared_ptr<Program::Loop> loop) {
  char buf[4096];
  while (true) {
    int c = in->get();
    if (c == std::char_traits<char>::eof()) break;
    std::string chunk(1, static_cast<char>(c));
    std::streamsize n = in->readsome(buf, sizeof buf);
    if (n > 0) chunk.append(buf, static_cast<size_t>(n));
    if (!loop->push(std::move(chunk))) return;
  }
  loop->push(InputEnded{});
}

}  // namespace

Status Program::Run() {
  Loop& loop = *loop_;
  // Standard error is reached as the toolkit reaches it, reserved or not.
  std::ostream& out = printable::ToolkitStream(printable::Writer(options_.out ? *options_.out : std::cerr));
  int outFd = fdOf(&out);
  int inFd = options_.in == &std::cin ? term::kStdin : -1;
  bool inTerminal = inFd >= 0 && term::IsTerminal(inFd);

  std::shared_ptr<term::RawMode> raw;
  if (inTerminal) {
    auto entered = term::RawMode::Enter(inFd);
    if (!entered.ok()) return entered.error();
    raw = std::move(entered).value();
  }
  std::string setup = kHideCursor, cleanup = kShowCursor;
  if (options_.altScreen) {
    setup += kAltOn;
    cleanup = std::string(kAltOff) + cleanup;
  }
  if (options_.mouse) {
    setup += kMouseOn;
    cleanup = std::string(kMouseOff) + cleanup;
  }
  if (inTerminal) {
    setup += kPasteOn;
    cleanup = std::string(kPasteOff) + cleanup;
  }
  // A forced exit skips the code below: give the terminal back from the hook.
  // It may run on another task while this run ends, so it shares the mode.
  exithook::Unregister unregister = exithook::Register([raw, outFd, cleanup] {
    if (outFd >= 0) term::WriteAll(outFd, cleanup);
    if (raw) raw->Restore();
  });

  out << setup << std::flush;

  std::optional<term::ResizeWatch> resize;
  std::optional<term::Size> size;
  if (outFd >= 0) size = term::GetSize(outFd);
  if (!size && inFd >= 0) size = term::GetSize(inFd);
  if (size || inTerminal) resize.emplace();

  std::thread reader;
  if (inFd >= 0) {
    reader = std::thread([fd = inFd, l = loop_] { readFdImpl(fd, *l); });
  } else if (options_.in) {
    reader = std::thread(readStream, options_.in, loop_);
  }
  std::shared_ptr<Loop> keep = loop_;
  CancelFunc stopWatching = options_.ctx.OnDone([keep] { keep->push(QuitRequested{}); });

  Renderer renderer;
  KeyDecoder decoder;
  std::vector<std::pair<Clock::time_point, int>> timers;
  Status result;
  bool quit = false;

  auto apply = [&](const Cmd& cmd) {
    if (cmd.tickAfter) timers.emplace_back(Clock::now() + *cmd.tickAfter, cmd.tickId);
    if (cmd.quit) quit = true;
  };
  auto deliver = [&](const Msg& msg) {
    if (quit) return;
    if (auto* r = std::get_if<ResizeMsg>(&msg)) {
      renderer.SetWidth(r->width);
      if (options_.altScreen) renderer.Invalidate();
    }
    apply(model_.Update(msg));
  };
  auto draw = [&] {
    std::string frame = renderer.Frame(model_.View());
    if (!frame.empty()) out << frame << std::flush;
  };

  if (options_.size) deliver(*options_.size);
  else if (size) deliver(ResizeMsg{size->width, size->height});
  apply(model_.Init());
  draw();

  while (!quit) {
    int timeout = -1;
    if (!timers.empty()) {
      auto next = std::min_element(timers.begin(), timers.end())->first;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, wait));
    }
    int fds[2] = {loop.wake.ReadFd(), resize ? resize->ReadFd() : -1};
    bool ready[2];
    term::WaitReadable(fds, ready, resize ? 2 : 1, timeout);
    loop.wake.Drain();
    if (resize && ready[1]) {
      resize->Drain();
      std::optional<term::Size> now = outFd >= 0 ? term::GetSize(outFd) : std::nullopt;
      if (!now && inFd >= 0) now = term::GetSize(inFd);
      if (now) deliver(ResizeMsg{now->width, now->height});
    }
    for (Event& e : loop.take()) {
      if (quit) break;
      if (auto* msg = std::get_if<Msg>(&e)) {
        deliver(*msg);
      } else if (auto* bytes = std::get_if<std::string>(&e)) {
        for (Key& k : decoder.Feed(*bytes)) deliver(KeyMsg{std::move(k)});
      } else if (std::holds_alternative<InputEnded>(e)) {
        if (options_.endOnInputClosed) {
          result = NewError("reading input: end of input");
          quit = true;
        }
      } else {
        if (options_.ctx.Done()) result = options_.ctx.Err();
        quit = true;
      }
    }
    auto now = Clock::now();
    std::vector<int> due;
    for (auto it = timers.begin(); it != timers.end();) {
      if (it->first <= now) {
        due.push_back(it->second);
        it = timers.erase(it);
      } else {
        ++it;
      }
    }
    for (int id : due) deliver(TickMsg{id});
    draw();
  }

  draw();  // a model that quit before the loop still shows its last view
  {
    std::lock_guard<std::mutex> lock(loop.mu);
    loop.ended = true;
  }
  stopWatching();
  loop.stopReader.Wake();
  if (reader.joinable()) reader.join();
  out << renderer.Finish() << cleanup << std::flush;
  unregister();
  if (raw) raw->Restore();
  return result;
}

bool CanDraw(const std::ostream* out) {
  if (!IsTTY()) return false;
  // Drawing on a redirected error stream would leave the user waiting on
  // a screen that nobody sees.
  if (out == nullptr || fdOf(out) == term::kStderr) return IsInteractive();
  return true;
}

Result<std::unique_ptr<Program>> NewProgram(Model& model, ProgramOptions options) {
  if (!CanDraw(options.out)) return NewError(kNotInteractive);
  return std::make_unique<Program>(model, std::move(options));
}

}  // namespace zolva::ui
