/*
 * Builds a gRPC lame channel, which fails calls without reaching a server, and an error with the
 * same cancelled code and text.
 */
#include "platform/vulns/closed_channel.h"

#include <grpc/grpc.h>

#include "base/rpc_status.h"

namespace zolva::platform::vulns {

namespace {
constexpr char kClosing[] = "grpc: the client connection is closing";
}  // namespace

std::shared_ptr<grpc::ChannelInterface> ClosedChannel() {
  grpc_channel* lame = grpc_lame_client_channel_create("closed", GRPC_STATUS_CANCELLED, kClosing);
  // The C++ channel takes ownership of the raw one and destroys it.
  return grpc::CreateChannelInternal("", lame, {});
}

Error ClosingError() { return NewRpcError(RpcStatus{rpccode::kCanceled, kClosing, {}}); }

}  // namespace zolva::platform::vulns
