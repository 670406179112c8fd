// The list selector: pick one entry, or mark several, from a list the
// program has already fetched. It draws on the stream it is given (never on
// standard output) and needs standard output to be a terminal.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "ui/list.h"
#include "ui/program.h"

namespace zolva::ui::listselector {

struct Item {
  std::string Display;   // shown, and what the filter matches
  std::string Identity;  // the caller's key; never read here
  std::string Value;     // the text the summary line names
  bool Selectable = true;
  long Index = 0;        // the caller's position; never read here
  bool selected = false;
};

struct Config {
  std::string kind = "items";
  std::string prompt = "Choose one of the following:";
  std::string selected = "Selected";
  List::FilterFunc filterfn;
  Context ctx = Context::Background();
};
using Option = std::function<void(Config&)>;

Option WithKind(std::string kind);
Option WithPrompt(std::string prompt);
Option WithSelected(std::string selected);
// The run ends (as a cancel) when the context is done.
Option WithContext(Context ctx);

// The shared errors; compare with Is.
const Error& ErrInputListIsEmpty();  // "input list is empty"
const Error& ErrNotInteractive();    // "not running in an interactive terminal, please provide more input"
const Error& ErrGoBack();            // "go back"
const Error& ErrCanceled();          // "canceled" ("q")
const Error& ErrNoSelection();       // "no selection"
const Error& ErrUnknownFailure();    // "unknown listselector failure"
// A Ctrl-C typed into a run, filtering or not, is the user's interrupt, as
// it is everywhere else in the program: the run ends with Interrupted()
// (base/context.h), not as a canceled selection.

// One selector run over caller-owned entries (their marks stay after it).
class SelectorModel : public Model {
 public:
  SelectorModel(std::vector<Item>& items, bool multi, const Config& config);

  bool GoBack() const { return previous_; }
  bool Quit() const { return quitting_; }
  bool Interrupted() const { return interrupted_; }
  bool Exited() const { return exit_; }
  // The chosen entry, or the marked ones in list order.
  std::vector<Item*> Selected() const;

  Cmd Update(const Msg& msg) override;
  std::string View() const override;

  const List& list() const { return list_; }
  void SetColor(bool on);

 private:
  std::string renderItem(int index, bool underCursor) const;
  bool handleSelectorKey(const Key& key, Cmd& cmd);

  std::vector<Item>& items_;
  int selectedCount_ = 0;
  std::map<int, bool> selectedItems_;  // by entry index
  std::string selectedText_;
  std::string kind_;
  List list_;
  bool multi_;
  bool exit_ = false;
  bool quitting_ = false;
  bool interrupted_ = false;  // ended by a Ctrl-C
  bool previous_ = false;
  bool color_ = false;
};

// The list's height for `count` entries: count + 6, at most 20.
int ListHeight(size_t count);

// The selector runs its program with these; tests replace the input and
// the size. `out` is where it draws.
Result<Item> Single(std::vector<Item>& items, std::istream& in, std::ostream& out, const std::vector<Option>& options = {});
Result<std::vector<Item>> Multiple(std::vector<Item>& items, std::istream& in, std::ostream& out,
                                   const std::vector<Option>& options = {});
Result<std::string> String(const std::vector<std::string>& texts, std::istream& in, std::ostream& out,
                           const std::vector<Option>& options = {});
Result<std::vector<std::string>> Strings(const std::vector<std::string>& texts, std::istream& in,
                                         std::ostream& out, const std::vector<Option>& options = {});

}  // namespace zolva::ui::listselector
