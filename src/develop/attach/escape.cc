#include "develop/attach/escape.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/gotext.h"
#include "develop/attach/menukey.h"

namespace zolva::develop::attach {

namespace {

constexpr char kESC = 0x1b;
constexpr char kMenuKey = 0x1d;
constexpr size_t kMaxParams = 32;
constexpr std::string_view kPasteStart = "\x1b[200~";

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool digitsColons(std::string_view s) {
  for (char c : s)
    if ((c < '0' || c > '9') && c != ':') return false;
  return true;
}

bool isPrefixOf(std::string_view s, std::string_view whole) { return whole.substr(0, s.size()) == s; }

std::vector<std::string_view> fields(std::string_view params) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t semi = params.find(';', start);
    out.push_back(params.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) return out;
    start = semi + 1;
  }
}

// Splits a field at its first ':'; `has` tells whether there was one.
struct Split {
  std::string_view before, after;
  bool has = false;
};
Split splitColon(std::string_view f) {
  size_t c = f.find(':');
  if (c == std::string_view::npos) return {f, {}, false};
  return {f.substr(0, c), f.substr(c + 1), true};
}

bool kittyPrefix(const std::vector<std::string_view>& fs, std::string_view want) {
  if (fs.empty() || fs.size() > 3) return false;
  Split f0 = splitColon(fs[0]);
  if (fs.size() == 1 && !f0.has) {
    if (!isPrefixOf(fs[0], "93")) return false;
  } else if (f0.before != "93" || !digitsColons(f0.after)) {
    return false;
  }
  if (fs.size() >= 2) {
    bool last = fs.size() == 2;
    Split f1 = splitColon(fs[1]);
    if (last && !f1.has) {
      if (!digits(fs[1])) return false;
    } else {
      if (!ctrlOnly(f1.before)) return false;
      if (f1.has) {
        if (last ? !isPrefixOf(f1.after, want) : f1.after != want) return false;
      }
    }
  }
  if (fs.size() == 3 && !digitsColons(fs[2])) return false;
  return true;
}

bool otherKeysPrefix(const std::vector<std::string_view>& fs) {
  switch (fs.size()) {
    case 1:
      return isPrefixOf(fs[0], "27");
    case 2:
      return fs[0] == "27" && digits(fs[1]);
    case 3:
      return fs[0] == "27" && ctrlOnly(fs[1]) && isPrefixOf(fs[2], "93");
    default:
      return false;
  }
}

// The event type of a kitty report of the menu key, and whether the fields
// form it apart from that type.
std::pair<std::string_view, bool> kittyMenuKey(std::string_view params) {
  if (params.size() > kMaxParams) return {{}, false};
  auto fs = fields(params);
  if (fs.size() < 2 || fs.size() > 3) return {{}, false};
  Split f0 = splitColon(fs[0]);
  if (f0.before != "93" || !digitsColons(f0.after)) return {{}, false};
  Split f1 = splitColon(fs[1]);
  if (!ctrlOnly(f1.before)) return {{}, false};
  if (fs.size() == 3 && !digitsColons(fs[2])) return {{}, false};
  return {f1.has ? f1.after : std::string_view("1"), true};
}

// The bytes of the one key (a byte or a UTF-8 character) at the start of
// a non-empty `s`.
size_t keyLength(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  size_t len = 1;
  while (len < want && len < s.size() && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) ++len;
  return len;
}
bool endsLine(char c) { return c == '\r' || c == '\n'; }

// The parameter bytes seen so far can still be those of a key report.
bool keyReportPrefix(std::string_view params) {
  return params.size() <= kMaxParams && params.find_first_not_of("0123456789;:") == std::string_view::npos;
}

}  // namespace

bool ctrlOnly(std::string_view field) {
  if (field.empty() || field.size() > 9 || !digits(field)) return false;
  long m = std::stol(std::string(field));
  return m >= 1 && ((m - 1) & ~long{64 | 128}) == 4;
}

bool isMenuKeyCSI(std::string_view params, char final) {
  if (params.size() > kMaxParams) return false;
  if (final == 'u') {
    auto [event, ok] = kittyMenuKey(params);
    return ok && event == "1";
  }
  if (final == '~') {
    auto fs = fields(params);
    return fs.size() == 3 && fs[0] == "27" && ctrlOnly(fs[1]) && fs[2] == "93";
  }
  return false;
}

bool menuKeyCSIPrefix(std::string_view params) {
  if (params.size() > kMaxParams) return false;
  auto fs = fields(params);
  return kittyPrefix(fs, "1") || otherKeysPrefix(fs);
}

bool menuKeyReleasePrefix(std::string_view params) {
  return params.size() <= kMaxParams && kittyPrefix(fields(params), "3");
}

