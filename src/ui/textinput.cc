#include "ui/textinput.h"

#include "ui/text.h"

namespace zolva::ui {

size_t TextInput::runeCount() const {
  size_t n = 0;
  for (size_t i = 0; i < value_.size(); ++n) i += DecodeRune(value_, i).len;
  return n;
}

size_t TextInput::byteOffset(size_t rune) const {
  size_t i = 0;
  for (size_t n = 0; n < rune && i < value_.size(); ++n) i += DecodeRune(value_, i).len;
  return i;
}

void TextInput::Reset() {
  value_.clear();
  cursor_ = 0;
}

void TextInput::HandleKey(const Key& key) {
  if (!focused_) return;
  const std::string& name = key.name;
  if (name == "backspace") {
    if (cursor_ == 0) return;
    size_t from = byteOffset(cursor_ - 1), to = byteOffset(cursor_);
    value_.erase(from, to - from);
    --cursor_;
  } else if (name == "delete") {
    if (cursor_ >= runeCount()) return;
    size_t from = byteOffset(cursor_), to = byteOffset(cursor_ + 1);
    value_.erase(from, to - from);
  } else if (name == "left") {
    if (cursor_ > 0) --cursor_;
  } else if (name == "right") {
    if (cursor_ < runeCount()) ++cursor_;
  } else if (name == "home" || name == "ctrl+a") {
    cursor_ = 0;
  } else if (name == "end" || name == "ctrl+e") {
    cursor_ = runeCount();
  } else if (name == "ctrl+u") {
    value_.erase(0, byteOffset(cursor_));
    cursor_ = 0;
  } else if (!key.runes.empty() && (key.IsRunes() || key.paste)) {
    std::string clean = CleanText(key.runes);
    std::string typed;
    size_t have = runeCount(), added = 0;
    for (size_t i = 0; i < clean.size();) {
      Rune r = DecodeRune(clean, i);
      if (r.cp >= 0x20 && r.cp != 0x7f && (charLimit == 0 || have + added < charLimit)) {
        typed.append(clean, i, r.len);
        ++added;
      }
      i += r.len;
    }
    value_.insert(byteOffset(cursor_), typed);
    cursor_ += added;
  }
}

std::string TextInput::View() const {
  std::string out = prompt;
  if (!focused_) return out + value_;
  size_t at = byteOffset(cursor_);
  out += value_.substr(0, at);
  if (at < value_.size()) {
    size_t len = DecodeRune(value_, at).len;
    out += "\x1b[7m" + value_.substr(at, len) + "\x1b[0m" + value_.substr(at + len);
  } else {
    out += "\x1b[7m \x1b[0m";
  }
  return out;
}

}  // namespace zolva::ui
