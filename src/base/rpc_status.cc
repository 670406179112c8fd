/*
 * Names remote status codes, wraps a failed status in an Error, and finds it again by walking the
 * error's chain.
 */
#include "base/rpc_status.h"

#include <array>

#include <fmt/format.h>

namespace zolva {

std::string RpcCodeName(int code) {
  // Indexed by code, so the order must match the rpccode constants: kNames[5] is "NotFound".
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",         "Canceled",          "Unknown",          "InvalidArgument",
      "DeadlineExceeded", "NotFound",    "AlreadyExists",    "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted",  "OutOfRange",
      "Unimplemented", "Internal",       "Unavailable",      "DataLoss",
      "Unauthenticated"};
  if (code >= 0 && code < static_cast<int>(kNames.size())) return std::string(kNames[code]);
  return fmt::format("Code({})", code);
}

std::string RpcStatusError::Message() const {
  return fmt::format("rpc error: code = {} desc = {}", RpcCodeName(status_.code), status_.message);
}

Error NewRpcError(RpcStatus status) {
  // An OK status must not become an error node, or a successful call would read as failed.
  if (status.code == rpccode::kOK) return Error();
  return Error(std::make_shared<RpcStatusError>(std::move(status)));
}

std::optional<RpcStatus> FindRpcStatus(const Error& err) {
  for (const Error& e : err.Chain()) {
    // Like Go's errors.As on the status interface: the first carrier decides.
    if (auto* carrier = dynamic_cast<const RpcStatusCarrier*>(e.node())) {
      if (const RpcStatus* s = carrier->CarriedStatus()) return *s;
      // Stops at a carrier without a status, even if an error further along the chain holds one.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace zolva
