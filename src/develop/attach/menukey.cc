#include "develop/attach/menukey.h"

#include <optional>

#include "base/decimal.h"
#include "develop/attach/escape.h"
#include "develop/display/tokenizer.h"

namespace zolva::develop::attach {

namespace {

constexpr char kESC = 0x1b;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length a UTF-8 lead byte announces, and the range its second byte
// must fall in (overlong forms, surrogates and code points past U+10FFFF
// are not characters).
struct Lead {
  size_t len;
  unsigned char lo, hi;
};
Lead leadOf(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {4, 0x80, 0xBF};  // F1..F3
}

// Bytes b[i:] form a valid, complete character of `len` bytes (0 when
// invalid) or a valid beginning cut short (-1).
int utf8At(std::string_view b, size_t i) {
  Lead l = leadOf(static_cast<unsigned char>(b[i]));
  for (size_t k = 1; k < l.len; ++k) {
    if (i + k >= b.size()) return -1;
    auto c = static_cast<unsigned char>(b[i + k]);
    if (k == 1 ? (c < l.lo || c > l.hi) : !continuation(c)) return 0;
  }
  return int(l.len);
}

}  // namespace

bool isFinalByte(char c) { return c >= 0x40 && c <= 0x7e; }

C1Converted c1ToEsc(std::string_view b) {
  C1Converted r;
  r.out.reserve(b.size() + 8);
  for (size_t i = 0; i < b.size();) {
    auto c = static_cast<unsigned char>(b[i]);
    if (c >= 0x80 && c <= 0x9F) {
      r.out += kESC;
      r.out += char(c - 0x40);
      ++i;
      continue;
    }
    if (c < 0xC2 || c > 0xF4) {
      r.out += char(c);
      ++i;
      continue;
    }
    int n = utf8At(b, i);
    if (n < 0) {
      r.tail = std::string(b.substr(i));
      break;
    }
    if (n == 0) {
      r.out += char(c);
      ++i;
      continue;
    }
    if (n == 2 && c == 0xC2) {
      auto c2 = static_cast<unsigned char>(b[i + 1]);
      if (c2 >= 0x80 && c2 <= 0x9F) {
        // U+0080..U+009F: C1 controls in their UTF-8 form.
        if (c2 != 0x9C) {
          r.out += kESC;
          r.out += char(c2 - 0x40);
        }
        i += 2;
        continue;
      }
    }
    r.out.append(b.substr(i, size_t(n)));
    i += size_t(n);
  }
  return r;
}

namespace {

// A CSI sequence of the form keys are reported in (no reply, no mode report).
bool keyReport(std::string_view params, char final) {
  if (!params.empty() && (params[0] == '<' || params[0] == '=' || params[0] == '>' || params[0] == '?')) return false;
  return std::string_view("u~ABCDEFHPQSZ").find(final) != std::string_view::npos;
}

// The event type of a key report: what follows ':' in its second field.
std::string_view eventType(std::string_view params) {
  size_t semi = params.find(';');
  if (semi == std::string_view::npos) return {};
  std::string_view second = params.substr(semi + 1);
  second = second.substr(0, second.find(';'));
  size_t colon = second.find(':');
  return colon == std::string_view::npos ? std::string_view() : second.substr(colon + 1);
}

// The kind of key a plain byte is.
KeyKind byteKind(unsigned char u) {
  if (u == 0x03 || u == 0x04) return KeyKind::Interrupt;
  if (u == 0x08 || u == 0x7f) return KeyKind::Backspace;
  if (u == '\r' || u == '\n') return KeyKind::Enter;
  if (u == kESC) return KeyKind::Esc;
  if (u == 0x1d) return KeyKind::Menu;
  if (u >= 0x20 && u <= 0x7e) return KeyKind::Char;
  return KeyKind::Other;
}

// The modifier bits of a key report (its field less one); Caps Lock and
// Num Lock change no key a page reads.
constexpr unsigned kShift = 1, kCtrl = 4, kCapsLock = 64, kLocks = 64 | 128;

// Kitty's codes of the keypad keys a page reads.
constexpr uint32_t kKeypadEnter = 57414, kKeypadUp = 57419, kKeypadDown = 57420, kKeypadPageUp = 57421,
                   kKeypadPageDown = 57422;

// The first number of a field ("a:b:c"), `empty` for an empty one; none
// when it is not a number.
std::optional<uint32_t> leadNumber(std::string_view field, uint32_t empty) {
  field = field.substr(0, field.find(':'));
  if (field.empty()) return empty;
  return decimal::Parse<uint32_t>(field, 0, 0x10FFFF, decimal::Sign::kNone);
}
// The number after the first ':' of a field, 0 when there is none.
uint32_t secondNumber(std::string_view field) {
  size_t colon = field.find(':');
  if (colon == std::string_view::npos) return 0;
  return leadNumber(field.substr(colon + 1), 0).value_or(0);
}
bool printable(uint32_t c) { return c >= 0x20 && c <= 0x7e; }
KeyEvent charKey(uint32_t c) { return {KeyKind::Char, char(c)}; }

// A key that types: its code, and for kitty's report the shifted key and
// the text it may carry (`base`: the code is the unshifted key, as kitty
// reports it; modifyOtherKeys reports the character typed).
KeyEvent typedKey(uint32_t code, uint32_t shifted, uint32_t text, unsigned mods, bool base) {
  unsigned held = mods & ~kLocks;
  if (held == 0) {
    if (code == kKeypadUp) return {KeyKind::Up};
    if (code == kKeypadDown) return {KeyKind::Down};
    if (code == kKeypadPageUp) return {KeyKind::PageUp};
    if (code == kKeypadPageDown) return {KeyKind::PageDown};
  }
  if (code == kKeypadEnter) code = '\r';
  bool control = code < 0x20 || code == 0x7f;
  if (held == kCtrl) {
    // Ctrl and a key is the byte the legacy encoding sends: the C0 byte of
    // '@' to DEL, Enter, Esc and Backspace themselves.
    KeyKind k = KeyKind::Other;
    if (control) k = byteKind(static_cast<unsigned char>(code));
    if (code >= 0x40 && code <= 0x7e) k = byteKind(static_cast<unsigned char>(code & 0x1f));
    return {k == KeyKind::Menu ? KeyKind::Other : k};
  }
  if ((held & ~kShift) != 0) return {KeyKind::Other};
  if (control) {
    KeyKind k = byteKind(static_cast<unsigned char>(code));
    return {k == KeyKind::Menu ? KeyKind::Other : k};
  }
  if (!printable(code)) return {KeyKind::Other};
  // The text the key types, when the report carries it, is the character.
  if (printable(text)) return charKey(text);
  bool lower = code >= 'a' && code <= 'z';
  if (base && (held & kShift)) {
    if (printable(shifted)) return charKey(shifted);
    if (!lower) return {KeyKind::Other};
    return charKey(code - 0x20);
  }
  return charKey(base && lower && (mods & kCapsLock) ? code - 0x20 : code);
}

}  // namespace

bool keyPressCSI(std::string_view params, char final) {
  return keyReport(params, final) && eventType(params) != "3";
}

bool keyReleaseCSI(std::string_view params, char final) {
  return keyReport(params, final) && eventType(params) == "3";
}

KeyEvent reportedKey(std::string_view params, char final) {
  if (!keyPressCSI(params, final)) return {};
  if (params.size() > kKeyCarry) return {KeyKind::Other};
  std::vector<std::string_view> fs = display::splitParams(params);
  if (fs.size() > 3) return {KeyKind::Other};
  std::string_view keyField = fs[0], modField = fs.size() > 1 ? fs[1] : "", textField = fs.size() > 2 ? fs[2] : "";
  bool otherKeys = final == '~' && fs.size() == 3 && fs[0] == "27";
  if (otherKeys) {
    keyField = fs[2];
    textField = {};
  }
  std::optional<uint32_t> code = leadNumber(keyField, 1), mods = leadNumber(modField, 1);
  if (!code || !mods || *mods < 1 || *mods > 256) return {KeyKind::Other};
  unsigned held = (*mods - 1) & ~kLocks;
  if (final == 'u' || otherKeys) {
    uint32_t text = leadNumber(textField, 0).value_or(0);
    return typedKey(*code, secondNumber(keyField), text, *mods - 1, !otherKeys);
  }
  if (held != 0) return {KeyKind::Other};
  if ((final == 'A' || final == 'B') && *code == 1) return {final == 'A' ? KeyKind::Up : KeyKind::Down};
  if (final == '~' && (*code == 5 || *code == 6)) return {*code == 5 ? KeyKind::PageUp : KeyKind::PageDown};
  return {KeyKind::Other};
}

EscSequence escSequenceAt(std::string_view s, size_t i) {
  const size_t n = s.size();
  if (i + 1 >= n) return {1, true, true};
  char k = s[i + 1];
  size_t j = i + 2;
  if (k == '[') {
    if (j < n && s[j] == 'M') {
      // An X10 mouse report: three more bytes.
      if (j + 4 > n) return {n - i, false, true};
      return {6, false, false};
    }
    while (j < n && !isFinalByte(s[j])) ++j;
    if (j >= n) return {n - i, false, true};
    return {j + 1 - i, keyPressCSI(s.substr(i + 2, j - (i + 2)), s[j]), false};
  }
  if (k == 'O') {
    if (j >= n) return {n - i, true, true};
    return {3, true, false};
  }
  if (k == ']' || k == 'P' || k == '_' || k == '^' || k == 'X') {
    for (; j < n; ++j) {
      if (s[j] == 0x07) return {j + 1 - i, false, false};
      if (s[j] == kESC && j + 1 < n && s[j + 1] == '\\') return {j + 2 - i, false, false};
    }
    return {n - i, false, true};
  }
  // The Esc key before a sequence of its own, or Alt and a key.
  if (k == kESC) return {1, true, false};
  return {2, true, false};
}

void KeyReader::reset() {
  paste_ = str_ = false;
  partial_.clear();
  scanned_.clear();
}

KeyReader::Read KeyReader::read(std::string_view chunk) {
  std::string joined;
  if (!partial_.empty()) {
    joined = std::move(partial_);
    partial_.clear();
    joined.append(chunk);
    chunk = joined;
  }
  C1Converted c = c1ToEsc(chunk);
  Read r = scan(c.out);
  scanned_ = c.out + c.tail;
  if (!c.tail.empty() && partial_.size() + c.tail.size() <= kKeyCarry) partial_ += c.tail;
  return r;
}

void KeyReader::carry(std::string_view b, size_t from) {
  if (b.size() - from <= kKeyCarry) partial_ = std::string(b.substr(from));
}

KeyReader::Read KeyReader::scan(std::string_view b) {
  Read r;
  r.pasted = paste_;
  auto emit = [&](KeyKind k, size_t end, char ch = 0) { r.keys.push_back({k, ch, end}); };
  size_t n = 0;
  while (n < b.size()) {
    char c = b[n];
    if (str_) {
      if (c == 0x07 || c == 0x18 || c == 0x1a) {
        str_ = false;
        ++n;
        continue;
      }
      if (c != kESC) {
        ++n;
        continue;
      }
      if (n + 1 >= b.size()) {
        carry(b, n);
        return r;
      }
      str_ = false;
      if (b[n + 1] == '\\') {
        n += 2;
        continue;
      }
      // Another ESC ends the string and starts a sequence of its own.
    }
    if (c == kESC) {
      if (n + 1 >= b.size()) {
        if (paste_) {
          carry(b, n);
          return r;
        }
        emit(KeyKind::Esc, n + 1);
        ++n;
        continue;
      }
      char d = b[n + 1];
      if (d == 'O') {
        if (n + 2 >= b.size()) {
          carry(b, n);
          return r;
        }
        if (!paste_) {
          char f = b[n + 2];
          emit(f == 'A' ? KeyKind::Up : f == 'B' ? KeyKind::Down : KeyKind::Other, n + 3);
        }
        n += 3;
        continue;
      }
      if (d == 'P' || d == 'X' || d == ']' || d == '^' || d == '_') {
        if (!paste_) str_ = true;
        n += 2;
        continue;
      }
      if (d == '[') {
        size_t k = n + 2;
        while (k < b.size() && !isFinalByte(b[k])) ++k;
        if (k >= b.size()) {
          carry(b, n);
          return r;
        }
        std::string_view p = b.substr(n + 2, k - (n + 2));
        char f = b[k];
        size_t end = k + 1;
        if (f == '~' && (p == "200" || p == "201")) {
          paste_ = p == "200";
          r.pasted = true;
        } else if (paste_) {
          // pasted text: skipped
        } else if (isMenuKeyCSI(p, f)) {
          emit(KeyKind::Menu, end);
        } else if (f == 'M' && p.empty()) {
          // An X10 mouse report: three more bytes.
          if (end + 3 > b.size()) {
            carry(b, n);
            return r;
          }
          end += 3;
        } else if (KeyEvent key = reportedKey(p, f); key.k != KeyKind::None) {
          emit(key.k, end, key.r);
        }
        n = end;
        continue;
      }
      if (paste_) {
        ++n;
        continue;
      }
      emit(KeyKind::Esc, n + 1);
      ++n;
      continue;
    }
    if (paste_) {
      if (c >= 0x20 && c <= 0x7e) r.text += c;
      ++n;
      continue;
    }
    KeyKind k = byteKind(static_cast<unsigned char>(c));
    ++n;
    emit(k, n, k == KeyKind::Char ? c : char(0));
  }
  return r;
}

}  // namespace zolva::develop::attach
