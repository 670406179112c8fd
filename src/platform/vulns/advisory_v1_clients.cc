/*
 * Collects vulnerability metadata across pages into one vector, and supplies the bundle that owns
 * the service stub. ListVulnerabilityMetadataAll works on its own copy of the filter and feeds
 * each reply's token into the next request until a token comes back empty. A failed call, a
 * cancelled context, a repeated token or too many pages ends the walk with an error, and the
 * entries gathered so far are dropped.
 */
#include "platform/vulns/advisory_v1_clients.h"

#include <grpcpp/channel.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/call.h"
#include "primitives/iter/iter.h"

namespace zolva::platform::advisoryv1 {

namespace advisory = ::zolvane::platform::advisory;

namespace {

constexpr char kNoun[] = "vulnerability_metadata";
// Room reserved up front; the page size is the caller's and may be huge.
constexpr int32_t kMaxReserve = 1000;

class Bundle : public Clients {
 public:
  Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn, connection::ConnectionPtr route)
      : service_(advisory::SecurityAdvisory::NewStub(conn)) {
    // conn_ belongs to the base class, so it cannot be set in the initializer list.
    conn_ = std::move(route);
  }

  advisory::SecurityAdvisory::StubInterface& SecurityAdvisory() override { return *service_; }
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<advisory::SecurityAdvisory::StubInterface> service_;
};

}  // namespace

Result<std::vector<advisory::VulnerabilityMetadata>> Clients::ListVulnerabilityMetadataAll(
    const Context& ctx, const advisory::VulnerabilityMetadataFilter* filter) {
  if (!filter) return NewError("at least one vulnerability ID is required");
  if (filter->page_size() < 0) {
    return NewError("page size must not be negative, got " + std::to_string(filter->page_size()));
  }
  advisory::VulnerabilityMetadataFilter page = *filter;
  if (page.page_size() == 0) page.set_page_size(iter::kDefaultPageSize);
  // A token left in the caller's filter would start the walk midway and miss earlier entries.
  page.clear_page_token();

  std::vector<advisory::VulnerabilityMetadata> items;
  // Only a starting capacity: a page size of 5000 reserves 1000, and the vector grows beyond that
  // if needed.
  items.reserve(std::min(page.page_size(), kMaxReserve));
  // A server that keeps handing out tokens, or hands one back, would page forever.
  std::set<std::string> seen;
  auto& stub = SecurityAdvisory();
  const Route route = RouteOf<advisory::SecurityAdvisory>(conn_, "ListVulnerabilityMetadata");
  for (int pages = 0; pages < iter::kMaxPages; ++pages) {
    if (ctx.Done()) return ctx.Err();
    Result<advisory::VulnerabilityMetadataList> list = platform::CallUnary<advisory::VulnerabilityMetadataList>(
        ctx, route, page, [&](grpc::ClientContext* call, const auto& req, auto* out) {
          return stub.ListVulnerabilityMetadata(call, req, out);
        });
    if (!list.ok()) return list.error();
    for (auto& item : *list->mutable_items()) items.push_back(std::move(item));
    const std::string& token = list->next_page_token();
    if (token.empty()) return items;
    // With tokens "a", "b", "a" the third insert finds a duplicate, and the walk stops instead of
    // requesting the same page again.
    if (!seen.insert(token).second) return iter::internal::RepeatedTokenError(kNoun, token);
    page.set_page_token(token);
  }
  // Reached when the last permitted page still named a further one; a partial list is not passed
  // off as complete.
  return iter::internal::CapError(kNoun);
}

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn, nullptr);
}

std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn) {
  return std::make_unique<Bundle>(conn->channel(), conn);
}

}  // namespace zolva::platform::advisoryv1
