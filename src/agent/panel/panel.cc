/*
 * Runs the terminal panel of a Dockerfile migration: messages come in through Update, which
 * changes the model and returns the next command, and View draws from that state. Progress events
 * become lines in a message list, which is wrapped piece by piece into a scrolling viewport. A
 * question from the agent interrupts this flow: later events are held back until Enter submits an
 * answer, then replayed in order. The answer passes through a one-slot channel guarded by a mutex,
 * so that its receiver can wait on another thread. Once the model is marked done, just a closing
 * line is drawn.
 */
#include "agent/panel/panel.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/gotext.h"
#include "ui/style.h"
#include "ui/text.h"

namespace zolva::agent::panel {

namespace {

constexpr int kSpinnerTick = 1;
// Update steps through these modulo 8, so the number of frames and that divisor must agree.
const char* const kFrames[] = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};
constexpr auto kSpinnerEvery = std::chrono::milliseconds(100);

const ui::Style kSpinnerStyle{"#7571F9"};
const ui::Style kTitleStyle{"#7571F9", true};
const ui::Style kDimStyle{"", false, true};
const ui::Style kHelpStyle{"", false, true, 0, 0, 0, 1};
const ui::Style kQuestionStyle{"#FFCC00", true};
const ui::Style kErrorStyle{"#FF5F57"};

std::string styled(const ui::Style& s, std::string_view text) { return ui::Render(s, text, ui::ColorOn()); }

// Where a cut at `limit` bytes may fall without splitting a character.
size_t boundary(const std::string& text, size_t limit) {
  // The result is at most `limit`: for "aé", three bytes long, a limit of 2 gives 1, since the
  // second character would be cut in half.
  size_t i = 0;
  while (i < text.size()) {
    size_t len = ui::DecodeRune(text, i).len;
    if (i + len > limit) break;
    i += len;
  }
  return i;
}

std::string seconds(Duration d) { return fmt::format("{:.1f}", std::chrono::duration<double>(d).count()); }

}  // namespace

// Never waits for room: an answer not yet received, or a closed channel, makes it return false and
// drop the new one.
bool AnswerChannel::TrySend(std::string answer) {
  std::lock_guard<std::mutex> held(mu_);
  if (closed_ || slot_) return false;
  slot_ = std::move(answer);
  cv_.notify_all();
  return true;
}

std::optional<std::string> AnswerChannel::Receive() {
  std::unique_lock<std::mutex> held(mu_);
  // The slot is looked at before the closed flag counts, so an answer sent before Close is still
  // delivered; after that the result is empty.
  cv_.wait(held, [&] { return slot_.has_value() || closed_; });
  if (!slot_) return std::nullopt;
  std::optional<std::string> out = std::move(slot_);
  // A moved-from optional still holds a value, so without the reset the slot would look full and
  // TrySend would refuse.
  slot_.reset();
  return out;
}

void AnswerChannel::Close() {
  std::lock_guard<std::mutex> held(mu_);
  closed_ = true;
  cv_.notify_all();
}

// The dots count towards the limit: 70 leaves at most 67 bytes of text. A limit under 3 leaves the
// dots alone.
std::string truncate(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, boundary(text, limit < 3 ? 0 : limit - 3)) + "...";
}

// Unlike in truncate, the dots come on top of the 512 bytes.
std::string truncateResult(const std::string& text) {
  if (text.size() <= 512) return text;
  return text.substr(0, boundary(text, 512)) + "...";
}

// Width is counted in bytes. With width 10, "abcdefghijklmn" gives "abcdefghij" and then "klmn"
// behind six spaces, which fills the width exactly.
std::vector<std::string> wrapLine(const std::string& line, int width) {
  if (width <= 0 || line.size() <= static_cast<size_t>(width)) return {line};
  // Too narrow for the continuation indent: pieces without it.
  const std::string indent = width > 6 ? "      " : "";
  std::vector<std::string> out;
  std::string rest = line;
  bool first = true;
  while (true) {
    std::string piece = first ? rest : indent + rest;
    if (piece.size() <= static_cast<size_t>(width)) {
      out.push_back(piece);
      break;
    }
    size_t cut = boundary(piece, static_cast<size_t>(width));
    size_t minimum = first ? 0 : indent.size();
    // Without this a character wider than the space left would be cut to nothing and the loop
    // would not end; the piece may then exceed the width.
    if (cut <= minimum) cut = minimum + ui::DecodeRune(piece, minimum).len;  // one character at least
    out.push_back(piece.substr(0, cut));
    rest = piece.substr(cut);
    first = false;
    if (rest.empty()) break;
  }
  return out;
}

