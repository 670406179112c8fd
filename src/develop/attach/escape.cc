#include "develop/attach/escape.h"

#include <fmt/format.h>

#include "base/gotext.h"

namespace zolva::develop::attach {

namespace {

constexpr char kESC = 0x1b;
constexpr char kMenuKey = 0x1d;
constexpr size_t kMaxParams = 32;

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

bool isFinal(char c) { return c >= 0x40 && c <= 0x7e; }
bool endsLine(char c) { return c == '\r' || c == '\n'; }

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

// A press counts when it is the read's first key (`first`) and what follows
// it is the menu key's own (a second press, the key's kitty releases, or a
// sequence cut by the read's end that may still become one of them) and at
// most one more byte, as the escape character's "~." may come in one read.
// Anything longer makes the read a paste, and the press goes on with it.
EscapeScanner::Press EscapeScanner::menuKeyPressed(std::string_view chunk, bool first, size_t& i, std::string& out) {
  if (!first) return Press::Passed;
  const size_t n = chunk.size();
  size_t j = i + 1;
  for (;;) {
    if (j >= n || (j + 1 == n && chunk[j] != kMenuKey && chunk[j] != kESC)) {
      viaMenuKey_ = true;
      i = j - 1;  // the releases are the key's own; a last byte goes on
      return Press::Menu;
    }
    if (chunk[j] == kMenuKey) {
      if (j + 1 != n) return Press::Passed;
      lineStart_ = false;
      out += kMenuKey;
      i = j;
      return Press::Doubled;
    }
    if (chunk[j] != kESC || j + 1 >= n || chunk[j + 1] != '[') return Press::Passed;
    size_t k = j + 2;
    while (k < n && !isFinal(chunk[k]) && k - (j + 2) <= kMaxParams) ++k;
    std::string_view params = chunk.substr(j + 2, k - (j + 2));
    if (k >= n) {
      if (!menuKeyCSIPrefix(params) && !menuKeyReleasePrefix(params)) return Press::Passed;
      // The menu takes the partial sequence over into its key reader.
      inCSI_ = held_ = true;
      csi_ = std::string(params);
      viaMenuKey_ = true;
      i = n;
      return Press::Menu;
    }
    if (!isFinal(chunk[k])) return Press::Passed;
    if (isMenuKeyCSI(params, chunk[k])) {
      if (k + 1 != n) return Press::Passed;
      lineStart_ = false;
      out += kMenuKey;
      i = k;
      return Press::Doubled;
    }
    auto [event, ok] = kittyMenuKey(params);
    if (chunk[k] != 'u' || !ok || event != "3") return Press::Passed;
    j = k + 1;
  }
}

// The escape character counts only as the first byte of a read that holds
// at most the escape and one more byte; the menu key only as a read's first
// key with at most one more byte after it. A menu asked for by a read
// never takes the rest of that read: it goes on to the session, and a second
// request in it passes as plain bytes.
EscapeScanner::Fed EscapeScanner::feed(std::string_view chunk) {
  Fed r;
  std::string& out = r.out;
  if (prompt_ && prompt_->exchange(false)) lineStart_ = true;
  bool ownRead = chunk.size() <= 2, handOver = false;
  // Bytes at the read's start taken by a pending escape character, and
  // where the held sequence began in this read (0: in an earlier one).
  size_t lead = 0, seqStart = 0;
  size_t i = 0;
  // A menu-key press whose bytes are chunk[start..i]; `raw` is what it
  // passes on as when it is not alone in its read.
  auto press = [&](size_t start, std::string_view raw) {
    switch (menuKeyPressed(chunk, start == lead, i, out)) {
      case Press::Passed:
        out += raw;
        lineStart_ = false;
        break;
      case Press::Menu:
        r.menu = true;
        handOver = i >= chunk.size();
        break;
      case Press::Doubled: break;
    }
  };
  for (; i < chunk.size(); ++i) {
    char b = chunk[i];
    if (pendingEsc_) {
      pendingEsc_ = false;
      if (b == kMenuKey) {
        out += esc_;
        lineStart_ = false;
        press(i, std::string_view(&kMenuKey, 1));
      } else if (b == '.') {
        viaMenuKey_ = false;
        r.menu = true;
        lineStart_ = false;
      } else if (b == esc_) {
        out += esc_;
        lineStart_ = false;
      } else if (b == kESC) {
        out += esc_;
        inEsc_ = true;
        held_ = !inPaste_;
        seqStart = i;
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
      if (isFinal(b)) {
        inCSI_ = false;
        if (held_ && !r.menu && isMenuKeyCSI(csi_, b)) {
          held_ = false;
          press(seqStart, "\x1b[" + csi_ + b);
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
      } else {
        if (csi_.size() < 64) csi_ += b;
        if (!held_) {
          out += b;
        } else if (!menuKeyCSIPrefix(csi_)) {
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
        }
        continue;
      }
    }
    if (b == kESC) {
      inEsc_ = true;
      held_ = !inPaste_;
      seqStart = i;
      if (inPaste_) out += kESC;
    } else if (b == kMenuKey && !inPaste_ && !r.menu) {
      press(i, std::string_view(&kMenuKey, 1));
    } else if (lineStart_ && !inPaste_ && b == esc_ && i == 0 && ownRead) {
      pendingEsc_ = true;
      lead = 1;
    } else {
      out += b;
      lineStart_ = endsLine(b);
    }
  }
  if (inEsc_ && held_) {
    out += kESC;
    held_ = false;
    escSent_ = true;
  }
  if (r.menu && inCSI_ && held_ && !handOver) {
    // Held after the request: the rest of the read, which the menu never reads.
    out += "\x1b[";
    out += csi_;
    inCSI_ = held_ = false;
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

void EscapeScanner::afterMenu(bool inPaste) {
  lineStart_ = true;
  inPaste_ = inPaste;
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
