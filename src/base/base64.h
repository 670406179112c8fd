// Go's encoding/base64 in the two URL-safe forms the platform uses: padded
// (URLEncoding, for capability bitsets) and unpadded (RawURLEncoding, for
// JWT segments and headless-session keys). Failures read as Go's do.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::base64 {

// The URL-safe alphabet ("-" and "_"); `pad` adds "=" up to a multiple of four.
std::string EncodeURL(std::string_view bytes, bool pad = true);

// Decodes the URL-safe alphabet; with `pad` the input must carry its "="
// fill, without it it must not. A bad byte fails with
// "illegal base64 data at input byte %d".
Result<std::string> DecodeURL(std::string_view text, bool pad = true);

}  // namespace zolva::base64
