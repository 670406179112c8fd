// The APK package catalogue bundle. It shares the platform connection:
// Close does nothing. Pages chain by next_page_token; there is no paginator.
#pragma once

#include <memory>

#include "base/result.h"
#include "zolvane/platform/apk/v1/apk.platform.grpc.pb.h"

namespace zolva::platform::apkv1 {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::apk::APK::StubInterface& APK() = 0;
  // The connection is the platform client set's: this does nothing.
  virtual Status Close() = 0;
};

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);

}  // namespace zolva::platform::apkv1
