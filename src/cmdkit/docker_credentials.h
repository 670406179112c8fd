// The JSON a docker credential helper reads on `store`, checked below the
// commands so that the helper's command file parses no JSON library.
#pragma once

#include <string_view>

#include "base/result.h"

namespace zolva::cmdkit {

// A `store` request: a JSON object naming a ServerURL and a Username.
// Errors: "invalid character in credentials" (no object), "no credentials
// server URL", "no credentials username".
Status CheckDockerStoreRequest(std::string_view text);

}  // namespace zolva::cmdkit
