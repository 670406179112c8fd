// The session menu's screen: one object per attach that takes the terminal
// over for a page (through the session display's row, or on its own
// alternate screen), lays a page out into rows, reads keys while a page is
// up (with a quiet window against type-ahead), and the building blocks every page is
// built from: the selectable list, the yes/no page and the text-input page.
//
// Adding a page: compose a Page, call draw, then next, and react to its
// flags (done/pasted/menu close, prompt shows the queued prompts, redraw
// draws again), keys go to the list's handle. Adding a row to the session
// menu: see AddRow and screen_rows.cc.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "develop/attach/attach.h"
#include "develop/attach/menukey.h"
#include "develop/attach/pump.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::display {
class Display;
}  // namespace zolva::display

namespace zolva::develop::attach {

class PromptQueue;
class PtySet;

// One row of a list: a key letter (0: none), a label and a hint.
struct Item {
  char key = 0;
  std::string label, hint;
};

struct List {
  std::vector<Item> items;
  int sel = 0;

  struct Handled {
    int chosen = -1;  // the index of a chosen row
    bool close = false;
  };
  // Applies one key: letters choose their row, j/k and the arrows move
  // (wrapping), Enter chooses the selected row, Esc and Ctrl+C/D close.
  Handled handle(KeyKind k, char r);
};

// A page as draw lays it out, top to bottom. Every part is cleaned of
// control characters before it reaches the terminal; colours are the
// frame's own.
struct Page {
  std::string title;
  std::vector<std::string> body;
  const List* list = nullptr;  // none: no list
  std::string input;           // empty: no input line
  std::string note;
  std::string footer;
  std::vector<std::string> extra;  // preformatted rows below the list
};

// What next reports.
struct Next {
  std::vector<KeyEvent> keys;
  std::string scanned;
  bool pasted = false;     // a paste: the page closes, the bytes are dropped
  std::string text;        // the printable text of the paste, for a page that takes text
  bool menu = false;       // the menu key was among the keys
  bool menuFirst = false;  // ... as the first key of the read
  bool typed = false;      // the read gave at least one key
  bool prompt = false;     // a credential prompt waits, or the one shown went away
  bool redraw = false;     // the terminal size or the PTY set changed
  bool done = false;       // the context ended or standard input closed
};

// A page's next keys: `close` when the page closes the menu (the session
// ended, input closed, a paste, the menu key, or a prompt page that closed
// it), `redraw` after a prompt page was answered; `text` what was pasted
// into a page that takes text, which it keeps instead of closing.
struct PageKeys {
  bool close = false;
  bool redraw = false;
  std::vector<KeyEvent> keys;
  std::string text;
};

// What a menu row did: detach (the user chose to leave the session), close
// (back to the session at once) and a note for the menu's note line.
struct Acted {
  bool detach = false;
  bool close = false;
  std::string note;
};
using MenuAction = std::function<Acted(const Context&, StdinPump&)>;
// Appends a row and its action to the session menu.
using AddRow = std::function<void(char key, std::string label, std::string hint, MenuAction act)>;

// The text functions of the frame; widths in terminal cells.
std::string fit(std::string_view text, int width);
std::string bar(std::string_view left, std::string_view right, int width);
std::string listText(char key, std::string_view label, int width, bool anyKey);
std::vector<std::string> wrapHint(std::string_view hint, int width);
std::vector<std::string> wrapWords(std::string_view text, int width, std::string_view prefix);

class Screen {
 public:
  struct Config {
    GRPCAttacher* a = nullptr;  // absent in frame-only uses
    std::string name;
    Writer* out = nullptr;
    display::Display* disp = nullptr;
    Winsize* size = nullptr;
    std::optional<sv1::Session> session;
    Duration delay{};
    std::function<Time()> now;
    PromptQueue* prompts = nullptr;
    // The opening banner's rows for a width and height; absent: none.
    std::function<std::vector<std::string>(int cols, int rows)> banner;
    // Colours one banner row over a width of cells.
    std::function<std::string(std::string_view row, int width)> colorBanner;
  };
  explicit Screen(Config c);

  void enter();
  void leave(StdinPump& pump);
  // Hands a half-read key sequence of the escape scanner to the key reader.
  void seedFromScanner(StdinPump& pump);
  Next next(const Context& ctx, StdinPump& pump);
  // `next` as a page reads it, with the prompt pages shown in between;
  // `takesText`: a paste is text for the page.
  PageKeys pageKeys(const Context& ctx, StdinPump& pump, bool takesText = false);
  void ignore();
  Time clock() const;
  std::string refresh(const Context& ctx);
  void draw(const Page& p);
  // The rows and columns a page has: the display's menu area above the
  // status row, else the terminal; 24 by 80 when neither is known.
  std::pair<int, int> pageSize() const;
  std::vector<std::string> frame(int rows, int cols, const Page& p) const;

