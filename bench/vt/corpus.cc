/*
 * Builds synthetic terminal output for the benchmarks from a pseudo-random generator with fixed
 * seeds. Corpus picks one line or frame builder by kind and calls it until the requested size is
 * reached, then keeps the string for the rest of the process. The builders append to a shared
 * output string and draw from the same generator, so adding or removing a draw changes all the
 * bytes that follow. LongCluster is separate and uses no randomness.
 */
#include "corpus.h"

#include <map>
#include <random>

#include <fmt/format.h>

namespace zolva::vtbench {
namespace {

std::string word(std::mt19937& rng) {
  std::string w;
  // The length is 2 to 10 letters, which the line builders rely on to stay within 80 columns.
  int n = 2 + int(rng() % 9);
  for (int i = 0; i < n; i++) w.push_back(char('a' + rng() % 26));
  return w;
}

// Encodes one code point in one to four bytes: 0x301 becomes CC 81, and 0x1F600 becomes F0 9F 98
// 80. Surrogates and values above 0x10FFFF are not checked for, so callers must pass valid code
// points.
void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::string sgr(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0: return "\x1b[0m";
    case 1: return fmt::format("\x1b[{}m", 30 + rng() % 8);
    case 2: return fmt::format("\x1b[1;{}m", 90 + rng() % 8);
    case 3: return fmt::format("\x1b[38;5;{}m", rng() % 256);
    case 4: return fmt::format("\x1b[48;2;{};{};{}m", rng() % 256, rng() % 256, rng() % 256);
    case 5: return "\x1b[4:3;58;5;196m";
    case 6: return "\x1b[3;7m";
    default: return "\x1b[22;23;27;39;49m";
  }
}

void plain(std::string& out, std::mt19937& rng) {
  int width = 0;
  // The last word starts at width 69 at most and adds up to 11 columns with its space, so a line
  // never exceeds 80 and does not wrap.
  while (width < 70) {
    std::string w = word(rng);
    out += w;
    out.push_back(' ');
    width += int(w.size()) + 1;
  }
  out += "\r\n";
}

void heavySGR(std::string& out, std::mt19937& rng) {
  int width = 0;
  while (width < 70) {
    std::string w = word(rng);
    // The sequence takes no columns, so width counts only the word and its space.
    out += sgr(rng);
    out += w;
    out.push_back(' ');
    width += int(w.size()) + 1;
  }
  out += "\x1b[m\r\n";
}

void cjkEmoji(std::string& out, std::mt19937& rng) {
  int width = 0;
  // Width counts columns, not bytes; a wide character added at 75 ends the line at 77.
  while (width < 76) {
    switch (rng() % 6) {
      case 0:
        appendUTF8(out, 0x1F600 + rng() % 64);  // emoji
        width += 2;
        break;
      case 1:
        appendUTF8(out, 'e');
        appendUTF8(out, 0x301);  // combining acute
        width += 1;
        break;
      case 2:
        appendUTF8(out, 0x1F44D);
        appendUTF8(out, 0x1F3FB + rng() % 5);  // skin tone modifier
        width += 2;
        break;
      default:
        appendUTF8(out, 0x4E00 + rng() % 0x5000);  // CJK ideographs
        width += 2;
        break;
    }
  }
  out += "\r\n";
}

// A full-screen program repainting: absolute moves, erases, styles, a
// scroll region and a status line, like top or an editor.
void redraw(std::string& out, std::mt19937& rng) {
  out += "\x1b[?2026h\x1b[H";
  for (int r = 1; r <= kRows; r++) {
    out += fmt::format("\x1b[{};1H", r);
    out += sgr(rng);
    // The bound is drawn again on each pass, so a row ends somewhere between 60 and 79 characters,
    // short of the last column.
    for (int c = 0; c < 60 + int(rng() % 20); c++) out.push_back(char('!' + rng() % 90));
    out += "\x1b[K";
  }
  // Limits scrolling to rows 2 to 23, then sends a line feed on row 23 so that only this region
  // scrolls, and restores the full region. The numbers assume kRows is 24.
  out += "\x1b[2;23r\x1b[23;1H\n\x1b[r";
  out += fmt::format("\x1b[{};{}H\x1b[7m status \x1b[m", kRows, 1 + rng() % 60);
  out += "\x1b[?2026l";
}

// Text heavy with combining marks (as in Vietnamese or phonetic
// transcriptions): most letters carry one to three marks.
void combining(std::string& out, std::mt19937& rng) {
  for (int col = 0; col < 76; col++) {
    out.push_back(rng() % 7 == 0 ? ' ' : char('a' + rng() % 26));
    int marks = int(rng() % 4);
    for (int m = 0; m < marks; m++) appendUTF8(out, 0x300 + rng() % 0x70);
  }
  out += "\r\n";
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Plain: return "plain";
    case Kind::HeavySGR: return "sgr";
    case Kind::CJKEmoji: return "cjk_emoji";
    case Kind::Redraw: return "redraw";
    case Kind::Combining: return "combining";
  }
  return "?";
}

// The key holds both kind and size, so two sizes of one kind are separate strings. Map nodes do
// not move, so returned references stay valid as more entries are added.
const std::string& Corpus(Kind kind, size_t bytes) {
  static std::map<std::pair<Kind, size_t>, std::string> cache;
  auto key = std::make_pair(kind, bytes);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::mt19937 rng(unsigned(kind) * 7919 + 17);
  std::string out;
  out.reserve(bytes + 4096);
  // Whole lines or frames are appended, so the result may run slightly past the requested size;
  // the extra 4096 bytes reserved leave room for the last one.
  while (out.size() < bytes) {
    switch (kind) {
      case Kind::Plain: plain(out, rng); break;
      case Kind::HeavySGR: heavySGR(out, rng); break;
      case Kind::CJKEmoji: cjkEmoji(out, rng); break;
      case Kind::Redraw: redraw(out, rng); break;
      case Kind::Combining: combining(out, rng); break;
    }
  }
  return cache.emplace(key, std::move(out)).first->second;
}

const std::string& LongCluster() {
  static const std::string flood = [] {
    std::string s = "e";
    for (int i = 0; i < 100000; i++) appendUTF8(s, 0x301);
    return s;
  }();
  return flood;
}

}  // namespace zolva::vtbench
