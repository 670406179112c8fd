/*
 * Converts a finished gRPC status into the program's error type and ties one client call to a
 * Context, so that the context's deadline and its cancellation both reach the RPC.
 */
#include "platform/iamv2/list_pages.h"

#include <chrono>

#include "base/rpc_status.h"

namespace zolva::platform::iamv2 {

Error StatusError(const grpc::Status& status) {
  return NewRpcError(RpcStatus{static_cast<int>(status.error_code()), status.error_message(),
                               status.error_details()});
}

BoundCall::BoundCall(const Context& ctx) {
  if (auto deadline = ctx.Deadline()) {
    // gRPC keeps deadlines on the system clock.
    call_.set_deadline(std::chrono::system_clock::now() + (*deadline - Clock::now()));
  }
  watch_->call = &call_;
  stop_watching_ = ctx.OnDone([watch = watch_] {
    std::lock_guard<std::mutex> lock(watch->mu);
    if (watch->call) watch->call->TryCancel();
  });
}

BoundCall::~BoundCall() {
  if (stop_watching_) stop_watching_();
  // The lock waits out a callback that is inside TryCancel; the null then makes a later callback
  // do nothing.
  std::lock_guard<std::mutex> lock(watch_->mu);
  watch_->call = nullptr;
}

}  // namespace zolva::platform::iamv2