  // Shows every queued credential prompt; true when a paste ended it (the
  // page that asked closes too).
  bool showPrompts(const Context& ctx, StdinPump& pump);
  // Answers every queued prompt "no".
  void declineQueued();

  // The session's label for the top bar and pages (cleaned).
  std::string label() const;

  GRPCAttacher* a = nullptr;
  std::string name;
  Writer* out = nullptr;
  display::Display* disp = nullptr;
  Winsize* size = nullptr;
  PromptQueue* prompts = nullptr;
  PtySet* ptys = nullptr;  // the run's PTYs, or none
  bool open = false, row = false, alt = false, hidden = false, paste = false;
  std::optional<sv1::Session> session;
  std::optional<HoldDecision> decision;
  KeyReader keys;
  Time quiet{};
  Duration delay{};
  std::function<Time()> now;
  bool pasted = false;
  // While a credential prompt is drawn: ends when it is resolved.
  std::optional<Context> showing;
  // What the credential pages looked up during this visit; dropped at leave.
  std::any looked;
  // Fired when the PTY set changed (polled by next).
  std::function<bool()> ptysChanged;
  std::function<std::vector<std::string>(int, int)> banner;
  std::function<std::string(std::string_view, int)> colorBanner;

 private:
  std::string pendingUndo_, pendingRedo_;
  // What came with the menu request, read before standard input.
  std::string typed_;
  // The last read a page took was a paste's: when the page closes, the
  // pump drops the rest of that paste.
  bool pasteLive_ = false;
};

// The yes/no page: "Yes" (y) and "No" (n, selected). Returns (yes, close).
struct Confirmed {
  bool yes = false;
  bool close = false;
};
Confirmed confirm(Screen& s, const Context& ctx, StdinPump& pump, const std::string& title,
                  const std::string& detail);

// The one-line text input; submit gets the typed text and returns a note
// and whether it accepts the text. Esc and Ctrl+C/D leave with nothing
// submitted; the menu key and the end of input close the menu. Text pasted
// into it is typed, printable ASCII only and up to the same 128 bytes,
// however many reads the paste spans; nothing of it submits.
struct Submitted {
  std::string note;
  bool accepted = false;
};
using Submit = std::function<Submitted(const std::string& text)>;
struct Input {
  std::string note;  // the note of the accepted answer
  bool submitted = false;
  bool closed = false;
};
inline constexpr size_t kInputMax = 128;
Input inputPage(Screen& s, const Context& ctx, StdinPump& pump, const Submit& submit, Page parts);

// The session menu; true when the user chose to detach (the choice is in
// s.decision).
bool menuScreen(Screen& s, const Context& ctx, StdinPump& pump);
// The session menu's rows; one action per row, in row order.
std::vector<MenuAction> menuItems(Screen& s, List& list);
// The page when the shell exited: how to leave the session (none: its own
// idle policy).
std::optional<HoldDecision> detachScreen(Screen& s, const Context& ctx, StdinPump& pump);

// The help page: every key of the menu and the session. helpPage runs on
// an open menu (close: back to the session); helpScreen opens the screen
// for it alone.
struct HelpEntry {
  std::string keys;  // empty: a section heading
  std::string text;
};
std::vector<HelpEntry> helpEntries(char esc, bool multi);
std::vector<std::string> helpLayout(const std::vector<HelpEntry>& entries, int width);
Acted helpPage(Screen& s, const Context& ctx, StdinPump& pump);
void helpScreen(Screen& s, const Context& ctx, StdinPump& pump);
// The repository the session's environment names, or "".
std::string sessionRepo(const sv1::Session& s);
// The Status page's text, CR LF line ends.
std::string sessionBrief(const Screen& s);

// The PTY lines under the menu's body and the PTY keys of a multi-PTY
// attach: an action (none: the key goes to the list) and whether the bytes
// after the key are passed to the session when the action closes the menu.
std::vector<std::string> ptyLines(Screen& s);
struct PtyKey {
  MenuAction act;
  bool passOn = false;
};
PtyKey ptyKey(Screen& s, KeyKind k, char r);
bool multiPTY(const Screen& s);

// Rows added by other pages of the menu, in their place between "Rename…"
// and "Status" (screen_rows.cc).
void credentialsRow(Screen& s, const AddRow& add);
void shareRow(Screen& s, const AddRow& add);

}  // namespace zolva::develop::attach
