// A one-line text input: a prompt, the typed text with a cursor, a limit on
// the number of characters. Keys edit it only while it has the focus.
#pragma once

#include <string>

#include "ui/keys.h"

namespace zolva::ui {

class TextInput {
 public:
  std::string prompt = "> ";
  size_t charLimit = 256;  // characters; 0: no limit

  void Focus() { focused_ = true; }
  void Blur() { focused_ = false; }
  bool Focused() const { return focused_; }
  // Typed or pasted text (control characters dropped), backspace, delete,
  // left, right, home, end, ctrl+u.
  void HandleKey(const Key& key);
  const std::string& Value() const { return value_; }
  // Empty text, cursor at the start.
  void Reset();
  // The prompt, the text and, when focused, the cursor in reverse video.
  std::string View() const;

 private:
  size_t runeCount() const;
  size_t byteOffset(size_t rune) const;
  std::string value_;
  size_t cursor_ = 0;  // in characters
  bool focused_ = false;
};

}  // namespace zolva::ui
