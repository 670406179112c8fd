// The session menu's key reader on any typed input, in any split: it never
// carries more than 64 bytes, every event's end lies within the read's
// scanned bytes and grows, and keys of kind Char and pasted text hold
// printable ASCII only, never more of it than the read holds. A key report
// in any keyboard mode's form names a key of printable ASCII at most, and
// never the menu key (that is the menu-key test's alone).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "develop/attach/menukey.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using namespace zolva::develop::attach;
  using zolva::fuzz::Require;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);
  KeyReader reader;
  reader.setPaste(data[0] & 0x80);
  for (std::string_view part : {in.substr(0, cut), in.substr(cut)}) {
    KeyReader::Read r = reader.read(part);
    Require(reader.partial().size() <= kKeyCarry);
    size_t last = 0;
    for (const KeyEvent& e : r.keys) {
      Require(e.end > last && e.end <= reader.scanned().size());
      last = e.end;
      if (e.k == KeyKind::Char) Require(e.r >= 0x20 && e.r <= 0x7e);
    }
    Require(r.text.size() <= reader.scanned().size());
    for (char t : r.text) Require(t >= 0x20 && t <= 0x7e);
  }
  C1Converted c = c1ToEsc(in);
  Require(c.tail.size() < 4);
  keyPressCSI(in, 'u');
  for (char final : {'u', '~', 'A', 'B'}) {
    KeyEvent e = reportedKey(in, final);
    Require(e.k != KeyKind::Menu);
    Require(e.k == KeyKind::Char ? e.r >= 0x20 && e.r <= 0x7e : e.r == 0);
    Require(e.k == KeyKind::None || keyPressCSI(in, final));
  }
  return 0;
}
