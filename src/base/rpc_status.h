// The status of a failed remote call, as the platform's RPC layer reports it:
// a canonical code, the server's message and the serialized detail records.
// It is kept neutral here (no gRPC types) so that errors can carry it through
// every layer; the platform connection converts its own status into this one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zolva {

// The canonical status codes of remote calls.
namespace rpccode {
inline constexpr int kOK = 0;
inline constexpr int kCanceled = 1;
inline constexpr int kUnknown = 2;
inline constexpr int kInvalidArgument = 3;
inline constexpr int kDeadlineExceeded = 4;
inline constexpr int kNotFound = 5;
inline constexpr int kAlreadyExists = 6;
inline constexpr int kPermissionDenied = 7;
inline constexpr int kResourceExhausted = 8;
inline constexpr int kFailedPrecondition = 9;
inline constexpr int kAborted = 10;
inline constexpr int kOutOfRange = 11;
inline constexpr int kUnimplemented = 12;
inline constexpr int kInternal = 13;
inline constexpr int kUnavailable = 14;
inline constexpr int kDataLoss = 15;
inline constexpr int kUnauthenticated = 16;
}  // namespace rpccode

struct RpcStatus {
  int code = rpccode::kOK;
  std::string message;
  // The serialized google.rpc.Status detail records; opaque at this level,
  // read by whoever knows the detail types (plan refusals, for one).
  std::string details{};
};

// "OK", "Canceled", … "Unauthenticated"; "Code(N)" for a code outside the set.
std::string RpcCodeName(int code);

// Implemented by every error kind that can answer with a remote status (the
// remote-call failure of the frame's error package, among others).
class RpcStatusCarrier {
 public:
  virtual ~RpcStatusCarrier() = default;
  // The carried status; null when the kind has none (counts as OK).
  virtual const RpcStatus* CarriedStatus() const = 0;
};

// The error a failed remote call returns: "rpc error: code = %s desc = %s".
class RpcStatusError : public ErrorNode, public RpcStatusCarrier {
 public:
  explicit RpcStatusError(RpcStatus status) : status_(std::move(status)) {}
  std::string Message() const override;
  const RpcStatus* CarriedStatus() const override { return &status_; }
  const RpcStatus& status() const { return status_; }

 private:
  RpcStatus status_;
};

// An error carrying `status`; no error when its code is OK.
Error NewRpcError(RpcStatus status);

// The status of the first error along the chain that carries one, or none
// when no error of the chain does (or the first carrier holds none).
std::optional<RpcStatus> FindRpcStatus(const Error& err);

}  // namespace zolva
