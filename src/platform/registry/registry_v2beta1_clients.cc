/*
 * Bundles the beta registry stubs, overlays and overlay bindings included, and implements their
 * paged listings on the Clients base class. Each Iter method describes one list RPC to the shared
 * pager: the request, the noun for errors, the route, the stub, the method and the field holding
 * the items. The All methods add only the collecting step. Both factories build the same Bundle
 * and differ in whether conn_ is set, which has to happen before a listing reads it.
 */
#include "platform/registry/registry_v2beta1_clients.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::registryv2beta1 {

namespace {

class Bundle : public Clients {
 public:
  Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn, connection::ConnectionPtr route)
      : repos_(v2beta1::ReposService::NewStub(conn)),
        tags_(v2beta1::TagsService::NewStub(conn)),
        images_(v2beta1::ImagesService::NewStub(conn)),
        overlays_(v2beta1::OverlaysService::NewStub(conn)),
        overlay_bindings_(v2beta1::OverlayBindingsService::NewStub(conn)) {
    // Set in the body because conn_ is a protected base member, out of reach of the initializer
    // list. The stubs are already built from the channel by then and do not depend on it.
    conn_ = std::move(route);
  }

  v2beta1::ReposService::StubInterface& ReposService() override { return *repos_; }
  v2beta1::TagsService::StubInterface& TagsService() override { return *tags_; }
  v2beta1::ImagesService::StubInterface& ImagesService() override { return *images_; }
  v2beta1::OverlaysService::StubInterface& OverlaysService() override { return *overlays_; }
  v2beta1::OverlayBindingsService::StubInterface& OverlayBindingsService() override { return *overlay_bindings_; }
  // Reports success without releasing anything; stubs and conn_ last until the bundle is
  // destroyed.
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<v2beta1::ReposService::StubInterface> repos_;
  std::unique_ptr<v2beta1::TagsService::StubInterface> tags_;
  std::unique_ptr<v2beta1::ImagesService::StubInterface> images_;
  std::unique_ptr<v2beta1::OverlaysService::StubInterface> overlays_;
  std::unique_ptr<v2beta1::OverlayBindingsService::StubInterface> overlay_bindings_;
};

}  // namespace

// Defined on the base class yet working on the derived bundle's stub, reached through the virtual
// accessor. The method pointer is taken from StubInterface, so any implementation of that
// interface fits. The lambda returns a mutable pointer to the page's items, giving the pager
// access to them inside the response.
iter::Seq<v2beta1::Repo> Clients::ListReposIter(const Context& ctx, const v2beta1::ListReposRequest* request) {
  return platform::PagedList<v2beta1::Repo>(ctx, request, "repos", RouteOf<v2beta1::ReposService>(conn_, "ListRepos"),
                                            ReposService(), &v2beta1::ReposService::StubInterface::ListRepos,
                                            [](v2beta1::ListReposResponse& r) { return r.mutable_repos(); });
}

// Holds every item of every page in memory at once; ListReposIter suits large listings better.
Result<std::vector<v2beta1::Repo>> Clients::ListReposAll(const Context& ctx, const v2beta1::ListReposRequest* request) {
  return iter::All(ListReposIter(ctx, request));
}

iter::Seq<v2beta1::Tag> Clients::ListTagsIter(const Context& ctx, const v2beta1::ListTagsRequest* request) {
  return platform::PagedList<v2beta1::Tag>(ctx, request, "tags", RouteOf<v2beta1::TagsService>(conn_, "ListTags"),
                                           TagsService(), &v2beta1::TagsService::StubInterface::ListTags,
                                           [](v2beta1::ListTagsResponse& r) { return r.mutable_tags(); });
}

Result<std::vector<v2beta1::Tag>> Clients::ListTagsAll(const Context& ctx, const v2beta1::ListTagsRequest* request) {
  return iter::All(ListTagsIter(ctx, request));
}

// To add a listing, follow this pattern and keep four things in step: the service in RouteOf, the
// RPC name in text, the method pointer and the response field the lambda returns.
iter::Seq<v2beta1::Overlay> Clients::ListOverlaysIter(const Context& ctx, const v2beta1::ListOverlaysRequest* request) {
  return platform::PagedList<v2beta1::Overlay>(
      ctx, request, "overlays", RouteOf<v2beta1::OverlaysService>(conn_, "ListOverlays"), OverlaysService(),
      &v2beta1::OverlaysService::StubInterface::ListOverlays,
      [](v2beta1::ListOverlaysResponse& r) { return r.mutable_overlays(); });
}

Result<std::vector<v2beta1::Overlay>> Clients::ListOverlaysAll(const Context& ctx,
                                                               const v2beta1::ListOverlaysRequest* request) {
  return iter::All(ListOverlaysIter(ctx, request));
}

iter::Seq<v2beta1::OverlayBinding> Clients::ListOverlayBindingsIter(
    const Context& ctx, const v2beta1::ListOverlayBindingsRequest* request) {
  // Overlay bindings have a service of their own, so the route and stub come from
  // OverlayBindingsService, not OverlaysService.
  return platform::PagedList<v2beta1::OverlayBinding>(
      ctx, request, "overlay bindings", RouteOf<v2beta1::OverlayBindingsService>(conn_, "ListOverlayBindings"),
      OverlayBindingsService(), &v2beta1::OverlayBindingsService::StubInterface::ListOverlayBindings,
      [](v2beta1::ListOverlayBindingsResponse& r) { return r.mutable_overlay_bindings(); });
}

Result<std::vector<v2beta1::OverlayBinding>> Clients::ListOverlayBindingsAll(
    const Context& ctx, const v2beta1::ListOverlayBindingsRequest* request) {
  return iter::All(ListOverlayBindingsIter(ctx, request));
}

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  // The null route leaves conn_ empty; the stubs work on the given channel all the same.
  return std::make_unique<Bundle>(conn, nullptr);
}

std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn) {
  // Needs a non-null `conn`, since channel() is called on it. The handle is copied into the
  // bundle, so the caller keeps its own.
  return std::make_unique<Bundle>(conn->channel(), conn);
}

}  // namespace zolva::platform::registryv2beta1
