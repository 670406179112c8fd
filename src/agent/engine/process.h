// Child processes of the engine code: started directly (no shell) with
// pipes on all three streams, killed when their context ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::agent::docker {

// A finished child that did not exit with 0; its text is Go's
// ("exit status 3", "signal: killed").
class ExitError : public ErrorNode {
 public:
  explicit ExitError(int wait_status) : status_(wait_status) {}
  std::string Message() const override;
  int ExitCode() const;  // -1 when signalled

 private:
  int status_;
};

class Child {
 public:
  // Starts `argv` with `stdin_text` on its standard input (written by a
  // helper thread and then closed) and pipes for its output.
  static Result<Child> Start(const std::vector<std::string>& argv, std::string stdin_text);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  int StdoutFd() const { return out_; }
  int StderrFd() const { return err_; }
  // Closes our ends of the output pipes.
  void CloseOutput();
  // Kills the child and its process group (SIGKILL); safe to call more
  // than once.
  void Kill();
  // Waits for the child; an ExitError when it failed.
  Status Wait();

 private:
  Child() = default;
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  struct feeder;
  feeder* feeder_ = nullptr;
};

// Runs `argv` bound to `ctx` (its end kills the child); the child's
// standard output and error are collected.
struct Captured {
  std::string out, err;
  Status status;  // the run's outcome: ok, an ExitError, or a start failure
};
Captured RunCaptured(const Context& ctx, const std::vector<std::string>& argv);

}  // namespace zolva::agent::docker