std::vector<std::string> helpLines(char esc, bool menu) {
  return {menu ? fmt::format("  {0}. or Ctrl+]  menu; h there lists every key (Ctrl+] twice sends Ctrl+])", esc)
               : fmt::format("  {0}. or Ctrl+]  detach", esc),
          fmt::format("  {0}{0}  send {0}", esc), fmt::format("  {0}?  this help", esc)};
}

void EscapeScanner::printHelp() {
  if (onHelp_) {
    onHelp_();
    return;
  }
  if (!help_) return;
  std::string text = "\r\nEscape sequences:\r\n";
  for (const std::string& line : helpLines(esc_, menu_)) text += line + "\r\n";
  (void)help_->Write(text);
}

EscapeScanner::After EscapeScanner::afterPress(std::string_view chunk, size_t j) {
  After a;
  const size_t n = chunk.size();
  while (j < n && a.keys < 2) {
    if (chunk[j] == kMenuKey) {
      if (a.keys == 0) {
        a.second = true;
        a.secondEnd = j + 1;
      }
      ++a.keys;
      ++j;
      continue;
    }
    if (chunk[j] != kESC) {
      ++a.keys;
      j += keyLength(chunk.substr(j));
      continue;
    }
    if (chunk.substr(j, kPasteStart.size()) == kPasteStart) break;
    EscSequence q = escSequenceAt(chunk, j);
    if (q.key) {
      if (a.keys == 0 && !q.cut && chunk[j + 1] == '[' &&
          isMenuKeyCSI(chunk.substr(j + 2, q.len - 3), chunk[j + q.len - 1])) {
        a.second = true;
        a.secondEnd = j + q.len;
      }
      ++a.keys;
    }
    j += q.len;
  }
  return a;
}

// A press counts when at most one more key follows it in its read: that
// key is the menu's, so that a fast "Ctrl+] d" acts in the menu and nothing
// of it reaches the session. A second press alone sends one Ctrl+]. More
// keys make the read text pasted, and the press goes on with it.
EscapeScanner::Press EscapeScanner::menuKeyPressed(std::string_view chunk, size_t& i, std::string& out) {
  After a = afterPress(chunk, i + 1);
  if (a.keys >= 2) return Press::Passed;
  if (a.second) {
    lineStart_ = false;
    out += kMenuKey;
    i = a.secondEnd - 1;
    return Press::Doubled;
  }
  // Replies, reports and a cut sequence after the press go to the menu's
  // key reader with the one key, as they would have in a read of their own.
  typed_ = std::string(chunk.substr(i + 1));
  viaMenuKey_ = true;
  i = chunk.size();
  return Press::Menu;
}

