/*
 * Lets the user pick one or several items from a List and returns the choice or an error telling
 * how the run ended. Single and Multiple call run, which applies the options, builds a
 * SelectorModel and drives it in a program; they then read the model's flags before its choice.
 * Update offers a key to the selector's own bindings first and to the list second. String and
 * Strings wrap plain texts as items and map the choice back by position.
 */
#include "ui/listselector.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "ui/style.h"
#include "ui/text.h"

namespace zolva::ui::listselector {

namespace {

// Built on first use, not at start-up.
struct Styles {
  Style title{"48", false, false, 0, 0, 2};
  Style entry{"", false, false, 3};
  Style cursor{"#ea4fe2", false, false, 2};
  Style marked{"#6a6fe9", false, false, 2};
  Style blocked{"166", false, false, 2};
  Style pagination{"", false, false, 4};
  Style help{"241", false, false, 4, 1};
  Style summary{"48", false, false, 0, 0, 3, 1, 1};
};
const Styles& styles() {
  static const Styles s;
  return s;
}

const char kMultiHelp[] = " (space: toggle, a: select all, n: deselect all, enter: confirm)";

Error shared(const char* text) { return NewError(text); }

// The model travels with the status because the callers read the choice from it after the run.
struct RunResult {
  Status status;
  std::unique_ptr<SelectorModel> model;
};

RunResult run(std::vector<Item>& items, bool multi, std::istream& in, std::ostream& out,
              const std::vector<Option>& options) {
  Config config;
  for (const Option& o : options) o(config);
  // Added after the options have run, since WithPrompt replaces the whole prompt.
  if (multi) config.prompt += kMultiHelp;
  RunResult r;
  // Kept on the heap: the list's delegate captures the model's this pointer, so its address must
  // stay the same when RunResult is returned.
  r.model = std::make_unique<SelectorModel>(items, multi, config);
  r.model->SetColor(ColorOn());
  ProgramOptions po;
  po.in = &in;
  po.out = &out;
  po.ctx = config.ctx;
  auto program = NewProgram(*r.model, po);
  if (!program.ok()) {
    // Whatever the reason a program could not be made, the caller sees this one error.
    r.status = ErrNotInteractive();
    return r;
  }
  r.status = (*program)->Run();
  // A run can end cleanly although its context is done; that counts as canceled, not as an answer.
  if (r.status.ok() && config.ctx.Done()) r.status = ErrCanceled();
  return r;
}

}  // namespace

// The options capture their argument by value, so they stay valid after the caller's string is
// gone. They run in the order given, and the last to set a field wins.
Option WithKind(std::string kind) {
  return [kind](Config& c) { c.kind = kind; };
}
Option WithPrompt(std::string prompt) {
  return [prompt](Config& c) { c.prompt = prompt; };
}
Option WithSelected(std::string selected) {
  return [selected](Config& c) { c.selected = selected; };
}
Option WithContext(Context ctx) {
  return [ctx](Config& c) { c.ctx = ctx; };
}

// Each of these errors is built on first use, and later calls return a reference to the same
// object.
const Error& ErrInputListIsEmpty() {
  static const Error e = shared("input list is empty");
  return e;
}
const Error& ErrNotInteractive() {
  static const Error e = shared(kNotInteractive);
  return e;
}
const Error& ErrGoBack() {
  static const Error e = shared("go back");
  return e;
}
const Error& ErrCanceled() {
  static const Error e = shared("canceled");
  return e;
}
const Error& ErrNoSelection() {
  static const Error e = shared("no selection");
  return e;
}
const Error& ErrUnknownFailure() {
  static const Error e = shared("unknown listselector failure");
  return e;
}

// The 6 matches the list's kChromeRows: 3 items give 9 rows and so 3 per page, while 14 or more
// give 20 rows and 14 per page. Change both together.
int ListHeight(size_t count) { return static_cast<int>(std::min<size_t>(count + 6, 20)); }

// The filter texts are taken from Display once, in item order, so a list index is also an index
// into items. The vector must not be resized or reordered while the model lives. The width of 80
// holds until a resize message arrives.
SelectorModel::SelectorModel(std::vector<Item>& items, bool multi, const Config& config)
    : items_(items),
      selectedText_(config.selected),
      kind_(config.kind),
      list_(
          [&items] {
            std::vector<std::string> texts;
            texts.reserve(items.size());
            for (const Item& i : items) texts.push_back(i.Display);
            return texts;
          }(),
          [this](int index, bool underCursor) { return renderItem(index, underCursor); }, 80,
          ListHeight(items.size())),
      multi_(multi) {
  list_.SetTitle(config.prompt);
  list_.SetStyles(styles().title, styles().pagination, styles().help);
  if (config.filterfn) list_.SetFilterFunc(config.filterfn);
}

void SelectorModel::SetColor(bool on) {
  color_ = on;
  list_.SetColor(on);
}

// A selected item shows its tick even under the cursor, where only the style changes. An
// unselected item under the cursor shows ">" if it can be chosen and "X" if not; elsewhere it has
// no mark.
std::string SelectorModel::renderItem(int index, bool underCursor) const {
  const Item& item = items_[static_cast<size_t>(index)];
  const char* mark = "";
  const Style* style = &styles().entry;
  if (!underCursor && item.selected) {
    mark = "✔";
    style = &styles().marked;
  } else if (underCursor && item.selected) {
    mark = "✔";
    style = &styles().cursor;
  } else if (underCursor && item.Selectable) {
    mark = ">";
    style = &styles().cursor;
  } else if (underCursor) {
    mark = "X";
    style = &styles().blocked;
  }
  return Render(*style, std::string(mark) + " " + CleanText(item.Display), color_);
}

// Returns true when the key is used up, with cmd set if it also ends the run. False passes the key
// on to the list.
bool SelectorModel::handleSelectorKey(const Key& key, Cmd& cmd) {
  const std::string& k = key.name;
  // Current gives the entry's index, not its row, so marks stay with their items when a filter
  // reorders the view.
  int current = list_.Current();
  Item* item = current >= 0 ? &items_[static_cast<size_t>(current)] : nullptr;
  if (k == "q") {
    exit_ = quitting_ = true;
    cmd = Cmd::Quit();
    return true;
  }
  if (k == "enter") {
    // On an empty view or an item that cannot be chosen, enter goes on to the list, which ignores
    // it outside filtering.
    if (!item || !item->Selectable) return false;
    exit_ = true;
    if (!multi_) {
      selectedItems_[current] = true;
      selectedCount_ = 1;
    }
    cmd = Cmd::Quit();
    return true;
  }
  if (k == "p" || k == "P") {
    // Going back drops the recorded choice; the items' own selected flags are left as they are.
    previous_ = true;
    selectedCount_ = 0;
    selectedItems_.clear();
    cmd = Cmd::Quit();
    return true;
  }
  if (!multi_) return false;
  if (k == " ") {
    if (item && item->Selectable) {
      item->selected = !item->selected;
      // The first access creates a false entry, so the first space on an item turns it on and adds
      // 1 to the count.
      bool& mark = selectedItems_[current];
      mark = !mark;
      selectedCount_ += mark ? 1 : -1;
    }
    return true;
  }
  if (k == "a" || k == "A") {
    // Covers all selectable items, also those a filter hides, and counts afresh so that items
    // already marked are not counted twice.
    selectedCount_ = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (!items_[i].Selectable) continue;
      items_[i].selected = true;
      selectedItems_[static_cast<int>(i)] = true;
      ++selectedCount_;
    }
    return true;
  }
  if (k == "n" || k == "N") {
    for (Item& i : items_) i.selected = false;
    selectedItems_.clear();
    selectedCount_ = 0;
    return true;
  }
  return false;
}

