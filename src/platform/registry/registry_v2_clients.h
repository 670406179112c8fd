// The second-generation registry services behind one interface, with the
// paginators of their list methods. Built over a connection that the
// umbrella client factory owns: the bundle never closes it.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "primitives/iter/iter.h"
#include "zolvane/platform/registry/v2/images.grpc.pb.h"
#include "zolvane/platform/registry/v2/repos.grpc.pb.h"
#include "zolvane/platform/registry/v2/stig_reports.grpc.pb.h"
#include "zolvane/platform/registry/v2/tags.grpc.pb.h"

namespace zolva::platform::registryv2 {

namespace v2 = ::zolvane::platform::registry::v2;

class Clients {
 public:
  virtual ~Clients() = default;
  virtual v2::ReposService::StubInterface& ReposService() = 0;
  virtual v2::TagsService::StubInterface& TagsService() = 0;
  virtual v2::ImagesService::StubInterface& ImagesService() = 0;
  virtual v2::StigReportsService::StubInterface& StigReportsService() = 0;
  // The connection is the caller's: this does nothing and never fails.
  virtual Status Close() = 0;

  // Every repository over all pages ("repos" in errors); `request` may be
  // null and is never changed. Its page_size, or 50, is the page size.
  iter::Seq<v2::Repo> ListReposIter(const Context& ctx, const v2::ListReposRequest* request);
  Result<std::vector<v2::Repo>> ListReposAll(const Context& ctx, const v2::ListReposRequest* request);
  // The whole catalog ("catalog images" in errors).
  iter::Seq<v2::Repo> ListCatalogImagesIter(const Context& ctx, const v2::ListCatalogImagesRequest* request);
  Result<std::vector<v2::Repo>> ListCatalogImagesAll(const Context& ctx,
                                                     const v2::ListCatalogImagesRequest* request);
  // Every tag ("tags" in errors).
  iter::Seq<v2::Tag> ListTagsIter(const Context& ctx, const v2::ListTagsRequest* request);
  Result<std::vector<v2::Tag>> ListTagsAll(const Context& ctx, const v2::ListTagsRequest* request);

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

}  // namespace zolva::platform::registryv2
