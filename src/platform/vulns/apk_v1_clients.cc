/*
 * Wraps a generated APK stub, built over the given channel, in a bundle that owns the stub but
 * only shares the channel, so Close leaves it open and the accessor keeps working.
 */
#include "platform/vulns/apk_v1_clients.h"

namespace zolva::platform::apkv1 {

namespace {

namespace apk = ::zolvane::platform::apk;

class Bundle : public Clients {
 public:
  explicit Bundle(std::shared_ptr<grpc::ChannelInterface> conn) : service_(apk::APK::NewStub(std::move(conn))) {}

  apk::APK::StubInterface& APK() override { return *service_; }
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<apk::APK::StubInterface> service_;
};

}  // namespace

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(std::move(conn));
}

}  // namespace zolva::platform::apkv1
