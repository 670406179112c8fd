// The escape scanner: picks the escape character's sequences (at the start
// of a line) and the menu key Ctrl+] (in any of the terminal's encodings)
// out of typed input, passing every other byte through unchanged and in
// order, and holding back only what may still become one of them. Both are
// keys a person types: in a paste (bracketed, or a read the pump counts as
// a paste's, StdinRead::paste) neither counts. Elsewhere the menu key counts
// wherever it stands in its read, after whatever keys, reports and replies
// came before it, as long as at most one more key follows it (that key is
// the menu's); the escape character counts as the first key of its read,
// after replies and reports only. A read with more keys after either is
// text pasted, and passes on whole.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "develop/attach/attacher.h"

namespace zolva::develop::attach {

// A Ctrl-only modifier field of a CSI key report (5, 69, 133, 197).
bool ctrlOnly(std::string_view field);
// The kitty or modifyOtherKeys form of the menu key (press only).
bool isMenuKeyCSI(std::string_view params, char final);
// The parameter bytes can still grow into a menu-key press / a kitty release of it.
bool menuKeyCSIPrefix(std::string_view params);
bool menuKeyReleasePrefix(std::string_view params);
// The three lines of the escape help.
std::vector<std::string> helpLines(char esc, bool menu);

class EscapeScanner {
 public:
  EscapeScanner(char esc, Writer* help, bool menu, std::shared_ptr<std::atomic<bool>> prompt = nullptr)
      : esc_(esc), help_(help), menu_(menu), prompt_(std::move(prompt)) {}

  struct Fed {
    std::string out;
    bool menu = false;
  };
  // `paste`: the read is a paste's (StdinRead::paste): neither the menu key
  // nor the escape character counts in it.
  Fed feed(std::string_view chunk, bool paste = false);

  // What standard input's end leaves to send: a held CSI prefix as ESC "["
  // and its bytes, then a pending escape character.
  std::string drainAtEOF();

  void setOnHelp(std::function<void()> f) { onHelp_ = std::move(f); }
  bool viaMenuKey() const { return viaMenuKey_; }
  bool lineStart() const { return lineStart_; }
  // Inside a bracketed paste; endPaste: it is over (its end marker lost).
  bool inPaste() const { return inPaste_; }
  void endPaste() { inPaste_ = false; }

  // What a menu page takes over when it opens: the paste state and a
  // half-read sequence (ESC "[" and its bytes, or a lone ESC).
  struct Carry {
    bool inPaste = false;
    std::string partial;
  };
  Carry carry() const;
  // What came after the menu request in its read (at most one key, and any
  // replies and reports): the menu's first read (taken once).
  std::string takeTyped();
  // After a menu page: a fresh line, nothing held, no paste going on (the
  // rest of a paste that reached the page is the page's, StdinPump::dropPaste),
  // and the kitty releases of the keys the page took dropped until the next
  // key passes: the terminal reports them once the session's flags are back.
  void afterMenu();
  // Whether the menu key (and the escape character's ".") opens the menu.
  void setMenu(bool menu) { menu_ = menu; }

 private:
  void printHelp();
  // What a menu-key press ending at chunk[i] comes to: passed on (text
  // follows it in its read), a double press sent as one Ctrl+], or the menu.
  enum class Press { Passed, Doubled, Menu };
  Press menuKeyPressed(std::string_view chunk, size_t& i, std::string& out);
  // The keys in chunk[j..] (counted up to two), and whether the first of
  // them is the menu key again. Replies, reports, releases and control
  // strings are no keys; a bracketed paste's start ends the count, since
  // what follows it is the paste's.
  struct After {
    int keys = 0;
    bool second = false;
    size_t secondEnd = 0;  // just past the second press
  };
  static After afterPress(std::string_view chunk, size_t j);

  char esc_;
  Writer* help_;
  bool menu_;
  std::shared_ptr<std::atomic<bool>> prompt_;
  std::function<void()> onHelp_;
  bool lineStart_ = true, pendingEsc_ = false, inEsc_ = false, escSent_ = false, inCSI_ = false, held_ = false,
       viaMenuKey_ = false, inPaste_ = false;
  // The held ESC came in a paste's read.
  bool heldInPaste_ = false;
  // Key releases are dropped, not passed on (afterMenu).
  bool dropReleases_ = false;
  std::string csi_, typed_;
};

}  // namespace zolva::develop::attach
