// The help page's key table and the session brief of the Status page.
#include <fmt/format.h>

#include "develop/attach/forward.h"
#include "develop/attach/model.h"
#include "develop/attach/screen.h"
#include "develop/attach/wrap.h"
#include "develop/client/summary.h"
#include "develop/display/display.h"
#include "develop/session/git.h"
#include "develop/session/phrases.h"
#include "base/timefmt.h"
#include "base/sanitize.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

// Builds the text of the help page and of the session brief, and runs the help page's scroll loop.
// helpEntries gives the key table as data, helpLayout turns it into lines for a given width, and
// helpPage shows a window of those lines and moves it by key; helpScreen wraps that page for use
// outside the menu. sessionBrief is separate and only formats the Screen's session, passing
// session text through clean so it cannot add line breaks.
std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }

bool multiOf(const Screen& s) { return multiPTY(s); }

// An unset or zero Escape falls back to '~'.
char escapeOf(const Screen& s) {
  if (s.a && s.a->options().Escape) return s.a->options().Escape;
  return '~';
}

}  // namespace

// The first config present decides, even if its repository is empty: a session with a source never
// falls through to its workspace.
std::string sessionRepo(const sv1::Session& s) {
  if (s.has_source()) return s.source().repository();
  if (s.has_workspace()) return s.workspace().repository();
  if (s.has_inline_config()) return s.inline_config().repository();
  return "";
}

// An entry with empty keys is a heading, which helpLayout sets apart. multi adds the rows about
// several terminals and the status row. With esc '~' the escape rows read "~.", "~?" and "~~".
std::vector<HelpEntry> helpEntries(char esc, bool multi) {
  std::string e(1, esc);
  std::vector<HelpEntry> out;
  auto add = [&](std::string k, std::string t) { out.push_back({std::move(k), std::move(t)}); };
  add("", "Menu: Ctrl+] opens it, from anywhere");
  if (multi) {
    add("1-9", "switch to that terminal (PTY)");
    add("c", "start a new terminal and switch to it");
    add("x", "close the terminal shown (PTY 1 is the session's shell)");
    add("r", "rename the terminal shown");
    add("R", "restart the terminal shown, once its command exited");
  }
  add("d or Enter", "detach as the first row says; the rows under it keep the session running a while, up to 24h");
  add("n", "rename the session");
  add("l", "Logs: every message zolva showed, newest last");
  add("h or ?", "this help");
  add("↑/↓ Enter", "pick Credentials, Status and the rest of the list");
  add("Esc, Ctrl+]", "back to the session");
  add("", "In the session");
  add("Ctrl+]", "the menu; twice sends one Ctrl+] to the session");
  add(e + ".", "the menu too, typed at a prompt or after Enter");
  add(e + "?", "this help, at a prompt");
  add(e + e, "sends one " + e);
  if (multi) {
    add("", "Status row, at the bottom");
    add("1 shell", "a terminal; the one shown is bold");
    add("●", "new output in a terminal not shown");
    add("🔔", "a bell or a notification there");
    add("✕n", "its command exited with status n");
    add("· N new", "messages you may have missed; l shows them");
  }
  add("", "Leaving and coming back");
  add("detach", "the session parks once idle, or keeps running if a Detach row says so");
  add("reattach", "zolva develop <id>, as the detach line says; it opens the terminal you left");
  add("", "Credentials");
  add("y", "a request for this laptop's credentials: yes, and remember for this repository");
  add("p", "a push request: yes, for this session");
  add("n or Enter", "no");
  add("Credentials", "the menu row: what the session may use, allow more, revoke");
  add("", "Sharing");
  add("Share from laptop", "the menu row: your skills and ~/.claude/CLAUDE.md into the session, or out again");
  add("", "Clipboard");
  add("copy", "a copy in the session (OSC 52) reaches this laptop's clipboard; --clipboard=false stops it");
  add("", "Agents");
  add("guide", "For any agent here, ~/ZUZEREVUZA-FOR-AGENTS.md is your guide.");
  return out;
}

// Lays entries out in two columns measured in terminal cells, not bytes, since keys and text hold
// arrows and emoji.
std::vector<std::string> helpLayout(const std::vector<HelpEntry>& entries, int width) {
  // The key column is a third of the width, at most 15 cells: 80 columns give 15, 30 give 10.
  int k = std::clamp(width / 3, 1, 15);
  std::vector<std::string> lines;
  for (const HelpEntry& e : entries) {
    if (e.keys.empty()) {
      if (!lines.empty()) lines.push_back("");
      for (auto& l : wrapCells(e.text, width, "")) lines.push_back(l);
      continue;
    }
    std::string keys = e.keys;
    // Two cells of indent and one of gap leave k - 3 for the keys. At k = 15 that is 12, so
    // "Credentials" (11) fits and "Share from laptop" (17) is cut.
    if (display::cellWidth(keys) > k - 3) keys = display::cutCells(keys, std::max(k - 3, 0));
    std::string cell = "  " + keys;
    int pad = std::max(k - display::cellWidth(cell), 1);
    cell.append(size_t(pad), ' ');
    // Measured again because the gap is at least one cell. At width 6, k is 2 and the keys are cut
    // to nothing, yet the cell is 3 wide, leaving 3 for the text.
    int cw = display::cellWidth(cell);
    std::vector<std::string> wrapped = wrapCells(e.text, std::max(width - cw, 1), "");
    // Guarantees wrapped[0] exists for an entry whose text wraps to nothing.
    if (wrapped.empty()) wrapped.push_back("");
    lines.push_back(cell + wrapped[0]);
    for (size_t i = 1; i < wrapped.size(); ++i) lines.push_back(std::string(size_t(cw), ' ') + wrapped[i]);
  }
  return lines;
}

