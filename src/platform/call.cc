#include "platform/call.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "base/rpc_status.h"

namespace zolva::platform {

Error CallError(const grpc::Status& status) {
  return NewRpcError(RpcStatus{static_cast<int>(status.error_code()), status.error_message(),
                               status.error_details()});
}

CancelFunc BindContext(const Context& ctx, grpc::ClientContext& call) {
  if (auto deadline = ctx.Deadline()) {
    // gRPC deadlines are wall-clock times; ours are steady-clock ones.
    call.set_deadline(std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(*deadline - Clock::now()));
  }
  // The context may fire on another thread while the call ends: the guard
  // keeps a late cancellation off a finished call.
  struct Guard {
    std::mutex mu;
    grpc::ClientContext* call;
  };
  auto guard = std::make_shared<Guard>();
  guard->call = &call;
  CancelFunc unhook = ctx.OnDone([guard] {
    std::lock_guard<std::mutex> lock(guard->mu);
    if (guard->call) guard->call->TryCancel();
  });
  return [guard, unhook = std::move(unhook)] {
    unhook();
    std::lock_guard<std::mutex> lock(guard->mu);
    guard->call = nullptr;
  };
}

}  // namespace zolva::platform