Model::Model(AnswerChannelPtr answers) : answers_(std::move(answers)), progress_(ui::progress::New()) {
  input_.prompt = "> ";
  input_.charLimit = 256;
}

// Starts the spinner; each tick asks for the next in Update, so one answered with None ends the
// chain.
ui::Cmd Model::Init() { return ui::Cmd::Tick(kSpinnerEvery, kSpinnerTick); }

void Model::writeLog(const std::string& line) {
  if (logWriter_) *logWriter_ << line << '\n' << std::flush;
}

void Model::addLine(std::string line, bool log) {
  // Has to come before the move, which leaves `line` without its text.
  if (log) writeLog(line);
  messages_.push_back(std::move(line));
}

ui::Cmd Model::Update(const ui::Msg& msg) {
  if (const auto* r = std::get_if<ui::ResizeMsg>(&msg)) {
    width_ = r->width;
    height_ = r->height;
    viewport_.width = width_;
    // Ten rows are set aside for what surrounds the viewport, but it keeps at least five: a height
    // of 12 gives 5. The lines are wrapped to the new width at the next syncViewport.
    viewport_.height = std::max(5, height_ - 10);
    return ui::Cmd::None();
  }
  if (const auto* t = std::get_if<ui::TickMsg>(&msg)) {
    if (t->id != kSpinnerTick || done_) return ui::Cmd::None();
    spinnerFrame_ = (spinnerFrame_ + 1) % 8;
    return ui::Cmd::Tick(kSpinnerEvery, kSpinnerTick);
  }
  if (const auto* k = std::get_if<ui::KeyMsg>(&msg)) return handleKey(k->key);
  if (const auto* v = std::get_if<ui::ValueMsg>(&msg)) {
    if (std::any_cast<ChannelClosed>(&v->value)) {
      if (awaitingInput_) {
        closedWhileAsking_ = true;  // ends the panel once the held events are shown
        return ui::Cmd::None();
      }
      done_ = true;
      return ui::Cmd::Quit();
    }
    if (const auto* ev = std::any_cast<shared::ProgressEvent>(&v->value)) {
      // A further question or the final event is held as well, so nothing replaces the open
      // question.
      if (awaitingInput_) {
        held_.push_back(*ev);
        return ui::Cmd::None();
      }
      return handleEvent(*ev);
    }
  }
  return ui::Cmd::None();
}

// Text is cleaned as it is stored, so the drawing methods can use it as it stands; the error is
// the exception and is cleaned in closing().
ui::Cmd Model::handleEvent(const shared::ProgressEvent& ev) {
  using shared::EventType;
  switch (ev.Type) {
    case EventType::Progress:
      phase_ = ui::CleanText(ev.Phase);
      currentStep_ = ev.CurrentStep;
      totalSteps_ = ev.TotalSteps;
      if (!ev.Message.empty()) {
        currentMsg_ = ui::CleanText(ev.Message);
        addLine(fmt::format("[{}] {}", phase_, currentMsg_));
      }
      break;
    case EventType::ToolStart:
      addLine("  ┌ " + ui::CleanText(shared::ToolSummary(ev)));
      break;
    case EventType::ToolEnd: {
      std::string secs = seconds(ev.ToolDuration);
      std::string closing;
      if (!ev.ToolError.empty()) {
        closing = "  └ " + styled(kErrorStyle, fmt::format("failed ({}s): {}", secs, ui::CleanText(ev.ToolError)));
      } else if (ev.ToolName == "search_registry" && !ev.ToolResult.empty()) {
        // Cleaned first and cut afterwards, so the cut is made in the text that is shown.
        closing = fmt::format("  └ completed ({}s): {}", secs, truncateResult(ui::CleanText(ev.ToolResult)));
      } else {
        closing = fmt::format("  └ completed ({}s)", secs);
      }
      toolEvents_.push_back(fmt::format("{} ({}s)", ui::CleanText(shared::ToolSummary(ev)), secs));
      addLine(std::move(closing));
      break;
    }
    case EventType::Message: {
      if (!ev.SessionID.empty()) sessionID_ = ui::CleanText(ev.SessionID);
      std::string text = gotext::TrimSpace(ev.Message);
      // Each line of a message cleaned apart: control characters never reach the terminal.
      for (const auto& line : gotext::Split(text, "\n")) {
        // Blank lines inside a message are kept, but one that is empty after trimming adds no
        // line.
        if (!text.empty()) addLine(ui::CleanText(line));
      }
      break;
    }
    case EventType::UserInput:
      // From here Update holds events back and typed keys go to the input field, until
      // handleInputSubmit clears the flag.
      awaitingInput_ = true;
      question_ = ui::CleanText(ev.Question);
      // Suggestions of an earlier question must go, or a number could still pick one of them.
      suggestions_.clear();
      for (const auto& s : ev.Suggestions) suggestions_.push_back(ui::CleanText(s));
      input_.Focus();
      return ui::Cmd::None();
    case EventType::Complete:
      done_ = true;
      success_ = ev.Success;
      return ui::Cmd::Quit();
    case EventType::Error:
      done_ = true;
      err_ = ev.Error;
      return ui::Cmd::Quit();
    default:
      break;
  }
  // Reached by the events that may have added lines; a question and the two final events return
  // earlier.
  syncViewport();
  return ui::Cmd::None();
}

