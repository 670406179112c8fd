// Grapheme clusters and their widths in terminal cells (utf8proc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zolva::vt {

// Decodes one UTF-8 code point at s[i]; malformed input gives U+FFFD and
// advances one byte.
char32_t DecodeRune(std::string_view s, size_t& i);
void AppendUTF8(std::string& out, char32_t cp);
// The UTF-8 bytes of a code point into out (room for 4), and their count;
// surrogates and values beyond U+10FFFF give U+FFFD's.
int EncodeUTF8(char32_t cp, char* out);

// Columns one code point takes (0 for combining marks and controls).
int RuneWidth(char32_t cp);

struct Cluster {
  size_t size = 0;  // bytes of the cluster at the front of the text
  int width = 0;    // its width in cells
};
// The first grapheme cluster of a text.
Cluster FirstCluster(std::string_view text);

// Grapheme-cluster segmentation one code point at a time, so that a cluster
// growing by a character costs one step, not a pass over its text.
class ClusterSegmenter {
 public:
  // Starts a cluster with cp.
  void Start(char32_t cp);
  // Takes cp into the cluster, or returns false at a cluster boundary.
  bool Extend(char32_t cp);
  int Width() const { return width_; }
  int Runes() const { return runes_; }

 private:
  int32_t state_ = 0, prevClass_ = 0;
  char32_t prev_ = 0;
  int width_ = 0;
  int runes_ = 0;
};

// A text's width in cells: per grapheme cluster, or the sum of the widths
// of its code points.
int StringWidth(std::string_view text, bool graphemes);

// Removes invalid UTF-8 (as U+FFFD) and every C0, DEL and C1 character.
std::string SanitizeOSC(std::string_view text);

}  // namespace zolva::vt