Cmd SelectorModel::Update(const Msg& msg) {
  if (auto* r = std::get_if<ResizeMsg>(&msg)) {
    list_.SetWidth(r->width);
    return Cmd::None();
  }
  auto* km = std::get_if<KeyMsg>(&msg);
  if (!km) return Cmd::None();
  // Tested before the typing check, so ctrl+c interrupts even while a filter is being typed.
  if (km->key.name == "ctrl+c") {
    exit_ = interrupted_ = true;
    return Cmd::Quit();
  }
  Cmd cmd;
  // While a filter is typed the selector's letters are skipped, so "p" or "a" goes into the text.
  if (!list_.Typing() && handleSelectorKey(km->key, cmd)) return cmd;
  if (list_.HandleKey(km->key)) return Cmd::Quit();
  return Cmd::None();
}

// Entries switched off again stay in the map as false and are passed over. The pointers lead into
// the items the model was given, so they last only as long as that vector is unchanged.
std::vector<Item*> SelectorModel::Selected() const {
  std::vector<Item*> out;
  for (auto& [index, on] : selectedItems_) {
    if (on) out.push_back(&items_[static_cast<size_t>(index)]);
  }
  return out;
}

std::string SelectorModel::View() const {
  // Once exit_ is set the list gives way to a one-line summary, or to nothing if no item was
  // chosen, as after enter in multi mode with no marks.
  if (!exit_) return "\n" + list_.View();
  if (selectedCount_ < 1) return "";
  std::vector<std::string> values;
  for (Item* item : Selected()) values.push_back(CleanText(item->Value));
  std::string line = "✔ " + selectedText_ + " " + kind_ + " " + gotext::Join(values, ", ") + ".";
  return Render(styles().summary, line, color_);
}

