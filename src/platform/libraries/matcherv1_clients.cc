/*
 * Hands out an image matcher stub over a connection the caller keeps; the stub holds its own share
 * of the channel, so it stays usable while the bundle lives, and Close leaves it untouched.
 */
#include "platform/libraries/matcherv1_clients.h"

namespace zolva::platform::matcherv1 {

namespace {

class Bundle : public Clients {
 public:
  explicit Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn) : stub_(::zolvane::platform::matcher::ImageMatcher::NewStub(conn)) {}
  ::zolvane::platform::matcher::ImageMatcher::StubInterface& ImageMatcher() override { return *stub_; }
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<::zolvane::platform::matcher::ImageMatcher::StubInterface> stub_;
};

}  // namespace

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn);
}

}  // namespace zolva::platform::matcherv1
