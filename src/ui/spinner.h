// The animated spinner: a turning dot glyph and a message that the command
// may change, drawn on a stream of its choice until it is stopped with a
// final message. The command keeps working meanwhile; the spinner does not
// take the terminal's input, so an interrupt still reaches the command.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.h"
#include "ui/program.h"

namespace zolva::ui::spinner {

extern const char* const kFrames[8];
inline constexpr int kFrameMillis = 100;

// A change of message; `done` ends the spinner.
struct MessageMsg {
  std::string msg;
  bool done = false;
};

class SpinnerModel : public Model {
 public:
  explicit SpinnerModel(std::string msg, bool color) : msg_(std::move(msg)), color_(color) {}
  Cmd Init() override;
  Cmd Update(const Msg& msg) override;
  std::string View() const override;

  int frame = 0;

 private:
  std::string msg_;
  bool quitting_ = false;
  std::string err_;
  bool color_;
};

class Spinner {
 public:
  // Fails with the not-interactive error when standard output is no terminal.
  static Result<std::unique_ptr<Spinner>> New(std::ostream& out, std::string message);
  ~Spinner();

  Status Start();
  void Stop(std::string finalMessage);
  void SetMessage(std::string message);

 private:
  Spinner(std::ostream& out, std::string message);
  SpinnerModel model_;
  std::unique_ptr<Program> program_;
  std::thread run_;
  std::mutex mu_;
  bool started_ = false;
};

// The operations on a spinner the command may not have (no terminal).
Status Start(Spinner* s);
void Stop(Spinner* s, std::string finalMessage);
void SetMessage(Spinner* s, std::string message);

}  // namespace zolva::ui::spinner
