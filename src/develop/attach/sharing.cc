/*
 * Carries files from the laptop into a session and words the results for the user. Rows merge what
 * was found under the home directory with what the session already holds; labels and summaries are
 * built from them. A send goes out as a Share, and its per-item results become text through
 * shareOutcome and shareNotice. Items that would overwrite files sharing did not write are sent a
 * second time, and only after the user agrees.
 */
#include "develop/attach/sharing.h"

#include <fmt/format.h>

#include "develop/workspace/workspace.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using style::SanitizeStripNewlines;

bool sameKey(const sv1::SharedItem::Key& a, const sv1::SharedItem::Key& b) {
  return a.kind() == b.kind() && a.name() == b.name();
}

// Pads to `width` characters (code points, not terminal cells); longer
// texts stay whole.
std::string padded(const std::string& s, size_t width) {
  size_t chars = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter such
  // as é counts once.
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

// The reason field doubles as a qualifier on success: a written or removed item carrying this code
// did change the session, but its record did not follow.
bool recorded(const ShareResult::Item& item) { return item.reason() != "not_recorded"; }

}  // namespace

// For instructions the key's own name is ignored and the fixed path shown.
std::string sharedName(const sv1::SharedItem::Key& key) {
  if (key.kind() == sv1::SharedItem::INSTRUCTIONS) return "~/.claude/CLAUDE.md";
  return SanitizeStripNewlines(key.name());
}

// A code that is not in the table, the empty one included, ends in the general text with the code
// in brackets.
std::string shareReason(std::string_view code) {
  static const std::pair<std::string_view, std::string_view> kTexts[] = {
      {"link", "a path to it in the session goes through a link"},
      {"failed", "writing it in the session failed"},
      {"invalid", "the server refused its files"},
      {"draining", "the attach is moving to another server; try again"},
      {"not_owner", "only the session's owner shares"},
      {"not_shell", "only a shell attach shares"},
      {"too_large", "too large"},
      {"not_shared", "the session does not have it"},
      {"too_many_items", "the session holds as many shared items as it may"},
      {"guest_unavailable", "the session's guest could not be reached"},
      {"not_current_attach", "a newer attach to this session shares now"},
  };
  for (const auto& [c, text] : kTexts) {
    if (c == code) return std::string(text);
  }
  return "the server could not take it now (" + SanitizeStripNewlines(code) + ")";
}

// The second value is true when the text should be shown as a warning, which covers a success that
// was not recorded.
std::pair<std::string, bool> shareOutcome(const ShareResult::Item& item) {
  const std::string name = sharedName(item.key());
  switch (item.status()) {
    case ShareResult::STATUS_WRITTEN:
      if (recorded(item)) return {name + " shared", false};
      return {name + " is in the session, but the session could not record it: x cannot remove it, and sharing it "
                     "again asks to replace it",
              true};
    case ShareResult::STATUS_REMOVED:
      if (recorded(item)) return {name + " removed from the session", false};
      return {name + " removed from the session, but the session still lists it", true};
    case ShareResult::STATUS_NEEDS_REPLACE:
      return {name + " not shared: the session has files there sharing did not write", true};
    case ShareResult::STATUS_BUSY: return {name + " not shared: another share of this session is in progress", true};
    default: return {name + " not shared: " + shareReason(item.reason()), true};
  }
}

// A reason on the whole result wins over its items. Otherwise the outcomes are joined in the
// result's order, with the restart hint put in front once, however many instruction items changed.
std::string shareNotice(const ShareResult& r) {
  if (!r.reason().empty()) return "not shared: " + shareReason(r.reason());
  if (r.items().empty()) return "not shared: the server could not read the share";
  std::vector<std::string> parts;
  bool instructions = false;
  for (const auto& item : r.items()) {
    parts.push_back(shareOutcome(item).first);
    bool changed = item.status() == ShareResult::STATUS_WRITTEN || item.status() == ShareResult::STATUS_REMOVED;
    if (changed && item.key().kind() == sv1::SharedItem::INSTRUCTIONS) instructions = true;
  }
  if (instructions) parts.insert(parts.begin(), "restart Claude Code to load them");
  return gotext::Join(parts, " · ");
}

std::vector<ShareRow> shareRows(const std::string& home, const sv1::Session& session) {
  std::vector<ShareRow> rows = discoverShareable(home);
  // Fixed before the loop appends, so held items are compared only with the rows discovered on the
  // laptop.
  const size_t laptop = rows.size();
  for (const sv1::SharedItem& held : session.shared_items()) {
    bool known = false;
    for (size_t i = 0; i < laptop && !known; ++i) known = sameKey(rows[i].key, held.key());
    if (known) continue;
    // Such a row has no item to send, so shareLabel marks it [!] and shows this reason in place of
    // a size.
    ShareRow r;
    r.key = held.key();
    r.label = sharedName(held.key());
    r.why = "not on this laptop";
    rows.push_back(std::move(r));
  }
  return rows;
}

// Preselects what the session already has and the laptop can send again. The set holds row
// positions, so it fits only this vector in this order.
std::set<size_t> chosenAtLoad(const std::vector<ShareRow>& rows, const sv1::Session& session) {
  std::set<size_t> chosen;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].item && !shareState(session, rows[i]).empty()) chosen.insert(i);
  }
  return chosen;
}

