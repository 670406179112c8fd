/*
 * Asks the user to tick each agreement and turns the outcome into a Status. PromptOn builds the
 * model, hands it to a program that feeds keys to Update and draws View, and reads the answer from
 * the model once Run has returned. Update moves the cursor, flips ticks and sets flags; accepting
 * or cancelling also returns the quit command that ends the run.
 */
#include "ui/legalterms.h"

#include <algorithm>
#include <iostream>

#include "ui/style.h"
#include "ui/text.h"

namespace zolva::ui::legalterms {

namespace {

Style bold(const char* fg) {
  Style s{fg};
  s.bold = true;
  return s;
}
Style faint() {
  Style s;
  s.faint = true;
  return s;
}

}  // namespace

// The ticks are sized from the member agreements_, as the parameter is already moved from; this
// needs agreements_ declared before checked_.
ChecklistModel::ChecklistModel(std::vector<Agreement> agreements)
    : agreements_(std::move(agreements)), checked_(agreements_.size(), false) {}

ChecklistModel New(std::vector<Agreement> agreements) { return ChecklistModel(std::move(agreements)); }

bool ChecklistModel::allChecked() const {
  // all_of is true for an empty range, so the first test keeps an empty checklist from counting as
  // accepted.
  return !checked_.empty() && std::all_of(checked_.begin(), checked_.end(), [](bool b) { return b; });
}

Cmd ChecklistModel::Update(const Msg& msg) {
  auto* km = std::get_if<KeyMsg>(&msg);
  if (!km) return Cmd::None();
  // Any key takes the warning down; only enter with a box still unticked puts it back.
  showWarning_ = false;
  const std::string& k = km->key.name;
  int last = static_cast<int>(agreements_.size()) - 1;
  if (k == "up" || k == "k") {
    cursor_ = std::max(0, cursor_ - 1);
  } else if (k == "down" || k == "j") {
    // With no agreements last is -1, and the outer max keeps the cursor at 0.
    cursor_ = std::max(0, std::min(last, cursor_ + 1));
  } else if (k == " ") {
    if (!checked_.empty()) checked_[static_cast<size_t>(cursor_)] = !checked_[static_cast<size_t>(cursor_)];
  } else if (k == "enter") {
    if (allChecked()) {
      accepted_ = true;
      return Cmd::Quit();
    }
    showWarning_ = true;
  } else if (k == "q" || k == "ctrl+c") {
    cancelled_ = true;
    return Cmd::Quit();
  }
  return Cmd::None();
}

std::string ChecklistModel::View() const {
  static const Style kTitle = bold("#7571F9"), kCursor = bold("#FFCC00"), kTicked{"#00CC44"}, kWarning{"#FF5555"};
  static const Style kFaint = faint();
  std::string out = "   " + Render(kTitle, "Zolvane Legal Agreements", color_) + "\n\n";
  out += "   To continue, please review and accept the following:\n\n";
  for (size_t i = 0; i < agreements_.size(); ++i) {
    std::string mark = static_cast<int>(i) == cursor_ ? Render(kCursor, "▶ ", color_) : "  ";
    std::string tick = checked_[i] ? Render(kTicked, "[x]", color_) : "[ ]";
    out += "   " + mark + tick + " I agree to the " + CleanText(agreements_[i].Label) + "\n";
    out += "         " + Render(kFaint, CleanText(agreements_[i].URL), color_) + "\n\n";
  }
  if (showWarning_) out += "   " + Render(kWarning, "Please accept all agreements before continuing.", color_) + "\n\n";
  // A copy, so the margin does not reach the shared kFaint.
  Style help = kFaint;
  help.marginTop = 1;
  out += Render(help, "   ↑/↓ navigate  •  space toggle  •  enter confirm  •  q cancel", color_);
  out += "\n\n";
  return out;
}

Status PromptOn(std::vector<Agreement> agreements, ProgramOptions options) {
  ChecklistModel model(std::move(agreements));
  model.SetColor(ColorOn());
  auto program = NewProgram(model, std::move(options));
  Status run = program.ok() ? (*program)->Run() : Status(program.error());
  if (!run.ok()) return WrapText(run.error(), "legal agreement prompt: " + run.error().Message());
  if (model.Accepted()) return OkStatus();
  // A run that ends without acceptance lands here, so a cancel is an error to the caller.
  return NewError("legal agreements must be accepted to proceed");
}

Status Prompt(std::vector<Agreement> agreements) {
  ProgramOptions o;
  o.in = &std::cin;
  o.out = &std::cerr;
  return PromptOn(std::move(agreements), std::move(o));
}

}  // namespace zolva::ui::legalterms
