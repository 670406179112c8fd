// Sharing the laptop's skills and Claude Code instructions into a session,
// without the page around it: the rows (the laptop's and what only the
// session still holds), their labels, the summary asked about before a
// share, sending a share through the attach's share slot, asking before
// files the session has are replaced, and the texts of the session's
// answers. The share page draws and drives these.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "develop/workspace/share_slot.h"
#include "develop/workspace/shareable.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
using ShareResult = sv1::AttachResponse::ShareResult;
// Named apart from the menu's shareRow, which adds the page's row.
using ShareRow = ::zolva::develop::shareRow;

// "~/.claude/CLAUDE.md" for the instructions; else the cleaned name.
std::string sharedName(const sv1::SharedItem::Key& key);
// The words for one of the session's reason codes.
std::string shareReason(std::string_view code);
// One item's outcome, starting with its name, and whether it warns.
std::pair<std::string, bool> shareOutcome(const ShareResult::Item& item);
// The note a share leaves on the page.
std::string shareNotice(const ShareResult& r);

// The laptop's rows for `home`, then one row per item only the session
// holds ("not on this laptop").
std::vector<ShareRow> shareRows(const std::string& home, const sv1::Session& session);
// The rows chosen when the page (re)loads: those with an item the session
// holds already.
std::set<size_t> chosenAtLoad(const std::vector<ShareRow>& rows, const sv1::Session& session);
// "[✓] name  where  size  state  (n left out)".
std::string shareLabel(const ShareRow& row, bool chosen, const std::string& state);

// What is asked before a share: the file lines and the one-line summary.
struct ShareSummary {
  std::vector<std::string> lines;
  std::string summary;
};
ShareSummary shareSummary(const std::vector<const ShareRow*>& rows, const sv1::Session& session);

// Sends one share with a 120 s limit and says its outcome on the status
// row (`say`: text, warning); the slot's errors come back in words.
using ShareSay = std::function<void(const std::string&, bool)>;
Result<ShareResult> sendShare(shareSlot& slot, const Context& ctx, const sv1::Share& share, const ShareSay& say);

// Asks whether to replace the session's files: (replace, close).
using AskReplace = std::function<std::pair<bool, bool>(const std::string& name, const std::string& detail)>;
using ShareSend = std::function<Result<ShareResult>(const sv1::Share&)>;

// Shares the rows (after the user said yes to the summary), asks about each
// item the session wants to replace and sends those again with `replace`:
// (note, close).
std::pair<std::string, bool> shareAndReplace(const std::vector<const ShareRow*>& rows, const ShareSend& send,
                                             const AskReplace& ask);
// Removes one item (after its confirmation): the note.
std::string removeShared(const sv1::SharedItem::Key& key, const ShareSend& send);

}  // namespace zolva::develop::attach
