/*
 * Bundles the second-generation registry stubs and implements the paged listings on the Clients
 * base class. A listing passes the request, a route built from conn_ and a stub method to the
 * shared pager; the All variants collect the matching sequence into a vector. The factories decide
 * whether conn_ holds a connection or is null.
 */
#include "platform/registry/registry_v2_clients.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::registryv2 {

namespace {

class Bundle : public Clients {
 public:
  Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn, connection::ConnectionPtr route)
      : repos_(v2::ReposService::NewStub(conn)),
        tags_(v2::TagsService::NewStub(conn)),
        images_(v2::ImagesService::NewStub(conn)),
        stig_reports_(v2::StigReportsService::NewStub(conn)) {
    // conn_ belongs to the base class, so it cannot be named in this constructor's initializer
    // list and is assigned here instead. Being a base member, it is also destroyed after the
    // stubs.
    conn_ = std::move(route);
  }

  v2::ReposService::StubInterface& ReposService() override { return *repos_; }
  v2::TagsService::StubInterface& TagsService() override { return *tags_; }
  v2::ImagesService::StubInterface& ImagesService() override { return *images_; }
  v2::StigReportsService::StubInterface& StigReportsService() override { return *stig_reports_; }
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<v2::ReposService::StubInterface> repos_;
  std::unique_ptr<v2::TagsService::StubInterface> tags_;
  std::unique_ptr<v2::ImagesService::StubInterface> images_;
  std::unique_ptr<v2::StigReportsService::StubInterface> stig_reports_;
};

}  // namespace

// ReposService() is a virtual call that yields the bundle's own stub, by reference, so that
// reference is good only while the bundle exists. The route names the RPC as text and the method
// pointer names it again; change both together.
iter::Seq<v2::Repo> Clients::ListReposIter(const Context& ctx, const v2::ListReposRequest* request) {
  return platform::PagedList<v2::Repo>(ctx, request, "repos", RouteOf<v2::ReposService>(conn_, "ListRepos"),
                                       ReposService(), &v2::ReposService::StubInterface::ListRepos,
                                       [](v2::ListReposResponse& r) { return r.mutable_repos(); });
}

Result<std::vector<v2::Repo>> Clients::ListReposAll(const Context& ctx, const v2::ListReposRequest* request) {
  return iter::All(ListReposIter(ctx, request));
}

iter::Seq<v2::Repo> Clients::ListCatalogImagesIter(const Context& ctx, const v2::ListCatalogImagesRequest* request) {
  // The catalog RPC answers with the same ListReposResponse as ListRepos, which is why the items
  // are Repo and are taken from repos.
  return platform::PagedList<v2::Repo>(
      ctx, request, "catalog images", RouteOf<v2::ReposService>(conn_, "ListCatalogImages"), ReposService(),
      &v2::ReposService::StubInterface::ListCatalogImages, [](v2::ListReposResponse& r) { return r.mutable_repos(); });
}

Result<std::vector<v2::Repo>> Clients::ListCatalogImagesAll(const Context& ctx,
                                                            const v2::ListCatalogImagesRequest* request) {
  return iter::All(ListCatalogImagesIter(ctx, request));
}

iter::Seq<v2::Tag> Clients::ListTagsIter(const Context& ctx, const v2::ListTagsRequest* request) {
  return platform::PagedList<v2::Tag>(ctx, request, "tags", RouteOf<v2::TagsService>(conn_, "ListTags"), TagsService(),
                                      &v2::TagsService::StubInterface::ListTags,
                                      [](v2::ListTagsResponse& r) { return r.mutable_tags(); });
}

Result<std::vector<v2::Tag>> Clients::ListTagsAll(const Context& ctx, const v2::ListTagsRequest* request) {
  return iter::All(ListTagsIter(ctx, request));
}

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  // A bare channel has no call wrapper, so conn_ stays null and RouteOf receives that null.
  return std::make_unique<Bundle>(conn, nullptr);
}

std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn) {
  // `conn` is dereferenced for its channel and must not be null. The stubs use that channel, while
  // the bundle keeps a shared handle to the connection for its routes.
  return std::make_unique<Bundle>(conn->channel(), conn);
}

}  // namespace zolva::platform::registryv2
