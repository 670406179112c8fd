// Base64 as Go's encoding/base64 speaks it: the standard and the URL-safe
// alphabets, padded (StdEncoding, URLEncoding) or not (Raw*Encoding).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::base64 {

enum class Alphabet { kStd, kURL };

std::string Encode(std::string_view data, Alphabet alphabet = Alphabet::kStd, bool pad = true);
// Encode appending to `out` (large payloads written into a bigger text).
void EncodeTo(std::string& out, std::string_view data, Alphabet alphabet = Alphabet::kStd, bool pad = true);

// Go's decoding: padding must match `pad`, line breaks are skipped, and a
// failure names the offset Go names ("illegal base64 data at input byte N").
Result<std::string> Decode(std::string_view text, Alphabet alphabet = Alphabet::kStd,
                           bool pad = true);

// The URL-safe forms by name (capability bitsets, JWT segments).
inline std::string EncodeURL(std::string_view data, bool pad = true) { return Encode(data, Alphabet::kURL, pad); }
inline Result<std::string> DecodeURL(std::string_view text, bool pad = true) {
  return Decode(text, Alphabet::kURL, pad);
}

}  // namespace zolva::base64
