// One call of a first-generation registry service (Registry, Charts,
// Entitlements) through the facade's API connection and its call wrapper.
// Included by facade sources only.
#pragma once

#include <string_view>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "base/context.h"
#include "base/result.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/facade/facade.h"
#include "platform/registry/registry_v1_clients.h"

namespace zolva::platform::facade {

namespace regv1 = ::zolvane::platform::registry;

// One call of the generated `Service`'s `method` on `stub`, over the
// facade's API connection.
template <class Service, class Resp, class Req, class Stub>
Result<Resp> callRegistryService(const Context& ctx, Clients& clients, Stub& stub, std::string_view method,
                                 grpc::Status (Stub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
  return CallMethod<Service, Resp>(ctx, clients.V1().Connection(), stub, method, fn, req);
}

// The Registry service's `method`.
template <class Resp, class Req>
Result<Resp> callRegistry(const Context& ctx, Clients& clients, std::string_view method,
                          grpc::Status (regv1::Registry::StubInterface::*fn)(grpc::ClientContext*, const Req&, Resp*),
                          const Req& req) {
  return callRegistryService<regv1::Registry>(ctx, clients, clients.V1().Registry().Registry(), method, fn, req);
}

}  // namespace zolva::platform::facade
