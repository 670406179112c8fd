// A channel that fails every call as a closed connection does, for bundles
// that own their connection and must keep answering their accessors after
// Close.
#pragma once

#include <memory>

#include <grpcpp/channel.h>

#include "base/result.h"

namespace zolva::platform::vulns {

std::shared_ptr<grpc::ChannelInterface> ClosedChannel();

// The error of closing a connection twice.
Error ClosingError();

}  // namespace zolva::platform::vulns