// The columns line up only while the name stays within 20 characters and the place within 18,
// since padded does not cut longer text.
std::string shareLabel(const ShareRow& row, bool chosen, const std::string& state) {
  std::string mark = !row.item ? "[!]" : chosen ? "[\u2713]" : "[ ]";
  std::string name = row.label;
  if (!row.real.empty()) name += " \u2192 " + row.real;
  std::string line = mark + " " + padded(SanitizeStripNewlines(name), 20) + " " +
                     padded(SanitizeStripNewlines(row.where), 18);
  if (!row.item) return line + " " + SanitizeStripNewlines(row.why);
  line += fmt::format(" {:>8}", HumanBytes(row.item->Size));
  if (!state.empty()) line += "  " + state;
  if (!row.refused.empty()) line += fmt::format("  ({} left out)", row.refused.size());
  return line;
}

// Only rows with an item add to the size, and a row with a non-empty share state is named as a
// copy that will be replaced.
ShareSummary shareSummary(const std::vector<const ShareRow*>& rows, const sv1::Session& session) {
  ShareSummary out;
  int64_t total = 0;
  std::vector<std::string> held;
  for (const ShareRow* r : rows) {
    if (!r->real.empty()) out.lines.push_back(r->label + " \u2192 " + r->real + " (the skill is read from there)");
    out.lines.insert(out.lines.end(), r->files.begin(), r->files.end());
    for (const std::string& left : r->refused) out.lines.push_back("left out: " + left);
    if (r->item) total += r->item->Size;
    if (!shareState(session, *r).empty()) held.push_back(r->label);
  }
  out.summary = HumanBytes(total);
  if (!held.empty()) {
    out.summary += " · replaces the session's copy of " + gotext::Join(held, ", ") + ", edits made there included";
  }
  return out;
}

Result<ShareResult> sendShare(shareSlot& slot, const Context& ctx, const sv1::Share& share, const ShareSay& say) {
  auto [limited, cancel] = WithTimeout(ctx, std::chrono::seconds(120));
  Result<ShareResult> got = slot.Do(limited, share);
  cancel();
  if (!got.ok()) {
    // Kept apart from other failures because the outcome is unknown here: the share may or may not
    // have been written before the stream ended.
    if (Is(got.error(), errShareStreamEnded())) {
      return NewError("the attach reconnected before the share's result arrived; the rows show what the session has now");
    }
    return NewError("could not share: " + SanitizeStripNewlines(got.error().Message()));
  }
  // The callback may be empty; the caller gets the full result either way.
  if (say) {
    if (!got->reason().empty()) say("not shared: " + shareReason(got->reason()), true);
    for (const auto& item : got->items()) {
      auto [text, warning] = shareOutcome(item);
      say(text, warning);
    }
  }
  return got;
}

// Example: A is written while B and C need replacing. If the user accepts B and declines C, the
// second share holds only B, and the final notice has B's new outcome beside the first outcomes of
// A and C. The returned flag is true only when the user closed a prompt.
std::pair<std::string, bool> shareAndReplace(const std::vector<const ShareRow*>& rows, const ShareSend& send,
                                             const AskReplace& ask) {
  sv1::Share first;
  for (const ShareRow* r : rows) {
    if (!r->item) continue;
    sv1::SharedFiles* add = first.add_adds();
    *add->mutable_key() = r->key;
    add->set_tar(r->item->Tar);
  }
  Result<ShareResult> result = send(first);
  if (!result.ok()) return {result.error().Message(), false};

  sv1::Share again;
  for (const auto& item : result->items()) {
    if (item.status() != ShareResult::STATUS_NEEDS_REPLACE) continue;
    std::vector<std::string> paths(item.paths().begin(), item.paths().end());
    std::string detail =
        "The session has " + SanitizeStripNewlines(gotext::Join(paths, ", ")) + ", which sharing did not put there.";
    auto [replace, close] = ask(sharedName(item.key()), detail);
    // Closing drops replacements accepted at earlier prompts too, because the second share is sent
    // only after this loop. What the first share wrote stays.
    if (close) return {shareNotice(*result), true};
    if (!replace) continue;
    // The files are taken from the first share by key, so the second one carries the same archive
    // and differs only in the replace flag.
    for (const sv1::SharedFiles& add : first.adds()) {
      if (!sameKey(add.key(), item.key())) continue;
      sv1::SharedFiles* redo = again.add_adds();
      *redo = add;
      redo->set_replace(true);
    }
  }
  // Reached when nothing needed replacing, when each replacement was declined, or when the result
  // came back without items.
  if (again.adds().empty()) return {shareNotice(*result), false};

  Result<ShareResult> second = send(again);
  // The first share's outcomes still hold, so they are reported ahead of the second one's error.
  if (!second.ok()) return {shareNotice(*result) + " · " + second.error().Message(), false};
  // Overwriting in place keeps the first result's order and gives one notice that covers both
  // rounds.
  for (auto& item : *result->mutable_items()) {
    for (const auto& redone : second->items()) {
      if (sameKey(redone.key(), item.key())) item = redone;
    }
  }
  return {shareNotice(*result), false};
}

// Removal uses the same message and result types as sharing, so shareNotice words its outcome too,
// including an item that is gone but still listed.
std::string removeShared(const sv1::SharedItem::Key& key, const ShareSend& send) {
  sv1::Share share;
  *share.add_removes() = key;
  Result<ShareResult> result = send(share);
  if (!result.ok()) return result.error().Message();
  return shareNotice(*result);
}

}  // namespace zolva::develop::attach
