// Lines of an input stream for questions that a cancellation may abandon.
// A read blocks until the person presses Enter, so it runs on a task of its
// own; the task owns its buffer and hands the line over through a slot that
// the reader shares with it. An abandoned question leaves its read pending:
// the next question on the same stream waits for that same read instead of
// starting a second one, and a line that arrives while nobody is asking is
// dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zolva::prompt {

// The longest line a question accepts (without its line end).
inline constexpr std::size_t kMaxLineBytes = 65536;

// "unexpected end of input" and "token too long", for tests with Is.
const Error& ErrEndOfInput();
const Error& ErrLineTooLong();

class LineReader : public std::enable_shared_from_this<LineReader> {
 public:
  // The reader of `in`: the one whose read is still pending on it, else a
  // new one. The stream must outlive a read left pending on it; std::cin
  // does.
  static std::shared_ptr<LineReader> For(std::istream& in);

  // The next line without its line end ("\n" or "\r\n"), the context's
  // error once it is done first, or ErrEndOfInput / ErrLineTooLong, which
  // every later read then returns at once.
  Result<std::string> ScanLine(const Context& ctx);

  explicit LineReader(std::istream& in) : in_(&in) {}

 private:
  void readOne();
  bool readPending();

  std::istream* in_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;  // a read task is running
  bool wanted_ = false;   // a caller is waiting for its line
  std::optional<Result<std::string>> slot_;
  Error ended_;
};

}  // namespace zolva::prompt
