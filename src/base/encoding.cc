/*
 * Hands base64 work to the base64 module with the alphabet and padding rule each form needs, and
 * does hexadecimal itself, two digits to a byte. Decoders return bad text as an error, which the
 * canonical form uses only as a test.
 */
#include "base/encoding.h"

#include "base/base64.h"

namespace zolva::encoding {

std::string Base64Encode(std::string_view data) { return base64::Encode(data); }

Result<std::string> Base64Decode(std::string_view text) { return base64::Decode(text); }

Result<std::string> Base64URLDecode(std::string_view text) { return base64::Decode(text, base64::Alphabet::kURL); }

// Padded or not, in either alphabet.
Result<std::string> Base64DecodeLenient(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // With the padding gone both attempts run unpadded; if neither accepts the text, the error
  // returned is the URL-safe one.
  auto std_form = base64::Decode(text, base64::Alphabet::kStd, false);
  if (std_form.ok()) return std_form;
  return base64::Decode(text, base64::Alphabet::kURL, false);
}

std::string HexEncode(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string CanonicalHex(std::string_view text) {
  // Odd-length text such as ABC does not decode and keeps its capitals, while AB12 becomes ab12.
  if (!HexDecode(text).ok()) return std::string(text);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Tested first, so that text[i + 1] below stays in range.
  if (text.size() % 2 != 0) return NewError("encoding/hex: odd length hex string");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // The first bad character of the pair is named: for zg it is z.
      char bad = hi < 0 ? text[i] : text[i + 1];
      return Errorf("encoding/hex: invalid byte: U+{:04X} '{}'", static_cast<unsigned char>(bad), bad);
    }
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

}  // namespace zolva::encoding
