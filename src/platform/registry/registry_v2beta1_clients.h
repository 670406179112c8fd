// The beta second-generation registry services (repositories, tags, images,
// overlays and overlay bindings) behind one interface, with the paginators
// of their list methods. Built over a connection that the umbrella client
// factory owns: the bundle never closes it.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "primitives/iter/iter.h"
#include "zolvane/platform/registry/v2beta1/images.grpc.pb.h"
#include "zolvane/platform/registry/v2beta1/overlay_bindings.grpc.pb.h"
#include "zolvane/platform/registry/v2beta1/overlays.grpc.pb.h"
#include "zolvane/platform/registry/v2beta1/repos.grpc.pb.h"
#include "zolvane/platform/registry/v2beta1/tags.grpc.pb.h"

namespace zolva::platform::registryv2beta1 {

namespace v2beta1 = ::zolvane::platform::registry::v2beta1;

class Clients {
 public:
  virtual ~Clients() = default;
  virtual v2beta1::ReposService::StubInterface& ReposService() = 0;
  virtual v2beta1::TagsService::StubInterface& TagsService() = 0;
  virtual v2beta1::ImagesService::StubInterface& ImagesService() = 0;
  virtual v2beta1::OverlaysService::StubInterface& OverlaysService() = 0;
  virtual v2beta1::OverlayBindingsService::StubInterface& OverlayBindingsService() = 0;
  // The connection is the caller's: this does nothing and never fails.
  virtual Status Close() = 0;

  // Each pages its list method to the end; `request` may be null and is
  // never changed. Its page_size, or 50, is the page size. Errors name the
  // listing: "repos", "tags", "overlays", "overlay bindings".
  iter::Seq<v2beta1::Repo> ListReposIter(const Context& ctx, const v2beta1::ListReposRequest* request);
  Result<std::vector<v2beta1::Repo>> ListReposAll(const Context& ctx, const v2beta1::ListReposRequest* request);
  iter::Seq<v2beta1::Tag> ListTagsIter(const Context& ctx, const v2beta1::ListTagsRequest* request);
  Result<std::vector<v2beta1::Tag>> ListTagsAll(const Context& ctx, const v2beta1::ListTagsRequest* request);
  iter::Seq<v2beta1::Overlay> ListOverlaysIter(const Context& ctx, const v2beta1::ListOverlaysRequest* request);
  Result<std::vector<v2beta1::Overlay>> ListOverlaysAll(const Context& ctx,
                                                        const v2beta1::ListOverlaysRequest* request);
  iter::Seq<v2beta1::OverlayBinding> ListOverlayBindingsIter(const Context& ctx,
                                                             const v2beta1::ListOverlayBindingsRequest* request);
  Result<std::vector<v2beta1::OverlayBinding>> ListOverlayBindingsAll(
      const Context& ctx, const v2beta1::ListOverlayBindingsRequest* request);

 protected:
  // The connection whose call wrapper the bundle's own calls go through;
  // none for a bundle over a bare channel.
  connection::ConnectionPtr conn_;
};

// Makes every stub over `conn`; no network work, never fails.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);
// The same over our connection: the bundle's own calls go through its call
// wrapper (identity metadata, credential, retries, session id, call log).
std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn);

}  // namespace zolva::platform::registryv2beta1
