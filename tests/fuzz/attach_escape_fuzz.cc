// The attach's escape scanner on any typed input, in any split, either read
// a paste's or not, a menu page closed between them or not (its keys'
// releases then dropped): what it passes on never grows beyond the input plus
// the escape character it held back, what it hands the menu is the end of
// the read that asked for it, and the menu-key tests never read past 32
// parameter bytes. The paste test on the same input, and the measure of
// each ESC sequence in it, never read past its end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "develop/attach/escape.h"
#include "develop/attach/menukey.h"
#include "develop/attach/pump.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  using zolva::develop::attach::EscapeScanner;
  using zolva::fuzz::Require;
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  char esc = static_cast<char>(data[0] ? data[0] : '~');
  size_t cut = in.empty() ? 0 : data[1] % (in.size() + 1);
  EscapeScanner scanner(esc, nullptr, data[1] & 1);
  size_t out = 0;
  bool paste = (data[1] & 4) != 0;
  for (std::string_view part : {in.substr(0, cut), in.substr(cut)}) {
    auto fed = scanner.feed(part, paste);
    out += fed.out.size();
    if (fed.menu) {
      std::string typed = scanner.takeTyped();
      Require(part.ends_with(typed));
      break;
    }
    paste = (data[1] & 2) != 0;
    if (data[1] & 8) scanner.afterMenu();
  }
  out += scanner.drainAtEOF().size();
  // Every byte passed on comes from the input, save one escape character
  // re-sent per escape character typed.
  Require(out <= 2 * in.size());
  zolva::develop::attach::isMenuKeyCSI(in, 'u');
  zolva::develop::attach::menuKeyCSIPrefix(in);
  zolva::develop::attach::menuKeyReleasePrefix(in);
  Require(!zolva::develop::attach::pasteSegment(in) || in.size() >= zolva::develop::attach::kLongRead);
  for (size_t i = in.find('\x1b'); i != std::string_view::npos; i = in.find('\x1b', i + 1)) {
    zolva::develop::attach::EscSequence q = zolva::develop::attach::escSequenceAt(in, i);
    Require(q.len >= 1 && i + q.len <= in.size());
  }
  return 0;
}
