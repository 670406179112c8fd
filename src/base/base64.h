// Base64 as Go's encoding/base64 speaks it: the standard and the URL-safe
// alphabets, padded (StdEncoding, URLEncoding) or not (Raw*Encoding).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::base64 {

enum class Alphabet { kStd, kURL };

std::string Encode(std::string_view data, Alphabet alphabet = Alphabet::kStd, bool pad = true);

// Strict decoding: padding must match `pad`, no white space, no stray bytes.
Result<std::string> Decode(std::string_view text, Alphabet alphabet = Alphabet::kStd,
                           bool pad = true);

}  // namespace zolva::base64
