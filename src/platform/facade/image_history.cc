/*
 * Each lookup fills one request message from its arguments, sends it through callRegistry, and
 * copies the reply's fields into plain values, so no protobuf type reaches the caller. A failed
 * call returns its error before any result is built. The functions share no state, and arguments
 * go out unchecked, so an empty ID or digest is still sent.
 */
#include "platform/facade/image_history.h"

#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/registry_v1call.h"
#include "platform/facade/internal/time_convert.h"

namespace zolva::platform::facade {

Result<std::vector<TagHistoryEntry>> ListTagHistory(const Context& ctx, Clients& clients, const std::string& tagID) {
  regv1::TagHistoryFilter filter;
  filter.set_parent_id(tagID);
  ZOLVA_ASSIGN_OR_RETURN(regv1::TagHistoryList list, callRegistry<regv1::TagHistoryList>(
                                                         ctx, clients, "ListTagHistory",
                                                         &regv1::Registry::StubInterface::ListTagHistory, filter));
  std::vector<TagHistoryEntry> out;
  // Entries are copied one for one, without sorting or merging, so a digest that the reply lists
  // twice appears twice.
  for (const regv1::TagHistory& h : list.items()) out.push_back({timeFromProto(h.update_timestamp()), h.digest()});
  return out;
}

Result<std::vector<std::string>> ListImageArchs(const Context& ctx, Clients& clients, const std::string& repoID,
                                                const std::string& digest) {
  regv1::ArchRequest req;
  req.set_repo_id(repoID);
  req.set_digest(digest);
  ZOLVA_ASSIGN_OR_RETURN(regv1::Archs archs, callRegistry<regv1::Archs>(ctx, clients, "GetArchs",
                                                                         &regv1::Registry::StubInterface::GetArchs, req));
  return std::vector<std::string>(archs.archs().begin(), archs.archs().end());
}

Result<std::vector<std::string>> ListManifestDigests(const Context& ctx, Clients& clients, const std::string& repoID,
                                                     const std::string& digest, const std::vector<std::string>& archs) {
  regv1::ManifestMetadataFilter req;
  req.set_repo_id(repoID);
  // Each architecture becomes its own filter item with the same index digest: two architectures
  // give two items. An empty list sends a request with only the repository ID.
  for (const std::string& arch : archs) {
    regv1::ManifestMetadataIndexFilter* f = req.add_items()->mutable_index_filter();
    f->set_digest(digest);
    f->set_arch(arch);
  }
  ZOLVA_ASSIGN_OR_RETURN(regv1::ManifestMetadataList list,
                         callRegistry<regv1::ManifestMetadataList>(
                             ctx, clients, "ListManifestMetadata", &regv1::Registry::StubInterface::ListManifestMetadata, req));
  std::vector<std::string> digests;
  // Only the digest is kept, so the result doesn't say which architecture an entry belongs to;
  // don't pair it with the request by position.
  for (const regv1::ManifestMetadata& m : list.items()) digests.push_back(m.digest());
  return digests;
}

Result<std::int64_t> GetImageSize(const Context& ctx, Clients& clients, const std::string& repoID,
                                  const std::string& digest, const std::string& arch) {
  regv1::SizeRequest req;
  req.set_repo_id(repoID);
  req.set_digest(digest);
  req.set_arch(arch);
  ZOLVA_ASSIGN_OR_RETURN(regv1::Size size,
                         callRegistry<regv1::Size>(ctx, clients, "GetSize", &regv1::Registry::StubInterface::GetSize, req));
  return size.size();
}

}  // namespace zolva::platform::facade
