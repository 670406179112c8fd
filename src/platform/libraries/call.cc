/*
 * Turns a gRPC status into an error and ties a client context to a Context's deadline and
 * cancellation.
 */
#include "platform/libraries/call.h"

#include <chrono>

#include "base/rpc_status.h"

namespace zolva::platform::libraries {

Error RpcError(const grpc::Status& status) {
  if (status.ok()) return Error();
  return NewRpcError(RpcStatus{static_cast<int>(status.error_code()), status.error_message(),
                               status.error_details()});
}

CancelFunc BindContext(const Context& ctx, grpc::ClientContext& cc) {
  if (auto deadline = ctx.Deadline()) {
    // The steady deadline expressed on the system clock gRPC takes.
    auto left = *deadline - Clock::now();
    // With 5 s left, the deadline becomes the system time plus 5 s.
    cc.set_deadline(std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
  }
  // The callback holds cc by reference, so it must not run once cc is gone.
  return ctx.OnDone([&cc] { cc.TryCancel(); });
}

}  // namespace zolva::platform::libraries
