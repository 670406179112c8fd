/*
 * Lists and deletes image tags through the v2 client and writes tags as JSON. Both operations
 * first obtain the v2 client, and fail at once when the facade has none. A listing then takes one
 * of two paths: a single lookup by identifier, or a filtered walk over the pages. Both paths
 * convert messages to records with the same helper, which empties the message it is given.
 */
#include "platform/facade/tags.h"

#include <grpcpp/client_context.h>

#include "base/json.h"
#include "platform/call.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/repos_convert.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/facade/internal/uidp_convert.h"
#include "platform/factory/factory.h"
#include "platform/registry/registry_v2_clients.h"

namespace zolva::platform::facade {

namespace v2 = ::zolvane::platform::registry::v2;

namespace {

// Takes the texts out of the message: listings carry many thousands.
Tag tagFromV2(v2::Tag&& m) {
  Tag t;
  t.ID = std::move(*m.mutable_uid());
  t.Name = std::move(*m.mutable_name());
  t.Digest = std::move(*m.mutable_digest());
  // Without an update time in the message, LastUpdated keeps its unset state, which JSONTime
  // checks for.
  if (m.has_update_time()) t.LastUpdated = timeFromProto(m.update_time());
  t.Deprecated = m.deprecated();
  for (std::string& bundle : *m.mutable_bundles()) t.Bundles.push_back(std::move(bundle));
  return t;
}

// Turns a null client into an error, so the callers can dereference the result without a check of
// their own.
Result<factory::v2::Clients*> v2Umbrella(Clients& facade) {
  factory::v2::Clients* v2 = facade.V2();
  if (!v2) return NewError("v2 client is not initialized");
  return v2;
}

template <class Resp, class Req>
Result<Resp> callTags(const Context& ctx, factory::v2::Clients& v2, const char* method, const Req& req,
                      grpc::Status (v2::TagsService::StubInterface::*fn)(grpc::ClientContext*, const Req&, Resp*)) {
  return CallMethod<v2::TagsService, Resp>(ctx, v2.Connection(), v2.Registry().TagsService(), method, fn, req);
}

}  // namespace

std::string JSONTime(const Time& t) {
  // The set flag decides here, not the stored value.
  if (!t.set) return "0001-01-01T00:00:00Z";
  return FormatRFC3339Nano(t);
}

void to_json(nlohmann::ordered_json& j, const Tag& t) {
  j = nlohmann::ordered_json::object();
  j["id"] = t.ID;
  j["name"] = t.Name;
  if (!t.Digest.empty()) j["digest"] = t.Digest;
  j["lastUpdated"] = JSONTime(t.LastUpdated);
  if (t.Deprecated) j["deprecated"] = true;
  if (!t.Bundles.empty()) j["bundles"] = t.Bundles;
}

Result<std::vector<Tag>> Clients::ListTags(const Context& ctx, const TagListOptions* options) {
  // The local v2 does not get in the way of names such as v2::Tag below: lookup before "::"
  // ignores variables.
  ZOLVA_ASSIGN_OR_RETURN(factory::v2::Clients * v2, v2Umbrella(*this));
  TagListOptions none;
  const TagListOptions& o = options ? *options : none;
  // This path returns exactly one tag or the error of the call, so a failed lookup does not look
  // like an empty list.
  if (!o.ID.empty()) {
    v2::GetTagRequest req;
    req.set_uid(o.ID);
    ZOLVA_ASSIGN_OR_RETURN(v2::Tag got, callTags<v2::Tag>(ctx, *v2, "GetTag", req, &v2::TagsService::StubInterface::GetTag));
    return std::vector<Tag>{tagFromV2(std::move(got))};
  }
  v2::ListTagsRequest req;
  if (o.UIDP) FillUIDPFilter(*o.UIDP, *req.mutable_uidp());
  req.set_name(o.Name);
  req.set_digest(o.Digest);
  if (o.UpdatedSince.set) timeToProto(o.UpdatedSince, req.mutable_updated_since());
  // The options exclude while the request includes, so each flag is inverted. Default options, all
  // false, ask for all four kinds.
  req.set_include_referrers(!o.ExcludeReferrers);
  req.set_include_dates(!o.ExcludeDates);
  req.set_include_epochs(!o.ExcludeEpochs);
  req.set_include_vcs_snapshots(!o.ExcludeVCSSnapshots);
  req.set_page_size(PageSize());
  std::vector<Tag> tags;
  Error failed;
  // The callback runs inside this statement, so it may capture the locals by reference. On an
  // error it keeps a copy and returns false to end the walk.
  v2->Registry().ListTagsIter(ctx, &req)([&](v2::Tag item, const Error& err) {
    if (err) {
      failed = err;
      return false;
    }
    tags.push_back(tagFromV2(std::move(item)));
    return true;
  });
  // A failure on a later page discards the tags already gathered, so a caller does not take a
  // partial list for a whole one.
  if (failed) return failed;
  return tags;
}

Status Clients::DeleteTag(const Context& ctx, const std::string& id) {
  ZOLVA_ASSIGN_OR_RETURN(factory::v2::Clients * v2, v2Umbrella(*this));
  v2::DeleteTagRequest req;
  req.set_uid(id);
  Result<google::protobuf::Empty> done =
      callTags<google::protobuf::Empty>(ctx, *v2, "DeleteTag", req, &v2::TagsService::StubInterface::DeleteTag);
  if (!done.ok()) return done.error();
  return OkStatus();
}

}  // namespace zolva::platform::facade
