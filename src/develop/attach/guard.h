// The crash guard every task of an attach runs under, and the reset text
// that gives a raw console back: a task that throws runs the process's exit
// hooks (which restore the console) before the crash goes on, and a fatal
// signal while the console is raw writes the reset text and restores the
// console's modes before the signal is raised again.
#pragma once

#include <functional>
#include <string_view>
#include <thread>

#include "base/exithook.h"

namespace zolva::develop::attach {

// Ends a synchronized update, switches mouse, focus, paste, cursor-key,
// colour-scheme and resize reports off, resets the keypad and keyboard
// modes, the scroll region, the alternate screen and attributes, shows the
// cursor and starts a new line: 149 bytes.
std::string_view resetText();

// Runs `body`; an exception escaping it runs the exit hooks, then
// continues (ending the process when it leaves a task).
template <class F>
void guarded(F&& body) {
  try {
    body();
  } catch (...) {
    exithook::Run();
    throw;
  }
}

// While armed, the fatal signals (SEGV, BUS, FPE, ILL, ABRT) write the
// reset text to `out` and put `in` back into the modes it had when armed,
// with async-signal-safe calls only, then take their default course.
void armFatalSignals(int in, int out);
void disarmFatalSignals();

// While alive, a stop request (SIGTSTP: `kill -TSTP`, or a suspend key
// the console sends while raw) runs `stopping` (hand the console back),
// then stops the process the usual way; when it is continued (SIGCONT,
// the shell's fg) `continued` takes the console again. A SIGTSTP the
// process was started ignoring stays ignored.
class JobStops {
 public:
  JobStops(std::function<void()> stopping, std::function<void()> continued);
  ~JobStops();
  JobStops(const JobStops&) = delete;
  JobStops& operator=(const JobStops&) = delete;

 private:
  void loop();
  std::function<void()> stopping_, continued_;
  int pipe_[2] = {-1, -1}, quit_[2] = {-1, -1};
  bool installed_ = false;
  std::thread t_;
};

}  // namespace zolva::develop::attach
