// The panel drawn while an agent session runs on a terminal: a spinner and
// the title, the agent's phase and a progress bar, and either a two-line
// summary or a scrollable log of every step and tool call. When the session
// ends, one closing line; FinalView is the whole log as plain text. Every
// agent text is sanitised before it is drawn.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "agent/shared/progress.h"
#include "base/result.h"
#include "ui/pager.h"
#include "ui/program.h"
#include "ui/progress.h"
#include "ui/textinput.h"

namespace zolva::agent::panel {

// Answers travel back to the session: room for one.
class AnswerChannel {
 public:
  // False when closed or already full.
  bool TrySend(std::string answer);
  // The answer; none once closed.
  std::optional<std::string> Receive();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> slot_;
  bool closed_ = false;
};
using AnswerChannelPtr = std::shared_ptr<AnswerChannel>;

// The event channel ended (ValueMsg payload).
struct ChannelClosed {};

class Model : public ui::Model {
 public:
  explicit Model(AnswerChannelPtr answers);
  void SetLogWriter(std::ostream* w) { logWriter_ = w; }

  ui::Cmd Init() override;
  ui::Cmd Update(const ui::Msg& msg) override;
  std::string View() const override;
  std::string FinalView() const;

  bool Done() const { return done_; }
  bool Cancelled() const { return cancelled_; }
  bool Success() const { return success_; }
  const std::optional<Error>& Err() const { return err_; }
  bool Detailed() const { return detailed_; }
  const std::vector<std::string>& Messages() const { return messages_; }
  // The wrapped log the viewport shows, one line each.
  const std::vector<std::string>& ViewportLines() const { return viewport_.lines; }
  int ViewportHeight() const { return viewport_.height; }
  bool UserScrolled() const { return userScrolled_; }

 private:
  ui::Cmd handleEvent(const shared::ProgressEvent& ev);
  ui::Cmd handleKey(const ui::Key& key);
  void handleInputSubmit();
  void addLine(std::string line, bool log = true);
  void syncViewport();
  void writeLog(const std::string& line);
  std::string header() const;
  std::string progressLine() const;
  std::string questionBlock() const;
  std::string viewDone() const;
  std::string closing() const;

  AnswerChannelPtr answers_;
  std::ostream* logWriter_ = nullptr;
  bool detailed_ = false;
  int spinnerFrame_ = 0;
  ui::progress::Model progress_;
  ui::TextInput input_;
  ui::pager::Viewport viewport_;
  int width_ = 0, height_ = 0;
  bool userScrolled_ = false;
  std::string phase_;
  int currentStep_ = 0, totalSteps_ = 0;
  std::string currentMsg_;
  std::vector<std::string> messages_;
  // How many of messages_ the viewport holds, wrapped at wrappedWidth_: a
  // new message wraps only itself; a new width wraps all again.
  size_t wrappedCount_ = 0;
  int wrappedWidth_ = -1;
  std::vector<std::string> toolEvents_;
  bool awaitingInput_ = false;
  std::string question_;
  std::vector<std::string> suggestions_;
  // Events that came while a question was open.
  std::deque<shared::ProgressEvent> held_;
  bool closedWhileAsking_ = false;
  std::string sessionID_;
  bool done_ = false, cancelled_ = false, success_ = false;
  std::optional<Error> err_;
};

// At most `limit` bytes, cut on a character boundary, "..." marking a cut.
std::string truncate(const std::string& text, size_t limit);
// At most 512 bytes the same way.
std::string truncateResult(const std::string& text);
// `line` cut into pieces of at most `width` bytes on character boundaries,
// continuation pieces indented by six blanks.
std::vector<std::string> wrapLine(const std::string& line, int width);

}  // namespace zolva::agent::panel
