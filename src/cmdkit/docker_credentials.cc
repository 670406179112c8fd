/*
 * Checks a docker credential store request and reports the first thing wrong with it.
 */
#include "cmdkit/docker_credentials.h"

#include "base/json.h"
#include "base/json_bounded.h"

namespace zolva::cmdkit {

Status CheckDockerStoreRequest(std::string_view text) {
  auto j = boundedjson::ParseOrDiscarded(text);
  if (j.is_discarded() || !j.is_object()) return NewError("invalid character in credentials");
  // A missing key reads as "", so absent and empty fields get the same error.
  if (j.value("ServerURL", "").empty()) return NewError("no credentials server URL");
  if (j.value("Username", "").empty()) return NewError("no credentials username");
  return OkStatus();
}

}  // namespace zolva::cmdkit
