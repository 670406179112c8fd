/*
 * Ties a gRPC call to a Context's deadline and cancellation, and turns a failed status into an
 * Error.
 */
#include "platform/call.h"

#include <chrono>

#include "platform/connection/call_watch.h"

namespace zolva::platform {

Error CallError(const grpc::Status& status) { return connection::StatusError(status); }

CancelFunc BindContext(const Context& ctx, grpc::ClientContext& call) {
  if (auto deadline = ctx.Deadline()) {
    // gRPC deadlines are wall-clock times; ours are steady-clock ones.
    call.set_deadline(std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(*deadline - Clock::now()));
  }
  // The hook is given `call` by address, so run the returned function before `call` is destroyed.
  return connection::BindCancel(ctx, &call);
}

}  // namespace zolva::platform
