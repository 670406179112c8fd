/*
 * Animates a glyph and a message on a separate thread while the caller works. Start launches the
 * program's loop on that thread; SetMessage and Stop reach the model as messages and do not touch
 * its fields themselves. Each tick advances the frame and asks for the next tick. The mutex
 * serialises these calls and guards started_, which is never cleared, so a spinner runs once.
 */
#include "ui/spinner.h"

#include <fmt/format.h>

#include "base/printable.h"
#include "ui/style.h"

namespace zolva::ui::spinner {

const char* const kFrames[8] = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};

namespace {
constexpr int kTick = 1;
const Style& frameStyle() {
  static const Style s{"#7571F9"};
  return s;
}
}  // namespace

Cmd SpinnerModel::Init() { return Cmd::Tick(std::chrono::milliseconds(kFrameMillis), kTick); }

Cmd SpinnerModel::Update(const Msg& msg) {
  if (auto* v = std::get_if<ValueMsg>(&msg)) {
    if (auto* m = std::any_cast<MessageMsg>(&v->value)) {
      msg_ = m->msg;
      if (m->done) {
        quitting_ = true;
        return Cmd::Quit();
      }
    } else if (auto* e = std::any_cast<Error>(&v->value)) {
      err_ = e->Message();
    }
    return Cmd::None();
  }
  if (auto* k = std::get_if<KeyMsg>(&msg)) {
    if (k->key.name == "ctrl+c") {
      quitting_ = true;
      return Cmd::Quit();
    }
    return Cmd::None();
  }
  if (auto* t = std::get_if<TickMsg>(&msg); t && t->id == kTick) {
    frame = (frame + 1) % 8;
    return Cmd::Tick(std::chrono::milliseconds(kFrameMillis), kTick);
  }
  return Cmd::None();
}

// An error text takes precedence. After quitting the glyph is dropped, and an empty final message
// gives an empty view.
std::string SpinnerModel::View() const {
  if (!err_.empty()) return err_;
  if (quitting_) return msg_.empty() ? "" : fmt::format("\n   {}\n\n", msg_);
  std::string glyph = frame >= 0 && frame < 8 ? Render(frameStyle(), kFrames[frame], color_) : "(error)";
  return fmt::format("\n   {} {}\n\n", glyph, msg_);
}

Spinner::Spinner(std::ostream& out, std::string message) : model_(std::move(message), ColorOn()) {
  ProgramOptions o;
  o.out = &out;
  o.endOnInputClosed = false;
  // The program keeps a reference to model_, which is declared before program_ and therefore
  // outlives it.
  program_ = std::make_unique<Program>(model_, o);
}

Result<std::unique_ptr<Spinner>> Spinner::New(std::ostream& out, std::string message) {
  // A reserved standard error carries no progress, a terminal's included.
  if (printable::StderrReserved() || !CanDraw(&out)) return NewError(kNotInteractive);
  return std::unique_ptr<Spinner>(new Spinner(out, std::move(message)));
}

Spinner::~Spinner() {
  // Destroying a std::thread that is still joinable terminates the process, so a spinner that was
  // started but not stopped is quit and joined here.
  if (run_.joinable()) {
    program_->Quit();
    run_.join();
  }
}

Status Spinner::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_) return OkStatus();
  started_ = true;
  run_ = std::thread([this] { [[maybe_unused]] Status s = program_->Run(); });
  return OkStatus();
}

void Spinner::Stop(std::string finalMessage) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!started_) return;
  // The final message sets done, which makes Update quit; the join then waits for the loop to
  // return. A second Stop finds the thread already joined.
  program_->Send(ValueMsg{MessageMsg{std::move(finalMessage), true}});
  if (run_.joinable()) run_.join();
}

void Spinner::SetMessage(std::string message) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!started_) return;
  program_->Send(ValueMsg{MessageMsg{std::move(message), false}});
}

// Only Start reports a null spinner; Stop and SetMessage ignore it, so a command can call them
// unconditionally.
Status Start(Spinner* s) {
  if (!s) return NewError("cannot start uninitialized Spinner, use New() to create");
  return s->Start();
}
void Stop(Spinner* s, std::string finalMessage) {
  if (s) s->Stop(std::move(finalMessage));
}
void SetMessage(Spinner* s, std::string message) {
  if (s) s->SetMessage(std::move(message));
}

}  // namespace zolva::ui::spinner
