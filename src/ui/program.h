// The event loop of the toolkit. A Model answers messages (keys, resizes,
// timer ticks, values the caller sends) with commands and draws itself as
// text; a Program runs one model on a terminal until the model quits.
//
// The loop runs on the caller's task. Keys are read on a task of its own;
// the terminal is put in raw mode only while the program runs and is
// restored on every way out: the normal end, a failure, the context being
// cancelled, and a forced exit (through an exit hook).
#pragma once

#include <any>
#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <variant>

#include "base/context.h"
#include "base/result.h"
#include "ui/keys.h"

namespace zolva::ui {

struct KeyMsg {
  Key key;
};
struct ResizeMsg {
  int width = 0;
  int height = 0;
};
struct TickMsg {
  int id = 0;
};
// A value sent by the caller through Program::Send.
struct ValueMsg {
  std::any value;
};
using Msg = std::variant<KeyMsg, ResizeMsg, TickMsg, ValueMsg>;

// What a model asks of the loop after a message.
struct Cmd {
  bool quit = false;
  std::optional<std::chrono::milliseconds> tickAfter;  // deliver TickMsg{tickId} then
  int tickId = 0;

  static Cmd None() { return {}; }
  static Cmd Quit() { return Cmd{true, std::nullopt, 0}; }
  static Cmd Tick(std::chrono::milliseconds after, int id) { return Cmd{false, after, id}; }
};

class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd Init() { return Cmd::None(); }
  virtual Cmd Update(const Msg& msg) = 0;
  virtual std::string View() const = 0;
};

struct ProgramOptions {
  std::istream* in = nullptr;    // key input; none: keys are not read
  std::ostream* out = nullptr;   // where the view is drawn (standard error when null)
  bool altScreen = false;        // draw in the alternate screen
  bool mouse = false;            // report mouse wheel (cell motion)
  bool endOnInputClosed = true;  // the end of `in` ends the run with an error
  std::optional<ResizeMsg> size; // the size to announce first; by default the terminal's
  Context ctx = Context::Background();  // the run ends when it is done
};

class Program {
 public:
  Program(Model& model, ProgramOptions options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs until the model quits, the context is done or input fails.
  Status Run();
  // Hands a message to the running loop; safe from any task. Returns false
  // once the run has ended (the message is dropped).
  bool Send(Msg msg);
  // Ends the run from any task.
  void Quit();

  struct Loop;  // the queue shared with the input task

 private:
  Model& model_;
  ProgramOptions options_;
  std::shared_ptr<Loop> loop_;
};

// Whether standard output is a terminal (the test the pickers make before
// they draw). Tests may replace the test; nullptr puts the real one back.
bool IsTTY();
// The same test on standard error.
bool IsInteractive();
using TerminalTest = bool (*)(int fd);
void SetTerminalTest(TerminalTest test);

extern const char kNotInteractive[];  // "not running in an interactive terminal, please provide more input"

}  // namespace zolva::ui

namespace zolva::ui {
// Whether a component may draw on `out` (standard error when null):
// standard output must be a terminal, and so must standard error when it is
// the stream drawn on.
bool CanDraw(const std::ostream* out);
// A program for the model when CanDraw holds for its output, else the
// not-interactive error.
Result<std::unique_ptr<Program>> NewProgram(Model& model, ProgramOptions options);
}  // namespace zolva::ui
