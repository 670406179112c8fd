/*
 * Decodes and encodes UTF-8, groups code points into grapheme clusters and measures text in
 * terminal cells. ClusterSegmenter holds the state of one cluster: Start opens it, then Extend
 * takes code points until one belongs to the next cluster, and that one must go to a new Start.
 * FirstCluster drives it over bytes, and StringWidth repeats FirstCluster until the text is used
 * up. Break answers are cached per thread, so the table needs no lock.
 */
#include "develop/vt/width.h"

#include <utf8proc.h>

namespace zolva::vt {

// Needs i < s.size(), since s[i] is read unchecked. The index moves by at least one byte whatever
// the input, which is what ends the loops that call this.
char32_t DecodeRune(std::string_view s, size_t& i) {
  unsigned char c = (unsigned char)s[i];
  if (c < 0x80) {
    i++;
    return c;
  }
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        utf8proc_ssize_t(s.size() - i), &cp);
  if (n <= 0) {
    i++;
    return 0xFFFD;
  }
  i += size_t(n);
  return char32_t(cp);
}

int EncodeUTF8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;  // no encoding of their own
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    // U+20AC: the top bits are 2, giving E2; the middle six are 0x02, giving 82; the low six are
    // 0x2C, giving AC.
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
    return;
  }
  if (cp < 0x800) {
    // Most combining marks and non-Latin letters: two bytes, written in place.
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
    return;
  }
  char buf[4];
  out.append(buf, size_t(EncodeUTF8(cp, buf)));
}

int RuneWidth(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  if (cp < 0x7F) return 1;
  int w = utf8proc_charwidth(utf8proc_int32_t(cp));
  return w < 0 ? 0 : w;
}

namespace {

bool isRegionalIndicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// utf8proc's break rule (up to 2.9) is a function of the two code points'
// boundary classes and the state alone. Text heavy in combining marks asks
// it the same few questions over and over: the answers are kept in a small
// table keyed by the classes, so a step costs one property look-up.
#if UTF8PROC_VERSION_MAJOR == 2 && UTF8PROC_VERSION_MINOR < 10
constexpr bool kClassRule = true;
#else
constexpr bool kClassRule = false;
#endif

// One question (key and state) with its answer; after is the state utf8proc left behind. Classes
// are not negative, so key -1 matches no question and marks an unused slot.
struct BreakAnswer {
  int32_t key = -1, state = 0, after = 0;
  bool brk = false;
};
thread_local BreakAnswer answers[1024];

int32_t classOf(char32_t cp) {
  // The combining diacritical marks, the marks met most, all extend.
  if (cp >= 0x300 && cp <= 0x36F) return UTF8PROC_BOUNDCLASS_EXTEND;
  return int32_t(utf8proc_get_property(utf8proc_int32_t(cp))->boundclass);
}

bool breaksBefore(char32_t prev, int32_t prevClass, char32_t cp, int32_t cpClass, int32_t& state) {
  if (!kClassRule) {
    utf8proc_int32_t s = state;
    bool brk = utf8proc_grapheme_break_stateful(utf8proc_int32_t(prev), utf8proc_int32_t(cp), &s);
    state = s;
    return brk;
  }
  int32_t key = prevClass << 8 | cpClass;
  // Classes 1 and 4 make key 260, which with state 0 lands in slot 8060 & 1023 = 892. Colliding
  // questions overwrite each other, hence the comparison of the full key and state below.
  BreakAnswer& a = answers[uint32_t(key * 31 + state * 7) & 1023];
  if (a.key != key || a.state != state) {
    a.key = key;
    a.state = state;
    utf8proc_int32_t s = state;
    a.brk = utf8proc_grapheme_break_stateful(utf8proc_int32_t(prev), utf8proc_int32_t(cp), &s);
    a.after = s;
  }
  state = a.after;
  return a.brk;
}

}  // namespace

void ClusterSegmenter::Start(char32_t cp) {
  state_ = 0;
  prev_ = cp;
  if (cp >= 0x20 && cp < 0x7F) {
    prevClass_ = UTF8PROC_BOUNDCLASS_OTHER;  // printable ASCII
    width_ = 1;
  } else {
    prevClass_ = classOf(cp);
    width_ = isRegionalIndicator(cp) ? 2 : RuneWidth(cp);
  }
  runes_ = 1;
}

bool ClusterSegmenter::Extend(char32_t cp) {
  // A copy of the state is advanced, so a boundary leaves the finished cluster as it was.
  int32_t state = state_, cls = classOf(cp);
  if (breaksBefore(prev_, prevClass_, cp, cls, state)) return false;
  state_ = state;
  prevClass_ = cls;
  if (cp == 0xFE0F) {
    width_ = 2;  // emoji presentation
  } else if (width_ == 0) {
    // The first code point with a width sets the cluster's width; later ones do not add to it.
    width_ = RuneWidth(cp);
  }
  prev_ = cp;
  runes_++;
  return true;
}

Cluster FirstCluster(std::string_view text) {
  Cluster c;
  if (text.empty()) return c;
  size_t i = 0;
  ClusterSegmenter seg;
  seg.Start(DecodeRune(text, i));
  while (i < text.size()) {
    // The code point that breaks is already decoded, so i must return to its start. For "e",
    // U+0301, "x" the result is 3 bytes and 1 cell.
    size_t at = i;
    if (!seg.Extend(DecodeRune(text, i))) {
      i = at;
      break;
    }
  }
  c.size = i;
  c.width = seg.Width();
  return c;
}

int StringWidth(std::string_view text, bool graphemes) {
  int total = 0;
  if (graphemes) {
    while (!text.empty()) {
      Cluster c = FirstCluster(text);
      total += c.width;
      text.remove_prefix(c.size);
    }
    return total;
  }
  for (size_t i = 0; i < text.size();) total += RuneWidth(DecodeRune(text, i));
  return total;
}

std::string SanitizeOSC(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = DecodeRune(text, i);
    // Tests code points, not bytes: C2 9B is U+009B and is dropped, while a 9B inside a longer
    // valid sequence stays.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    AppendUTF8(out, cp);
  }
  return out;
}

}  // namespace zolva::vt
