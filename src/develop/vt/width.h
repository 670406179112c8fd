// Grapheme clusters and their widths in terminal cells (utf8proc).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zolva::vt {

// Decodes one UTF-8 code point at s[i]; malformed input gives U+FFFD and
// advances one byte.
char32_t DecodeRune(std::string_view s, size_t& i);
void AppendUTF8(std::string& out, char32_t cp);

// Columns one code point takes (0 for combining marks and controls).
int RuneWidth(char32_t cp);

struct Cluster {
  size_t size = 0;  // bytes of the cluster at the front of the text
  int width = 0;    // its width in cells
};
// The first grapheme cluster of a text.
Cluster FirstCluster(std::string_view text);

// A text's width in cells: per grapheme cluster, or the sum of the widths
// of its code points.
int StringWidth(std::string_view text, bool graphemes);

// Whether `text` is one grapheme cluster.
bool IsSingleCluster(std::string_view text);

// Removes invalid UTF-8 (as U+FFFD) and every C0, DEL and C1 character.
std::string SanitizeOSC(std::string_view text);

}  // namespace zolva::vt
