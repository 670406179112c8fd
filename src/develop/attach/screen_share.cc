// The share page: the laptop's skills and Claude Code instructions beside
// what the session holds, chosen with space, shared after a scrollable
// summary, and removed again with x.
#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "develop/attach/screen_creds.h"
#include "develop/attach/sharing.h"
#include "develop/display/display.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using style::SanitizeStripNewlines;

// The chosen set holds indexes into rows, so the two must be replaced together, as load does.
struct Loaded {
  std::vector<ShareRow> rows;
  std::set<size_t> chosen;
};

// The attach's own home directory goes first, then HOME; with neither the result is empty.
std::string homeOf(Screen& s) {
  if (s.a && !s.a->home.empty()) return s.a->home;
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

Loaded load(Screen& s) {
  sv1::Session session = s.session ? *s.session : sv1::Session();
  Loaded l;
  l.rows = shareRows(homeOf(s), session);
  l.chosen = chosenAtLoad(l.rows, session);
  return l;
}

// Builds the function that sends one share. It holds references to the Screen and the context, so
// it must not outlive the call it is made for. The sending page is drawn on every send, since a
// replace question may have been on screen in between.
ShareSend sender(Screen& s, const Context& ctx) {
  return [&s, &ctx](const sv1::Share& share) -> Result<ShareResult> {
    Page sending;
    sending.title = "Sharing\u2026";
    sending.body = {"Sending to " + s.label() + "\u2026"};
    s.draw(sending);
    if (!s.a) return NewError("could not share: no attach");
    display::Display* disp = s.disp;
    // Progress messages go to the display's log when there is one and are dropped otherwise.
    return sendShare(s.a->shares(), ctx, share, [disp](const std::string& text, bool warning) {
      if (disp) disp->Say(display::MsgKind::Info, text, warning);
    });
  };
}

int visibleRows(Screen& s) {
  int rows = 0;
  if (s.row && s.disp) {
    rows = s.disp->MenuRows().first;
  } else if (s.size) {
    rows = s.size->get().rows;
  }
  // Six rows are kept for the title, summary and footer, so 24 rows show 18 lines. An unknown size
  // counts as 0 rows and still shows one line.
  return rows - 6 > 0 ? rows - 6 : 1;
}

// (yes, close).
std::pair<bool, bool> scrollConfirm(Screen& s, const Context& ctx, StdinPump& pump, const std::string& title,
                                    const std::vector<std::string>& lines, const std::string& summary) {
  s.ignore();
  int offset = 0;
  for (;;) {
    const int visible = visibleRows(s);
    // Keys move the offset freely and it is corrected here on each pass, which also covers a
    // resized terminal. With 30 lines and 18 visible the limit is 12, so a page down from 0 goes
    // to 18 and comes back to 12.
    offset = std::clamp(offset, 0, std::max(0, int(lines.size()) - visible));
    Page p;
    p.title = SanitizeStripNewlines(title);
    for (int i = offset; i < int(lines.size()) && i < offset + visible; ++i) {
      p.extra.push_back("  " + SanitizeStripNewlines(lines[size_t(i)]));
    }
    // Lines still hidden under the visible part: 30 lines at offset 0 with 18 visible leave 12,
    // and at offset 12 the hint disappears.
    int below = int(lines.size()) - (offset + visible);
    if (below > 0) p.extra.push_back(fmt::format("  \u2026  ({} more, \u2193 to scroll)", below));
    p.extra.push_back("");
    p.extra.push_back(" " + SanitizeStripNewlines(summary));
    p.footer = "y share \u00b7 n or Esc cancel \u00b7 \u2191/\u2193 scroll";
    s.draw(p);
    PageKeys n = s.pageKeys(ctx, pump);
    if (n.close) return {false, true};
    if (n.redraw) continue;
    for (const KeyEvent& k : n.keys) {
      switch (k.k) {
        case KeyKind::Up: --offset; break;
        case KeyKind::Down: ++offset; break;
        case KeyKind::PageUp: offset -= visible; break;
        case KeyKind::PageDown: offset += visible; break;
        // Enter cancels here, so a stray press can't share anything; it takes y.
        case KeyKind::Enter:
        case KeyKind::Esc:
        case KeyKind::Interrupt: return {false, false};
        case KeyKind::Char:
          if (k.r == 'k') --offset;
          if (k.r == 'j') ++offset;
          if (k.r == 'y' || k.r == 'Y') return {true, false};
          if (k.r == 'n' || k.r == 'N') return {false, false};
          break;
        default: break;
      }
    }
  }
}

std::pair<bool, bool> askReplace(Screen& s, const Context& ctx, StdinPump& pump, const std::string& name,
                                 const std::string& detail) {
  List list;
  list.items = {{'r', "Replace them", ""}, {'s', "Skip " + name, ""}};
  // Skip is preselected, so pressing Enter straight away leaves the session's files as they are.
  list.sel = 1;
  Page p;
  p.title = "Replace files in the session?";
  p.body = {detail, ""};
  p.footer = "r replace \u00b7 s or Esc skip";
  auto [i, close] = pick(s, ctx, pump, list, p);
  // Only index 0 replaces; Esc gives -1 and so counts as a skip.
  return {i == 0, close};
}

// Shows the summary, asks once, then sends the rows and asks again where files would be replaced.
// The pointers refer to the caller's loaded rows, so those must not be reloaded until this
// returns.
PageResult shareChosen(Screen& s, const Context& ctx, StdinPump& pump, const std::vector<const ShareRow*>& rows) {
  sv1::Session session = s.session ? *s.session : sv1::Session();
  ShareSummary sum = shareSummary(rows, session);
  auto [yes, close] = scrollConfirm(s, ctx, pump, "Share into " + s.label() + "?", sum.lines, sum.summary);
  if (close) return {"", true};
  if (!yes) return {"", false};
  bool closed = false;
  auto [note, shut] = shareAndReplace(rows, sender(s, ctx), [&](const std::string& name, const std::string& detail) {
    auto answer = askReplace(s, ctx, pump, name, detail);
    // Remembers a close from any of the replace questions, so it reaches the caller whatever
    // shareAndReplace itself reports.
    closed = closed || answer.second;
    return answer;
  });
  return {note, shut || closed};
}

PageResult unshare(Screen& s, const Context& ctx, StdinPump& pump, const ShareRow& row) {
  sv1::Session session = s.session ? *s.session : sv1::Session();
  // An empty state means the session doesn't hold this row, so the user gets a message and no
  // question.
  if (shareState(session, row).empty()) return {SanitizeStripNewlines(row.label) + " is not in the session.", false};
  Confirmed c = confirm(s, ctx, pump, "Remove " + sharedName(row.key) + " from the session?",
                        "Its files are deleted from the session, edits made there included; nothing on this laptop "
                        "changes.");
  if (c.close) return {"", true};
  if (!c.yes) return {"", false};
  return {removeShared(row.key, sender(s, ctx)), false};
}

}  // namespace

