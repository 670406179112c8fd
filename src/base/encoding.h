// Byte encodings shared by the areas that read signed documents: base64 in
// the standard and URL-safe alphabets, and hexadecimal.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::encoding {

// Standard alphabet with padding (Go's base64.StdEncoding).
std::string Base64Encode(std::string_view data);
// Strict decoding: padding required, no white space, no trailing bits.
Result<std::string> Base64Decode(std::string_view text);
// URL-safe alphabet with padding (Go's base64.URLEncoding).
Result<std::string> Base64URLDecode(std::string_view text);
// Either alphabet, padding optional: protobuf JSON accepts both for bytes.
Result<std::string> Base64DecodeLenient(std::string_view text);

std::string HexEncode(std::string_view data);  // lowercase
Result<std::string> HexDecode(std::string_view text);
// A digest as installers compare it: hexadecimal text in lower case
// (hashlib's hexdigest), any other text as it is.
std::string CanonicalHex(std::string_view text);

}  // namespace zolva::encoding
