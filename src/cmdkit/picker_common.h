// What the identity, identity-provider and role pickers share: the choice
// among fetched records (none, one taken without asking, several offered in
// the list selector) and the error rules around it. Included by the picker
// sources only.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/result.h"
#include "base/sanitize.h"
#include "frame/zolverr.h"
#include "ui/listselector.h"

namespace zolva::interactive {

// The texts of one kind of record.
struct PickerTexts {
  const char* empty;       // the 603 message when there is nothing to pick
  const char* one;         // the one-candidate note: name, then id
  const char* kind;        // the list selector's kind
  const char* cancelWord;  // names the canceled selection
};

// The list selector over `records` in their order, each shown as `display`
// gives it (already cleaned); the chosen record.
template <class T>
Result<T> selectInList(const std::vector<T>& records, std::string_view prompt, const PickerTexts& texts,
                       const std::function<std::string(const T&)>& display, std::istream& in, printable::Writer out) {
  if (records.empty()) return ui::listselector::ErrInputListIsEmpty();
  std::vector<ui::listselector::Item> items;
  items.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    ui::listselector::Item item;
    item.Display = display(records[i]);
    item.Identity = records[i].ID;
    item.Value = style::SanitizeStripNewlines(records[i].Name);
    item.Index = static_cast<long>(i);
    items.push_back(std::move(item));
  }
  ZOLVA_ASSIGN_OR_RETURN(ui::listselector::Item chosen,
                         ui::listselector::Single(items, in, printable::ToolkitStream(out),
                                                  {ui::listselector::WithPrompt(std::string(prompt)),
                                                   ui::listselector::WithKind(texts.kind)}));
  if (chosen.Index < 0 || static_cast<size_t>(chosen.Index) >= records.size()) return ui::listselector::ErrNoSelection();
  return records[static_cast<size_t>(chosen.Index)];
}

// None: the 603 error; one: taken, with the note on `out`; several: `pick`,
// whose cancel becomes the canceled selection of the kind.
template <class T, class Pick>
Result<T> selectFromRecords(const std::vector<T>& records, const PickerTexts& texts, printable::Writer out, Pick&& pick) {
  if (records.empty()) return zolverr::New(Error(), zolverr::kCodeNothingToSelect, texts.empty);
  if (records.size() == 1) {
    const T& only = records.front();
    // The note is the program's own, its values cleaned; what was chosen
    // for the user is said in every format.
    const printable::Writer told = printable::Stated(out);
    told << fmt::format(fmt::runtime(texts.one), style::SanitizeStripNewlines(only.Name),
                        style::SanitizeStripNewlines(only.ID));
    told.flush();
    return only;
  }
  Result<T> picked = pick();
  if (!picked.ok() && Is(picked.error(), ui::listselector::ErrCanceled())) {
    return zolverr::SelectionCanceled(texts.cancelWord);
  }
  return picked;
}

// Whether the chain holds one of our coded errors.
inline bool isCoded(const Error& err) {
  static const Error anyCoded = zolverr::New(Error(), 0, "");
  return Is(err, anyCoded);
}

// The user's Ctrl-C at a picker: no failed selection, but the interrupt,
// said as every other interrupted command says it.
inline bool isInterrupt(const Error& err) { return Is(err, Interrupted()); }

// What a picker hands back as it came: an error already classified or the
// user's interrupt.
inline bool passesThrough(const Error& err) { return isCoded(err) || isInterrupt(err); }

}  // namespace zolva::interactive
