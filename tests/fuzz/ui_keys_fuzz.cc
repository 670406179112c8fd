// The terminal key decoder on any typed bytes, in any split: every key but
// a paste has a name, a wheel step only comes as "wheel up" or "wheel
// down", a paste holds no control bytes; and a paste reads the same however
// its reads are cut, the end marker included.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ui/keys.h"
#include "ui/text.h"

namespace {

using zolva::fuzz::Require;
using zolva::ui::Key;
using zolva::ui::KeyDecoder;

void uiKeysFuzzCheck(const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    Require(k.paste || !k.name.empty(), "every key but a paste (which may be empty) has a name");
    Require(k.wheel == 0 || (k.wheel == -1 && k.name == "wheel up") || (k.wheel == 1 && k.name == "wheel down"),
            "a wheel step comes only as a wheel key");
    if (k.paste)
      for (char c : k.runes) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a paste holds no controls");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);
  KeyDecoder split;
  for (std::string_view part : {in.substr(0, cut), in.substr(cut)}) uiKeysFuzzCheck(split.Feed(part));

  // The same bytes, without escapes, as the body of one bracketed paste
  // read in two pieces cut anywhere after its start marker.
  std::string body;
  for (char c : in)
    if (c != '\x1b') body += c;
  const std::string rest = body + "\x1b[201~";
  const size_t at = data[0] % (rest.size() + 1);
  KeyDecoder paste;
  std::vector<Key> keys = paste.Feed("\x1b[200~");
  for (std::string_view part : {std::string_view(rest).substr(0, at), std::string_view(rest).substr(at)}) {
    std::vector<Key> got = paste.Feed(part);
    keys.insert(keys.end(), got.begin(), got.end());
  }
  uiKeysFuzzCheck(keys);
  Require(keys.size() == 1 && keys[0].paste && keys[0].runes == zolva::ui::CleanText(body),
          "a paste reads whole however its reads are cut");
  return 0;
}