// Returns true when the whole menu should close and false to go back to it. Sharing and removing
// both end in a refresh and a fresh load, so the rows show what the session holds afterwards.
bool shareScreen(Screen& s, const Context& ctx, StdinPump& pump) {
  std::string note = s.refresh(ctx);
  Loaded l = load(s);
  List list;
  for (;;) {
    sv1::Session session = s.session ? *s.session : sv1::Session();
    list.items.clear();
    for (size_t i = 0; i < l.rows.size(); ++i) {
      list.items.push_back({0, shareLabel(l.rows[i], l.chosen.count(i) > 0, shareState(session, l.rows[i])), ""});
    }
    // An empty list has no selection, marked by -1. Otherwise the old position is kept, moved up
    // if a reload left fewer rows.
    list.sel = l.rows.empty() ? -1 : std::clamp(list.sel, 0, int(l.rows.size()) - 1);
    Page p;
    p.title = "Share from laptop \u2014 " + s.label();
    if (l.rows.empty()) {
      p.body = {"No skills in this laptop's global skills directories, and no ~/.claude/CLAUDE.md.", ""};
    } else {
      p.body = {"Skills land in ~/.agents/skills, linked from ~/.claude/skills; instructions at their paths under "
                "~/.claude.",
                ""};
    }
    p.list = &list;
    p.note = note;
    p.footer = "space select \u00b7 Enter share \u00b7 x remove from session \u00b7 Esc back";
    s.draw(p);
    PageKeys n = s.pageKeys(ctx, pump);
    if (n.close) return true;
    if (n.redraw) continue;
    bool reload = false;
    for (const KeyEvent& k : n.keys) {
      const bool onRow = list.sel >= 0 && size_t(list.sel) < l.rows.size();
      if (k.k == KeyKind::Char && k.r == ' ') {
        // A row without an item can't be selected for sharing, though x still works on it.
        if (onRow && l.rows[size_t(list.sel)].item) {
          size_t i = size_t(list.sel);
          // Toggles the row: erase returns 0 when it wasn't chosen, and it is then added.
          if (!l.chosen.erase(i)) l.chosen.insert(i);
        }
        continue;
      }
      if (k.k == KeyKind::Char && (k.r == 'x' || k.r == 'X')) {
        if (!onRow) continue;
        PageResult r = unshare(s, ctx, pump, l.rows[size_t(list.sel)]);
        if (r.close) return true;
        note = r.message;
        reload = true;
        break;
      }
      if (k.k == KeyKind::Enter) {
        if (l.chosen.empty()) {
          note = "Select what to share with space first.";
          // Goes on with the remaining keys, so a space typed right after still selects a row; the
          // note shows on the next draw.
          continue;
        }
        std::vector<const ShareRow*> rows;
        // The set is ordered, so rows are shared in the order they are listed, not the order they
        // were picked.
        for (size_t i : l.chosen) rows.push_back(&l.rows[i]);
        PageResult r = shareChosen(s, ctx, pump, rows);
        if (r.close) return true;
        note = r.message;
        reload = true;
        break;
      }
      List::Handled h = list.handle(k.k, k.r);
      if (h.close) return false;
    }
    if (reload) {
      std::string failed = s.refresh(ctx);
      // A failed refresh replaces the action's own message, because the states shown below may
      // then be out of date.
      if (!failed.empty()) note = failed;
      // Done after the key loop, once nothing points into the old rows. The selection starts over
      // from chosenAtLoad, so ticks made by hand are not carried across.
      l = load(s);
    }
  }
}

}  // namespace zolva::develop::attach