Result<Item> Single(std::vector<Item>& items, std::istream& in, std::ostream& out, const std::vector<Option>& options) {
  if (items.empty()) return ErrInputListIsEmpty();
  RunResult r = run(items, false, in, out, options);
  if (!r.status.ok()) return r.status.error();
  // How the run ended is checked before the choice, so marks made before an interrupt, going back
  // or quitting are not returned.
  if (r.model->Interrupted()) return zolva::Interrupted();
  if (r.model->GoBack()) return ErrGoBack();
  if (r.model->Quit()) return ErrCanceled();
  std::vector<Item*> chosen = r.model->Selected();
  // In single mode only enter records a choice, so a run ended by esc has none and stops here.
  if (chosen.empty()) return ErrNoSelection();
  return *chosen.front();
}

Result<std::vector<Item>> Multiple(std::vector<Item>& items, std::istream& in, std::ostream& out,
                                   const std::vector<Option>& options) {
  if (items.empty()) return ErrInputListIsEmpty();
  RunResult r = run(items, true, in, out, options);
  if (!r.status.ok()) return r.status.error();
  if (r.model->Interrupted()) return zolva::Interrupted();
  if (r.model->GoBack()) return ErrGoBack();
  if (r.model->Quit()) return ErrCanceled();
  std::vector<Item> marked;
  // Copies the items, so the result does not depend on the caller's vector.
  for (Item* item : r.model->Selected()) marked.push_back(*item);
  if (marked.empty()) return ErrNoSelection();
  return marked;
}

namespace {

std::vector<Item> stringItems(const std::vector<std::string>& texts) {
  std::vector<Item> items;
  items.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    Item item;
    item.Identity = item.Value = texts[i];
    // Shown cleaned: the texts are names a server or a file gave; the choice
    // answers the text itself.
    item.Display = zolva::style::SanitizeStripNewlines(texts[i]);
    // The position in texts is what String and Strings use to find the original again.
    item.Index = static_cast<long>(i);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

Result<std::string> String(const std::vector<std::string>& texts, std::istream& in, std::ostream& out,
                           const std::vector<Option>& options) {
  std::vector<Item> items = stringItems(texts);
  auto chosen = Single(items, in, out, options);
  if (!chosen.ok()) return chosen.error();
  // Looked up by position, so two texts that look alike once cleaned still give their own answers.
  return texts[static_cast<size_t>(chosen->Index)];
}

Result<std::vector<std::string>> Strings(const std::vector<std::string>& texts, std::istream& in,
                                         std::ostream& out, const std::vector<Option>& options) {
  std::vector<Item> items = stringItems(texts);
  auto marked = Multiple(items, in, out, options);
  if (!marked.ok()) return marked.error();
  std::vector<std::string> out_;
  // Multiple has already turned an empty choice into an error, so there is at least one item to
  // map back.
  for (const Item& item : *marked) out_.push_back(texts[static_cast<size_t>(item.Index)]);
  if (out_.empty()) return ErrUnknownFailure();
  return out_;
}

}  // namespace zolva::ui::listselector
