#include "ui/keys.h"

#include <algorithm>
#include <optional>

#include "base/decimal.h"
#include "ui/text.h"

namespace zolva::ui {

namespace {

const std::string_view kPasteStart = "\x1b[200~";
const std::string_view kPasteEnd = "\x1b[201~";
constexpr int kMaxMouseButton = 255;

Key named(std::string name) {
  Key k;
  k.name = std::move(name);
  return k;
}

std::string controlName(unsigned char c) {
  switch (c) {
    case 0x00: return "ctrl+@";
    case 0x09: return "tab";
    case 0x0d: return "enter";
    case 0x1b: return "esc";
    case 0x7f: return "backspace";
    case 0x1c: return "ctrl+\\";
    case 0x1d: return "ctrl+]";
    case 0x1e: return "ctrl+^";
    case 0x1f: return "ctrl+_";
    default: return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

std::string csiTildeName(std::string_view params) {
  if (params == "1" || params == "7") return "home";
  if (params == "4" || params == "8") return "end";
  if (params == "2") return "insert";
  if (params == "3") return "delete";
  if (params == "5") return "pgup";
  if (params == "6") return "pgdown";
  return "";
}

std::string finalName(char f) {
  switch (f) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'Z': return "shift+tab";
    default: return "";
  }
}

}  // namespace

size_t KeyDecoder::decodeEscape(std::string_view s, size_t i, std::vector<Key>& out) {
  // s[i] is ESC. Returns the bytes consumed.
  if (i + 1 >= s.size()) {
    out.push_back(named("esc"));
    return 1;
  }
  char kind = s[i + 1];
  if (kind == '[' || kind == 'O') {
    size_t j = i + 2;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
    if (j >= s.size()) {  // cut short: drop it
      return s.size() - i;
    }
    std::string_view params = s.substr(i + 2, j - i - 2);
    char final = s[j];
    size_t used = j - i + 1;
    if (kind == '[' && final == '~') {
      if (params == "200") {
        inPaste_ = true;
        paste_.clear();
        return used;
      }
      std::string name = csiTildeName(params);
      if (!name.empty()) out.push_back(named(name));
      return used;
    }
    if (kind == '[' && !params.empty() && params[0] == '<' && (final == 'M' || final == 'm')) {
      // SGR mouse report: only the wheel is of use to the components. The
      // button code holds at most eight bits of buttons and modifiers; a
      // report with any other first field is dropped.
      std::string_view field = params.substr(1, params.find(';') - 1);
      std::optional<int> button = decimal::Parse(field, 0, kMaxMouseButton, decimal::Sign::kNone);
      if (button && final == 'M' && (*button & 64) != 0) {
        Key k = named((*button & 1) ? "wheel down" : "wheel up");
        k.wheel = (*button & 1) ? 1 : -1;
        out.push_back(k);
      }
      return used;
    }
    std::string name = finalName(final);
    if (!name.empty()) out.push_back(named(name));
    return used;
  }
  // ESC before a key: the key with alt held.
  Rune r = DecodeRune(s, i + 1);
  Key k;
  if (static_cast<unsigned char>(kind) < 0x20 || kind == 0x7f) {
    k.name = "alt+" + controlName(static_cast<unsigned char>(kind));
  } else {
    k.runes = std::string(s.substr(i + 1, r.len));
    k.name = "alt+" + k.runes;
  }
  out.push_back(k);
  return 1 + r.len;
}

std::vector<Key> KeyDecoder::Feed(std::string_view s) {
  std::vector<Key> out;
  size_t i = 0;
  while (i < s.size()) {
    if (inPaste_) {
      // The end marker may be cut between two reads: it is looked for in
      // what the paste holds, from the last bytes of the earlier reads on.
      const size_t held = paste_.size();
      paste_.append(s.substr(i));
      size_t end = paste_.find(kPasteEnd, held - std::min(held, kPasteEnd.size() - 1));
      if (end == std::string::npos) break;
      const size_t past = end + kPasteEnd.size() - held;  // bytes of this read up to the marker's end
      paste_.resize(end);
      Key k;
      k.runes = CleanText(paste_);
      k.name = k.runes;
      k.paste = true;
      out.push_back(k);
      inPaste_ = false;
      paste_.clear();
      i += past;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      i += decodeEscape(s, i, out);
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      out.push_back(named(controlName(c)));
      ++i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    Key k;
    k.runes = std::string(s.substr(i, r.len));
    if (r.len == 1 && c >= 0x80) k.runes = "\xEF\xBF\xBD";
    k.name = k.runes;
    out.push_back(k);
    i += r.len;
  }
  return out;
}

}  // namespace zolva::ui
