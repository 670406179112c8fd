// The acceptance checklist of legal documents: each document with its web
// address, a box the user ticks with space, and "enter" once all are ticked.
// It draws on standard error (or the caller's stream) and reads keys from
// the terminal.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "ui/program.h"

namespace zolva::ui::legalterms {

struct Agreement {
  std::string Label;
  std::string URL;
};

class ChecklistModel : public Model {
 public:
  explicit ChecklistModel(std::vector<Agreement> agreements);
  Cmd Update(const Msg& msg) override;
  std::string View() const override;

  bool Accepted() const { return accepted_; }
  bool Cancelled() const { return cancelled_; }
  bool allChecked() const;
  int Cursor() const { return cursor_; }
  const std::vector<bool>& Checked() const { return checked_; }
  bool ShowWarning() const { return showWarning_; }
  void SetColor(bool on) { color_ = on; }

 private:
  std::vector<Agreement> agreements_;
  std::vector<bool> checked_;
  int cursor_ = 0;
  bool accepted_ = false;
  bool cancelled_ = false;
  bool showWarning_ = false;
  bool color_ = false;
};

ChecklistModel New(std::vector<Agreement> agreements);

// Runs the checklist until the user accepts or cancels: success when all
// were accepted, "legal agreements must be accepted to proceed" after a
// cancel, "legal agreement prompt: %w" when the terminal program fails.
Status Prompt(std::vector<Agreement> agreements);
// The same on the caller's streams.
Status PromptOn(std::vector<Agreement> agreements, ProgramOptions options);

}  // namespace zolva::ui::legalterms
