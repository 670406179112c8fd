// Markdown reaches the renderer from help texts and server descriptions:
// any bytes render or fall back cleanly, and no escape byte but our own
// styles' reaches the terminal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "ui/markdown/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool styled : {false, true}) {
    // Help texts keep their indented rows; the other renderings do not.
    std::string out = zolva::markdown::renderMarkdown(text, {size % 2 ? 20 : 80, styled, styled == (size % 3 == 0)});
    if (!styled) zolva::fuzz::Require(out.find('\x1b') == std::string::npos, "plain text has no escapes");
    for (size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1))
      zolva::fuzz::Require(at + 1 < out.size() && out[at + 1] == '[', "only our own CSI sequences");
  }
  return 0;
}