ui::Cmd Model::handleKey(const ui::Key& key) {
  const std::string& k = key.name;
  // Tested first, so that cancelling works while a question is open too.
  if (k == "ctrl+c") {
    done_ = true;
    cancelled_ = true;
    return ui::Cmd::Quit();
  }
  if (k == "tab") {
    if (!awaitingInput_) detailed_ = !detailed_;
    return ui::Cmd::None();
  }
  if (k == "enter") {
    // Blank input leaves the question open, and then neither the loop nor the check after it does
    // anything.
    if (awaitingInput_) handleInputSubmit();
    // Events held while the question was open, in order, until one ends the panel.
    while (!awaitingInput_ && !held_.empty() && !done_) {
      shared::ProgressEvent ev = std::move(held_.front());
      held_.pop_front();
      // This may open another question, which stops the loop and leaves the remaining events held.
      ui::Cmd c = handleEvent(ev);
      if (c.quit) return c;
    }
    // The end that Update put off when the channel closed during a question; it waits until the
    // held events are used up and no question is open.
    if (!awaitingInput_ && held_.empty() && closedWhileAsking_ && !done_) {
      done_ = true;
      return ui::Cmd::Quit();
    }
    return ui::Cmd::None();
  }
  // While a question is open, letters such as "j" and "g" must reach the input field instead of
  // scrolling.
  bool scrollable = detailed_ && !awaitingInput_;
  auto atBottom = [&] { return viewport_.yOffset >= viewport_.MaxOffset(); };
  if (scrollable) {
    if (k == "j" || k == "down") {
      viewport_.ScrollBy(1);
      // Back at the bottom the view follows new lines again; scrolling up had stopped that.
      if (atBottom()) userScrolled_ = false;
      return ui::Cmd::None();
    }
    if (k == "k" || k == "up") {
      viewport_.ScrollBy(-1);
      userScrolled_ = true;
      return ui::Cmd::None();
    }
    if (k == "pgup") {
      if (viewport_.yOffset > 0) viewport_.ScrollBy(-viewport_.height / 2);
      userScrolled_ = true;
      return ui::Cmd::None();
    }
    if (k == "pgdown") {
      viewport_.ScrollBy(viewport_.height / 2);
      if (atBottom()) userScrolled_ = false;
      return ui::Cmd::None();
    }
    if (k == "g") {
      viewport_.yOffset = 0;
      userScrolled_ = true;
      return ui::Cmd::None();
    }
    if (k == "G") {
      viewport_.yOffset = viewport_.MaxOffset();
      userScrolled_ = false;
      return ui::Cmd::None();
    }
  }
  if (awaitingInput_) input_.HandleKey(key);
  return ui::Cmd::None();
}