// The menu key counts wherever it stands in a read, the escape character
// only as its read's first key (replies and reports before it are none),
// and its "." only with at most one more key after it. A paste's read
// (`paste`: one of its segments, or whatever came soon after one) holds
// neither, nor does the rest of a read once text followed a press in it,
// unless a bracketed paste starts in the read: its marker says where the
// paste begins, so what comes before it is typed, and a request just
// before it counts however long the read. A menu request ends the read:
// what came before it passes on, what comes after it goes to the menu,
// never to the session.
EscapeScanner::Fed EscapeScanner::feed(std::string_view chunk, bool paste) {
  Fed r;
  std::string& out = r.out;
  typed_.clear();
  if (prompt_ && prompt_->exchange(false)) lineStart_ = true;
  // Nothing counts in the rest of the read.
  bool text = paste && chunk.find(kPasteStart) == std::string_view::npos;
  // A key came earlier in the read.
  bool keyed = false;
  // A key passed on: the releases that follow are its own.
  auto typedKey = [&] {
    keyed = true;
    dropReleases_ = false;
  };
  size_t i = 0;
  // A menu-key press whose bytes end at chunk[i]; `raw` is what it passes
  // on as when it does not count.
  auto press = [&](std::string_view raw, bool counts) {
    typedKey();
    switch (counts && !text ? menuKeyPressed(chunk, i, out) : Press::Passed) {
      case Press::Passed:
        out += raw;
        lineStart_ = false;
        text = text || counts;
        return false;
      case Press::Menu: r.menu = true; return true;
      case Press::Doubled: return false;
    }
    return false;
  };
  for (; i < chunk.size(); ++i) {
    char b = chunk[i];
    if (pendingEsc_) {
      if (b == kESC) {
        // A reply or a report between the escape character and its key
        // passes on and leaves the escape character pending.
        EscSequence q = escSequenceAt(chunk, i);
        if (!q.cut && !q.key) {
          out += chunk.substr(i, q.len);
          i += q.len - 1;
          continue;
        }
      }
      pendingEsc_ = false;
      typedKey();
      if (b == kMenuKey) {
        out += esc_;
        lineStart_ = false;
        if (press(std::string_view(&kMenuKey, 1), true)) return r;
      } else if (b == '.' && !text && afterPress(chunk, i + 1).keys <= 1) {
        viaMenuKey_ = false;
        r.menu = true;
        lineStart_ = false;
        typed_ = std::string(chunk.substr(i + 1));
        return r;
      } else if (b == esc_) {
        out += esc_;
        lineStart_ = false;
      } else if (b == kESC) {
        out += esc_;
        inEsc_ = true;
        held_ = !inPaste_;
        heldInPaste_ = text;
        if (inPaste_) out += kESC;
        lineStart_ = false;
      } else if (b == '?') {
        printHelp();
        lineStart_ = true;
      } else {
        out += esc_;
        out += b;
        lineStart_ = endsLine(b);
      }
      continue;
    }
    if (inCSI_) {
      if (isFinalByte(b)) {
        inCSI_ = false;
        if (held_ && dropReleases_ && keyReleaseCSI(csi_, b)) {
          held_ = false;
          continue;
        }
        if (held_ && isMenuKeyCSI(csi_, b)) {
          held_ = false;
          if (press("\x1b[" + csi_ + b, !heldInPaste_)) return r;
          continue;
        }
        if (held_) {
          held_ = false;
          out += "\x1b[";
          out += csi_;
        }
        out += b;
        if (b == '~') {
          if (csi_ == "200") inPaste_ = true;
          if (csi_ == "201") inPaste_ = false;
        }
        if (b != 'I' && b != 'O' && b != 'R' && b != 'c' && b != 'n') lineStart_ = false;
        if (keyPressCSI(csi_, b)) typedKey();
      } else {
        if (csi_.size() < 64) csi_ += b;
        if (!held_) {
          out += b;
        } else if (!menuKeyCSIPrefix(csi_) && !(dropReleases_ && keyReportPrefix(csi_))) {
          held_ = false;
          out += "\x1b[";
          out += csi_;
        }
      }
      continue;
    }
    if (inEsc_) {
      if (escSent_ && (b == kMenuKey || b == kESC)) {
        inEsc_ = escSent_ = false;
        // falls through to the plain rules below
      } else {
        inEsc_ = escSent_ = false;
        if (b == '[') {
          inCSI_ = true;
          csi_.clear();
          if (!held_) out += '[';
        } else {
          if (held_) {
            out += kESC;
            held_ = false;
          }
          out += b;
          lineStart_ = false;
          typedKey();
        }
        continue;
      }
    }
    if (b == kESC) {
      inEsc_ = true;
      held_ = !inPaste_;
      heldInPaste_ = text;
      if (inPaste_) out += kESC;
    } else if (b == kMenuKey && !inPaste_) {
      if (press(std::string_view(&kMenuKey, 1), true)) return r;
    } else if (lineStart_ && !inPaste_ && !text && !keyed && b == esc_ && afterPress(chunk, i + 1).keys <= 1) {
      pendingEsc_ = true;
    } else {
      out += b;
      lineStart_ = endsLine(b);
      typedKey();
    }
  }
  if (inEsc_ && held_) {
    out += kESC;
    held_ = false;
    escSent_ = true;
  }
  return r;
}

EscapeScanner::Carry EscapeScanner::carry() const {
  Carry c;
  c.inPaste = inPaste_;
  if (inCSI_ && csi_.size() + 2 <= 64) {
    c.partial = "\x1b[" + csi_;
  } else if (inEsc_ && held_) {
    c.partial = "\x1b";
  }
  return c;
}

std::string EscapeScanner::takeTyped() { return std::exchange(typed_, std::string()); }

void EscapeScanner::afterMenu() {
  typed_.clear();
  dropReleases_ = true;
  lineStart_ = true;
  inPaste_ = false;
  pendingEsc_ = inEsc_ = escSent_ = inCSI_ = held_ = false;
  csi_.clear();
}

std::string EscapeScanner::drainAtEOF() {
  std::string out;
  if (inCSI_ && held_) {
    out = "\x1b[" + csi_;
    held_ = inCSI_ = false;
    csi_.clear();
  }
  if (pendingEsc_) {
    out += esc_;
    pendingEsc_ = false;
    lineStart_ = false;
  }
  return out;
}

Result<char> ParseEscape(std::string_view value) {
  if (value.empty()) return '~';
  if (value == "none") return char{0};
  if (value.size() == 1) return value[0];
  return Errorf("--escape must be a single character or \"none\", got {}", gotext::Quote(value));
}

}  // namespace zolva::develop::attach
