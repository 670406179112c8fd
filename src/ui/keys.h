// Key decoding: bytes from a terminal in raw mode become named keys
// ("up", "pgdown", "enter", "ctrl+c", "q", " " ...), pastes and mouse wheel.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolva::ui {

struct Key {
  // The key's name: a special key ("up", "enter", "esc", "ctrl+c",
  // "shift+tab" ...), "alt+" before a rune, or the typed runes themselves.
  std::string name;
  std::string runes{};   // typed or pasted text; empty for special keys
  bool paste = false;  // the runes came as one bracketed paste
  int wheel = 0;       // mouse wheel: -1 up, +1 down (name "wheel up"/"wheel down")

  bool IsRunes() const { return !runes.empty() && !paste && name == runes; }
};

// Stateful decoder: a bracketed paste may span several reads.
class KeyDecoder {
 public:
  // Decodes one chunk of input. An escape sequence cut off at the end of the
  // chunk is taken as it stands (a lone ESC is "esc").
  std::vector<Key> Feed(std::string_view bytes);

 private:
  size_t decodeEscape(std::string_view s, size_t i, std::vector<Key>& out);
  bool inPaste_ = false;
  std::string paste_;
};

}  // namespace zolva::ui