// The table is laid out again on each turn, so a resize rewraps the text, and the clamp pulls the
// offset back if the table got shorter.
Acted helpPage(Screen& s, const Context& ctx, StdinPump& pump) {
  int offset = 0;
  for (;;) {
    auto [rows, cols] = s.pageSize();
    // Five rows are kept for the rest of the page: 24 rows show 19 lines, and a tiny window still
    // shows one.
    int shown = std::max(rows - 5, 1);
    std::vector<std::string> table = helpLayout(helpEntries(escapeOf(s), multiOf(s)), std::max(cols - 2, 1));
    offset = std::clamp(offset, 0, std::max(int(table.size()) - shown, 0));
    Page p;
    p.title = "Help";
    for (int i = offset; i < int(table.size()) && i < offset + shown; ++i) p.body.push_back("  " + table[size_t(i)]);
    p.footer = "↑/↓ PgUp/PgDn g/G scroll · Esc back";
    s.draw(p);
    PageKeys n = s.pageKeys(ctx, pump);
    if (n.close) return {false, true, ""};
    if (n.redraw) continue;
    for (const KeyEvent& k : n.keys) {
      bool ch = k.k == KeyKind::Char;
      if (k.k == KeyKind::Up || (ch && k.r == 'k')) --offset;
      if (k.k == KeyKind::Down || (ch && k.r == 'j')) ++offset;
      if (k.k == KeyKind::PageUp) offset -= shown;
      if (k.k == KeyKind::PageDown) offset += shown;
      if (ch && k.r == 'g') offset = 0;
      // Deliberately past the end; the clamp below brings it to the last full window. With 50
      // lines and 19 shown, the offset becomes 31.
      if (ch && k.r == 'G') offset = int(table.size());
      if ((ch && k.r == 'q') || k.k == KeyKind::Enter || k.k == KeyKind::Esc || k.k == KeyKind::Interrupt) return {};
      // Clamped after each key, so extra presses at either end do not pile up and have to be
      // undone.
      offset = std::clamp(offset, 0, std::max(int(table.size()) - shown, 0));
    }
  }
}

void helpScreen(Screen& s, const Context& ctx, StdinPump& pump) {
  // enter and leave bracket the page and must stay paired; the page's result is dropped because
  // leave follows however it ended.
  s.seedFromScanner(pump);
  s.enter();
  (void)helpPage(s, ctx, pump);
  s.leave(pump);
}

// Works without a known session by formatting an empty one. Lines end in \r\n because a terminal
// in raw mode does not return to the first column on \n alone.
std::string sessionBrief(const Screen& s) {
  static const sv1::Session none;
  const sv1::Session& sess = s.session ? *s.session : none;
  Time now = s.clock();
  zolva::Time at = TimeFromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
  std::string b = fmt::format("\r\n{} [{}]\r\n", clean(develop::Label(sess)), clean(develop::StateLine(sess, at)));
  if (std::string repo = sessionRepo(sess); !repo.empty()) {
    // A repository wins over a directory label; the label is shown only when no repository is
    // known.
    b += fmt::format("  {}@{}\r\n", clean(repo), clean(develop::Short(sess.head())));
  } else if (sess.has_workspace() && !sess.workspace().label().empty()) {
    b += fmt::format("  dir: {}\r\n", clean(sess.workspace().label()));
  }
  if (!sess.branch().empty()) b += fmt::format("  branch: {}\r\n", clean(sess.branch()));
  if (sess.endpoints_size() > 0) {
    std::string joined;
    for (const auto& e : sess.endpoints()) joined += (joined.empty() ? "" : ", ") + e;
    b += fmt::format("  endpoints: {}\r\n", clean(joined));
  }
  b += fmt::format("  laptop credentials: {}\r\n", Serving(sess, now));
  if (std::string shared = develop::SharedLine(sess); !shared.empty()) b += fmt::format("  shared: {}\r\n", clean(shared));
  if (s.a && s.a->modelState().needsRestart()) {
    b += "  claude: this session's host cannot take model credentials; Restart the host (on this menu) moves it to a "
         "current one\r\n";
  }
  if (s.a) {
    if (std::string clip = s.a->clipboardNote(); !clip.empty()) b += fmt::format("  {}\r\n", clip);
  }
  return b;
}

}  // namespace zolva::develop::attach
