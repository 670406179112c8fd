// The PTY lines and keys of the session menu on a multi-PTY attach.
#include <fmt/format.h>

#include "develop/attach/ptys.h"
#include "develop/attach/screen.h"
#include "develop/display/display.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using Ctl = sv1::AttachRequest::PtyControl;

// PTY ids start at 1 here, so a missing display or a current value below 1 counts as PTY 1, the
// session's shell.
uint32_t currentPTY(const Screen& s) { return s.disp ? uint32_t(std::max(s.disp->Current(), 1)) : 1; }

Acted note(std::string text) { return {false, false, std::move(text)}; }

// Success closes the menu with no note; failure keeps it open with the reason. Callers can
// therefore tell the two apart by whether the note is empty. s.ptys must be set, which ptyKey
// checks before it hands out an action.
Acted ptyControl(Screen& s, int op, uint32_t id, const std::string& name) {
  Status st = s.ptys->control(op, id, name);
  if (st.ok()) return {false, true, ""};
  return note("could not " + ptyVerb(op) + " the PTY: " + style::SanitizeStripNewlines(st.error().Message()));
}

}  // namespace

bool multiPTY(const Screen& s) { return s.ptys && s.ptys->isMulti(); }

std::vector<std::string> ptyLines(Screen& s) {
  std::vector<std::string> lines;
  if (!multiPTY(s)) return lines;
  lines = {"", "PTYs"};
  uint32_t cur = currentPTY(s);
  for (const PtyInfo& p : s.ptys->snapshot()) {
    std::string name = s.ptys->lookup(p.id).name;
    // Padding is measured in terminal cells, not bytes, so wide characters don't shift the state
    // column. A name 5 cells wide gets 11 spaces; one wider than 16 gives a negative pad, which is
    // raised to 0 below.
    int pad = 16 - display::cellWidth(name);
    std::string state;
    // The order sets the priority: an exit hides everything else, and a bell hides plain output.
    // The current PTY shows neither bell nor output, since the user is already looking at it.
    if (p.exited) {
      state = fmt::format("exited {}", p.code);
    } else if (p.bell && p.id != cur) {
      state = "🔔 bell";
    } else if (!p.activity || p.id == cur) {
      state = "running";
    } else {
      state = "● output";
    }
    lines.push_back(fmt::format("{} {} {}{} {}", p.id == cur ? "▸" : " ", p.id, name,
                                std::string(size_t(std::max(pad, 0)), ' '), state));
  }
  return lines;
}

// Looks up the action for a key without running it; an empty result leaves the key to the menu's
// list. The flag beside each action tells menuScreen whether keys typed after it may go on to the
// session, and is false for x and r, which can open a page of their own. The actions copy cur, so
// they stay with the PTY that was current when the key was read.
PtyKey ptyKey(Screen& s, KeyKind k, char r) {
  if (k != KeyKind::Char || !multiPTY(s)) return {};
  uint32_t cur = currentPTY(s);
  if (r >= '1' && r <= '9') {
    uint32_t n = uint32_t(r - '0');
    return {[&s, n, cur](const Context&, StdinPump&) {
              // The lookup comes first, so a digit with no PTY gives a note. Choosing the current
              // PTY just closes the menu without sending a request.
              if (!s.ptys->lookup(n).ok) return note(fmt::format("no PTY {}", n));
              if (n == cur) return Acted{false, true, ""};
              return ptyControl(s, Ctl::SELECT, n, "");
            },
            true};
  }
  switch (r) {
    case 'c':
      return {[&s](const Context&, StdinPump&) {
                // Counts all PTYs in the snapshot, exited ones included, so one that has ended
                // still takes up a place until it is closed.
                if (s.ptys->snapshot().size() >= size_t(kMaxPTYs)) {
                  return note(fmt::format("a session runs at most {} PTYs", kMaxPTYs));
                }
                return ptyControl(s, Ctl::CREATE, 0, "");
              },
              true};
    case 'x':
      return {[&s, cur](const Context& ctx, StdinPump& pump) {
                if (cur == 1) return note("PTY 1 is the session's shell: exit it to end the session");
                PtySet::Found f = s.ptys->lookup(cur);
                if (!f.ok) return note(fmt::format("no PTY {}", cur));
                // An exited PTY has nothing left to lose and is closed without a question.
                if (!f.info.exited) {
                  Confirmed c = confirm(s, ctx, pump, fmt::format("Close PTY {} ({})?", cur, f.name),
                                        "It is still running: closing it ends what runs there.");
                  if (c.close) return Acted{false, true, ""};
                  if (!c.yes) return note("");
                }
                // Moves to PTY 1 before closing, so the view isn't left on a PTY that is gone. If
                // the switch fails, its note is returned and nothing is closed.
                Acted sel = ptyControl(s, Ctl::SELECT, 1, "");
                if (!sel.note.empty()) return sel;
                return ptyControl(s, Ctl::CLOSE, cur, "");
              },
              false};
    case 'r':
      return {[&s, cur](const Context& ctx, StdinPump& pump) {
                PtySet::Found f = s.ptys->lookup(cur);
                Page p;
                p.title = fmt::format("Rename PTY {}", cur);
                p.body = {"Now: " + f.name, "A name for it on the status row and in this menu.", ""};
                p.footer = "Enter rename · Esc back";
                std::string chosen;
                Input in = inputPage(
                    s, ctx, pump,
                    [&chosen](const std::string& text) -> Submitted {
                      chosen = style::SanitizeStripNewlines(gotext::TrimSpace(text));
                      // Tested after trimming and sanitizing, so a name that is reduced to nothing
                      // is refused too.
                      if (chosen.empty()) return {"type a name", false};
                      return {"", true};
                    },
                    p);
                if (in.closed) return Acted{false, true, ""};
                if (!in.submitted) return note("");
                return ptyControl(s, Ctl::RENAME, cur, chosen);
              },
              false};
    case 'R':
      return {[&s, cur](const Context&, StdinPump&) {
                if (cur == 1) return note("PTY 1 is the session's shell: it cannot be restarted");
                PtySet::Found f = s.ptys->lookup(cur);
                if (!f.ok) return note(fmt::format("no PTY {}", cur));
                // A restart is offered only for a PTY that has exited; it never ends a running
                // program.
                if (!f.info.exited) return note(fmt::format("PTY {} is running: close it first", cur));
                return ptyControl(s, Ctl::RESTART, cur, "");
              },
              true};
    default:
      return {};
  }
}

}  // namespace zolva::develop::attach
