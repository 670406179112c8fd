// Markdown reaches the renderer from help texts and server descriptions:
// any bytes render or fall back cleanly, and no escape sequence but our
// own styles' reaches the terminal. The help style sets foreground colours
// of the 16, bold, italic and underline, and resets them; a sequence of
// any other kind (a background, conceal, reverse, a 24-bit colour, a
// clear) could only be the document's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ui/markdown/markdown.h"

namespace {

bool ourCode(int code) { return code <= 1 || code == 3 || code == 4 || (code >= 30 && code <= 37) || (code >= 90 && code <= 97); }

// Whether the SGR at `at` ("ESC [ digits and ; m") sets only our codes.
bool ourSequence(std::string_view out, size_t at) {
  if (at + 1 >= out.size() || out[at + 1] != '[') return false;
  int code = 0;
  for (size_t i = at + 2; i < out.size(); ++i) {
    const char c = out[i];
    if (c >= '0' && c <= '9') {
      code = code * 10 + (c - '0');
      if (code > 255) return false;
    } else if (c == ';' || c == 'm') {
      if (!ourCode(code)) return false;
      if (c == 'm') return true;
      code = 0;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool styled : {false, true}) {
    // Help texts keep their indented rows; the other renderings do not.
    const std::string out =
        zolva::markdown::renderMarkdown(text, {size % 2 ? 20 : 80, styled, styled == (size % 3 == 0)}).str();
    if (!styled) zolva::fuzz::Require(out.find('\x1b') == std::string::npos, "plain text has no escapes");
    for (size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1))
      zolva::fuzz::Require(ourSequence(out, at), "only our own colour and weight sequences");
  }
  return 0;
}
