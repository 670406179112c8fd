// What reaches a terminal of a server's, a file's or a child's words: any
// bytes, cleaned, hold nothing a terminal acts on (a one-line value not
// even a line feed or a tab; a text of lines nothing but tabs and line
// feeds, and every character a UTF-8 terminal shows; the program's styling of it no sequence but its
// own; a stream of them cut anywhere the same as the whole), and JSON of
// them, made terminal-safe, holds none either and still reads back as the
// same text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/printable.h"
#include "base/sanitize.h"
#include "fuzz_check.h"

namespace {

using zolva::fuzz::Require;

// C0 controls but those allowed, DEL, and the UTF-8 of a C1 control or of
// a bidirectional mark.
bool holdsControls(std::string_view text, bool lineFeeds) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && !(lineFeeds && c == '\n')) || c == 0x7f) return true;
    unsigned char b1 = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    unsigned char b2 = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (c == 0xc2 && b1 >= 0x80 && b1 <= 0x9f) return true;
    if (c == 0xe2 && b1 == 0x80 && (b2 == 0x8e || b2 == 0x8f || (b2 >= 0xaa && b2 <= 0xae))) return true;
    if (c == 0xe2 && b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9) return true;
  }
  return false;
}

// The text without each tab and each `own` sequence.
std::string without(std::string_view text, std::string_view own) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\t') continue;
    if (text.substr(i, own.size()) == own) {
      i += own.size() - 1;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Require(!holdsControls(without(zolva::style::Sanitize(text), "\t"), true),
          "Sanitize leaves no control but tabs and line feeds");
  const std::string oneLine = zolva::style::SanitizeStripNewlines(text);
  Require(!holdsControls(oneLine, false) && oneLine.find('\t') == std::string::npos,
          "a one-line value holds no control");
  // Styled, split and trimmed, the only sequences are the style's own.
  using zolva::style::Trusted;
  const Trusted bold = Trusted::Painted(zolva::style::Sgr().Add({1}), Trusted::Cleaned(text));
  Require(!holdsControls(without(without(bold.str(), "\x1b[1m"), "\x1b[0m"), true),
          "a styled text holds no sequence but its style's");
  for (const Trusted& line : bold.Lines()) {
    for (const Trusted& field : line.TrimmedSpace().Fields())
      Require(!holdsControls(without(without(field.str(), "\x1b[1m"), "\x1b[0m"), false),
              "a piece of a styled text holds no sequence but its style's");
  }
  // Cleaning again changes nothing, and a stream split anywhere cleans as
  // the whole text does: no sequence survives being cut in two.
  const std::string once = zolva::style::Sanitize(text);
  Require(zolva::style::Sanitize(once) == once, "cleaned text cleans to itself");
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  std::ostringstream streamed;
  zolva::printable::CleanedStream stream{zolva::printable::Writer(streamed)};
  stream.Write(text.substr(0, cut));
  stream.Write(text.substr(cut));
  stream.Flush();
  Require(streamed.str() == once, "a stream cut in two cleans as the whole text");
  // The encoder writes invalid UTF-8 as U+FFFD, as the program's printers do.
  std::string json = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string safe = zolva::style::TerminalSafeJSON(json);
  Require(!holdsControls(safe, false), "terminal-safe JSON holds no control");
  Require(nlohmann::json::parse(safe) == nlohmann::json::parse(json), "terminal-safe JSON is the same value");
  return 0;
}
