// The menu's key reader: while a menu page is up, standard input is read as
// keys, not bytes. Each read becomes a list of key events; what is not a key
// press (terminal replies, mouse reports, control strings, key releases,
// pasted text) is swallowed, and a paste is reported instead. A sequence cut
// by the end of a read is carried to the next one; there is no timer, so an
// ESC that ends a read is the Esc key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::develop::attach {

enum class KeyKind : int {
  None = 0,
  Char = 1,  // printable ASCII, in `r`
  Up = 2,
  Down = 3,
  Enter = 4,
  Esc = 5,
  Backspace = 6,
  Interrupt = 7,  // Ctrl+C or Ctrl+D
  Menu = 8,       // Ctrl+] in any of its encodings
  PageUp = 9,
  PageDown = 10,
  Other = 11,
};

struct KeyEvent {
  KeyKind k = KeyKind::None;
  char r = 0;      // the byte of a Char
  size_t end = 0;  // just past the key's last byte in the read's scanned bytes
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Carried bytes never exceed this.
inline constexpr size_t kKeyCarry = 64;

// C1 controls rewritten as ESC and a 7-bit byte (raw or UTF-8 encoded;
// U+009C dropped); `tail` is an incomplete UTF-8 character cut by the end.
struct C1Converted {
  std::string out, tail;
};
C1Converted c1ToEsc(std::string_view b);

// Whether `c` ends a CSI sequence (its final byte, 0x40 to 0x7E).
bool isFinalByte(char c);

// Whether a CSI sequence with these parameter and final bytes is a key
// press (not a reply, a mode report or a kitty release), and whether it is
// a kitty release (event type 3).
bool keyPressCSI(std::string_view params, char final);
bool keyReleaseCSI(std::string_view params, char final);

// The key a CSI key report names, read the same in every keyboard mode the
// terminal may be in: kitty's CSI code[:shifted] ; mods[:event] ; text u
// (any flags), modifyOtherKeys' CSI 27 ; mods ; code ~, and the arrows and
// page keys with modifiers or an event type. A report is the key the legacy
// encoding would have sent (Esc as CSI 27 u is Esc, Ctrl+C as CSI 99;5 u is
// Ctrl+C, a shifted letter is the capital); a repeat is the key again, a
// release or no key press is None, a key no page reads is Other. The menu
// key is isMenuKeyCSI's, never this.
KeyEvent reportedKey(std::string_view params, char final);

// The ESC sequence at s[i] of typed input: its length (to the end of `s`
// when the read ends inside it), and whether it is a key press rather than
// a reply, a report, a key's release or a control string. A sequence cut
// short counts as a key when it can only become one (a lone ESC is the Esc
// key, ESC O an SS3 key).
struct EscSequence {
  size_t len = 1;
  bool key = false;
  bool cut = false;
};
EscSequence escSequenceAt(std::string_view s, size_t i);

class KeyReader {
 public:
  struct Read {
    std::vector<KeyEvent> keys;
    bool pasted = false;
    std::string text;  // the printable ASCII of the bracketed paste's text in the read
  };
  Read read(std::string_view chunk);

  // Converted bytes of the last read: carried bytes first, an incomplete
  // UTF-8 tail last. Events' `end` offsets point into it.
  const std::string& scanned() const { return scanned_; }
  bool paste() const { return paste_; }
  void setPaste(bool p) { paste_ = p; }
  const std::string& partial() const { return partial_; }
  void setPartial(std::string p) { partial_ = std::move(p); }
  void reset();

 private:
  Read scan(std::string_view b);
  // Keeps b[from:] for the next read when it fits.
  void carry(std::string_view b, size_t from);

  bool paste_ = false, str_ = false;
  std::string partial_, scanned_;
};

}  // namespace zolva::develop::attach