void Model::handleInputSubmit() {
  std::string text = gotext::TrimSpace(input_.Value());
  if (text.empty()) return;
  std::string answer = text;
  // A number in front picks that suggestion.
  std::string_view number = std::string_view(text).substr(0, decimal::LeadingDigits(text));
  // Numbers count from 1, as questionBlock shows them: "2" picks suggestions_[1]. Without
  // suggestions the range 1 to 0 is empty and the typed text stands.
  if (auto n = decimal::Parse(number, size_t{1}, suggestions_.size(), decimal::Sign::kNone))
    answer = suggestions_[*n - 1];
  // The result is dropped: the question closes here whether or not the channel took the answer.
  if (answers_) (void)answers_->TrySend(answer);
  awaitingInput_ = false;
  input_.Reset();
  input_.Blur();
  // Shown in the panel and in FinalView, but kept out of the log.
  addLine("  You: " + ui::CleanText(answer), false);
  syncViewport();
}

void Model::syncViewport() {
  int w = viewport_.width;
  // A new width makes the wrapped lines useless, so all messages are wrapped again.
  if (w != wrappedWidth_) {
    viewport_.lines.clear();
    wrappedCount_ = 0;
    wrappedWidth_ = w;
  }
  // Wraps just the messages added since the last call; this relies on messages_ growing at its end
  // and nowhere else.
  for (; wrappedCount_ < messages_.size(); ++wrappedCount_) {
    for (auto& piece : wrapLine("   " + messages_[wrappedCount_], w)) viewport_.lines.push_back(std::move(piece));
  }
  if (!userScrolled_) viewport_.yOffset = viewport_.MaxOffset();
}

std::string Model::header() const {
  std::string out = "   " + styled(kSpinnerStyle, kFrames[spinnerFrame_]) + " " + styled(kTitleStyle, "Migrating Dockerfile");
  if (!phase_.empty()) out += "    " + styled(kDimStyle, "[" + phase_ + "]");
  if (detailed_ && totalSteps_ > 0) out += " " + styled(kDimStyle, fmt::format("{}/{}", currentStep_, totalSteps_));
  return out + "\n\n";
}

std::string Model::progressLine() const {
  // Without a known total there is no bar.
  if (totalSteps_ <= 0) return "";
  return "   " + progress_.Render(currentStep_, totalSteps_).str() + "\n\n";
}

std::string Model::questionBlock() const {
  std::string out = "\n   " + styled(kQuestionStyle, question_) + "\n\n";
  for (size_t i = 0; i < suggestions_.size(); ++i) out += fmt::format("   {}. {}\n", i + 1, suggestions_[i]);
  if (!suggestions_.empty()) out += "\n";
  return out + "   " + input_.View() + "\n";
}

// The order decides when several apply: a cancel hides an error, and an error hides success. A
// channel closed without a Complete event leaves success_ unset and ends in the last line.
std::string Model::closing() const {
  if (cancelled_) return "Migration cancelled.\n";
  if (err_) return "Migration failed: " + ui::CleanText(err_->Message()) + "\n";
  if (success_) return "Migration completed successfully.\n";
  return "Migration completed with issues.\n";
}

std::string Model::viewDone() const { return "\n   " + closing() + "\n"; }

std::string Model::View() const {
  if (done_) return viewDone();
  std::string out = "\n" + header() + progressLine();
  if (!detailed_) {
    // The summary shows the current message and the latest finished tool; the full list is in the
    // detailed view.
    if (!currentMsg_.empty()) out += "   Current: " + truncate(currentMsg_, 70) + "\n";
    if (!toolEvents_.empty()) out += "   Latest:  " + truncate(toolEvents_.back(), 70) + "\n";
    if (awaitingInput_) out += questionBlock();
    out += styled(kHelpStyle, "   Press Tab for detailed view | Ctrl+C to cancel") + "\n\n";
    return out;
  }
  out += viewport_.View() + "\n";
  if (awaitingInput_) out += questionBlock();
  out += styled(kHelpStyle, std::string("   Tab: summary view | Up/Down/PgUp/PgDn: scroll | Ctrl+C: cancel") +
                                (userScrolled_ ? " | G to jump to bottom" : "")) +
         "\n\n";
  return out;
}

// Uses the messages unwrapped and in full, whichever view was open or however far it was scrolled.
std::string Model::FinalView() const {
  std::string out;
  if (!sessionID_.empty()) out += "Session ID: " + sessionID_ + "\n";
  for (const auto& m : messages_) out += m + "\n";
  return out + "\n" + closing();
}

}  // namespace zolva::agent::panel
