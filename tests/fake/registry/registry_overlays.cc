// The registry fake's build reports, one-off builds, overlays and bindings.
#include <algorithm>

#include <fmt/format.h>
#include <google/protobuf/util/time_util.h>

#include "tests/fake/registry/registry_api.h"

namespace zolva::fake::registry {

namespace {

using google::protobuf::util::TimeUtil;

constexpr char kExclusion[] = "repository custom overlay and overlay binding not allowed";

// One page of `all` from an offset token this fake handed out; any other
// token is refused like the platform refuses it.
template <class T, class Add>
grpc::Status pageOf(const std::vector<const T*>& all, int size, const std::string& token, Add add, std::string* next) {
  size_t offset = 0;
  if (!token.empty()) {
    size_t used = 0;
    try {
      // stoul throws on text without a leading number and on overflow; the catch then leaves
      // `used` at 0, which can't equal the length of a non-empty token. Trailing text fails the
      // same test: "50x" uses 2 of 3 characters.
      offset = std::stoul(token, &used);
    } catch (...) {
      used = 0;
    }
    // Offset 0 is refused because a page always ends past its start, so "0" is never handed out.
    // An offset equal to the size is accepted and gives an empty page, which can happen when
    // entries were deleted between two calls.
    if (used != token.size() || offset == 0 || offset > all.size())
      return {grpc::StatusCode::INVALID_ARGUMENT, "invalid page token " + token};
  }
  // A size of zero or less falls back to 50 entries.
  size_t end = std::min(all.size(), offset + static_cast<size_t>(size > 0 ? size : 50));
  for (size_t i = offset; i < end; ++i) add(*all[i]);
  if (end < all.size()) *next = std::to_string(end);
  return grpc::Status::OK;
}

// A custom overlay that is present but has no field set serialises to zero bytes and counts as no
// customisation.
bool hasCustomisation(const v2::Repo& r) {
  return r.has_custom_overlay() && r.custom_overlay().ByteSizeLong() > 0;
}

}  // namespace

// The counter is shared by every kind of object, so uids differ even under the same parent. When
// it steps to 1, parent "org" gives "org/00000000b0000001". It takes no lock itself: the callers
// here hold `mu` around it.
std::string RegistryState::nextUID(const std::string& parent) {
  return fmt::format("{}/{:016x}", parent, 0xb0000000L + ++counter_);
}

void RegistryState::ClearCalls() {
  std::lock_guard<std::mutex> held(mu);
  calls_.clear();
}

void RegistryState::AddBuildReport(v1::BuildReport report) {
  std::lock_guard<std::mutex> held(mu);
  reports.push_back(std::move(report));
}

// Replaces the single canned answer that BuildImage gives from then on, whichever known repo is
// asked for.
void RegistryState::SetBuildImageAnswer(v1::BuildImageResponse answer) {
  std::lock_guard<std::mutex> held(mu);
  buildAnswer = std::move(answer);
}

// Seeds an overlay directly, without CreateOverlay's checks on parent and name. The returned
// reference points into the map and outlives the lock taken here, so a caller that uses it while
// calls are being served isn't protected by `mu`.
v2b::Overlay& RegistryState::AddOverlay(const std::string& org, std::string name, v2b::CustomOverlay config) {
  std::lock_guard<std::mutex> held(mu);
  v2b::Overlay o;
  o.set_uid(nextUID(org));
  o.set_name(std::move(name));
  *o.mutable_config() = std::move(config);
  // The key is copied out first so that it doesn't refer into the message that is moved from on
  // the next line.
  std::string uid = o.uid();
  return overlays[uid] = std::move(o);
}

// Returns a copy, so the caller can read it after the lock is gone and later updates don't change
// it.
std::optional<v2b::Overlay> RegistryState::FindOverlay(std::string_view uid) const {
  std::lock_guard<std::mutex> held(mu);
  auto it = overlays.find(std::string(uid));
  if (it == overlays.end()) return std::nullopt;
  return it->second;
}

std::optional<v2b::OverlayBinding> RegistryState::FindBinding(std::string_view uid) const {
  std::lock_guard<std::mutex> held(mu);
  auto it = bindings.find(std::string(uid));
  if (it == bindings.end()) return std::nullopt;
  return it->second;
}

// Filters first, then sorts, then cuts to the page size; the order matters because the cut has to
// drop the oldest matches. There is no page token: a caller reaches older reports by passing
// `started_before`.
grpc::Status RegistryService::ListBuildReports(grpc::ServerContext* ctx, const v1::BuildReportFilter* req,
                                               v1::BuildReportList* resp) {
  // In each handler here begin runs first, before the handler takes `mu`, and a status other than
  // OK ends the call before any state is read.
  if (auto s = s_.begin(ctx, "v1.ListBuildReports", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  // Holds pointers into `reports`, which stay valid because the lock is kept until the matches are
  // copied into the response.
  std::vector<const v1::BuildReport*> matched;
  for (const v1::BuildReport& r : s_.reports) {
    // A report's own id selects it too (the one-off build names its report).
    bool itself = req->has_uidp() && req->uidp().descendants_of() == r.id();
    if (req->has_uidp() && !itself && !MatchesUIDPFilter(req->uidp(), r.id())) continue;
    // The bound is strict: a report started exactly at `started_before` is left out, so passing
    // the oldest time seen doesn't return that report again.
    if (req->has_started_before() && !(r.started_at() < req->started_before())) continue;
    matched.push_back(&r);
  }
  // The most recent first, as the platform picks its window.
  std::stable_sort(matched.begin(), matched.end(), [](const v1::BuildReport* a, const v1::BuildReport* b) {
    // Comparing nanoseconds orders reports within the same second; reports with equal times keep
    // the order they were added in, since the sort is stable.
    return TimeUtil::TimestampToNanoseconds(a->started_at()) > TimeUtil::TimestampToNanoseconds(b->started_at());
  });
  // Five matches with a page size of 2 leave the two most recent; a page size of 0 returns every
  // match.
  if (req->page_size() > 0 && matched.size() > static_cast<size_t>(req->page_size())) matched.resize(req->page_size());
  for (const v1::BuildReport* r : matched) *resp->add_reports() = *r;
  return grpc::Status::OK;
}

grpc::Status KestilService::BuildImage(grpc::ServerContext* ctx, const v1::BuildImageRequest* req,
                                       v1::BuildImageResponse* resp) {
  if (auto s = s_.begin(ctx, "BuildImage", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  // Only the repo is checked against the state. The rest of the request has no influence on the
  // answer.
  if (!s_.repos.count(req->repo_uidp())) return {grpc::StatusCode::NOT_FOUND, "no repo instance found"};
  *resp = s_.buildAnswer;
  return grpc::Status::OK;
}

grpc::Status OverlaysService::GetOverlay(grpc::ServerContext* ctx, const v2b::GetOverlayRequest* req,
                                         v2b::Overlay* resp) {
  if (auto s = s_.begin(ctx, "GetOverlay", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.overlays.find(req->uid());
  if (it == s_.overlays.end()) return {grpc::StatusCode::NOT_FOUND, "overlay not found"};
  *resp = it->second;
  return grpc::Status::OK;
}

// Both filters are optional and combine: an overlay has to pass the uid filter and carry exactly
// the given name. An empty name means no name filter.
grpc::Status OverlaysService::ListOverlays(grpc::ServerContext* ctx, const v2b::ListOverlaysRequest* req,
                                           v2b::ListOverlaysResponse* resp) {
  if (auto s = s_.begin(ctx, "ListOverlays", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  std::vector<const v2b::Overlay*> matched;
  for (const auto& [uid, o] : s_.overlays) {
    if (req->has_uidp() && !MatchesUIDPFilter(req->uidp(), uid)) continue;
    if (!req->name().empty() && o.name() != req->name()) continue;
    matched.push_back(&o);
  }
  // The request's page size wins, then the fake's own `overlay_page_size`, and pageOf's default
  // applies if that isn't positive either. Tokens are offsets into the filtered list, so a caller
  // must repeat the same filters on every page.
  return pageOf(matched, req->page_size() > 0 ? req->page_size() : s_.overlay_page_size, req->page_token(),
                [&](const v2b::Overlay& o) { *resp->add_overlays() = o; }, resp->mutable_next_page_token());
}

grpc::Status OverlaysService::CreateOverlay(grpc::ServerContext* ctx, const v2b::CreateOverlayRequest* req,
                                            v2b::Overlay* resp) {
  if (auto s = s_.begin(ctx, "CreateOverlay", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  // A slash marks a uid below an organization, so "org" is accepted as parent and "org/abc" is
  // not.
  if (req->parent().empty() || req->parent().find('/') != std::string::npos)
    return {grpc::StatusCode::INVALID_ARGUMENT, "overlays are created under an organization"};
  if (req->overlay().name().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "name is required"};
  // Starts from the caller's whole message, then overwrites any uid it carried. Names are not
  // checked for duplicates.
  v2b::Overlay o = req->overlay();
  o.set_uid(s_.nextUID(req->parent()));
  *resp = s_.overlays[o.uid()] = o;
  return grpc::Status::OK;
}

grpc::Status OverlaysService::UpdateOverlay(grpc::ServerContext* ctx, const v2b::UpdateOverlayRequest* req,
                                            v2b::Overlay* resp) {
  if (auto s = s_.begin(ctx, "UpdateOverlay", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.overlays.find(req->overlay().uid());
  if (it == s_.overlays.end()) return {grpc::StatusCode::NOT_FOUND, "overlay not found"};
  // Checked after the lookup, so an unknown uid gives NOT_FOUND even when the mask is empty too.
  if (req->update_mask().paths().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "update_mask is required"};
  // Only masked fields are taken from the request. "config" replaces the whole config rather than
  // merging into it, so a field left out of the new config is gone.
  for (const std::string& path : req->update_mask().paths()) {
    if (path == "name") it->second.set_name(req->overlay().name());
    else if (path == "config") *it->second.mutable_config() = req->overlay().config();
    else return {grpc::StatusCode::INVALID_ARGUMENT, "invalid update mask path " + path};
  }
  *resp = it->second;
  return grpc::Status::OK;
}

grpc::Status OverlaysService::DeleteOverlay(grpc::ServerContext* ctx, const v2b::DeleteOverlayRequest* req,
                                            google::protobuf::Empty*) {
  if (auto s = s_.begin(ctx, "DeleteOverlay", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  if (!s_.overlays.count(req->uid())) return {grpc::StatusCode::NOT_FOUND, "overlay not found"};
  // Bindings refer to their overlay by uid, so one that is still bound can't be removed: its
  // bindings have to be deleted first.
  for (const auto& [uid, b] : s_.bindings)
    if (b.overlay().uid() == req->uid()) return {grpc::StatusCode::FAILED_PRECONDITION, "overlay is still attached"};
  s_.overlays.erase(req->uid());
  return grpc::Status::OK;
}

grpc::Status OverlayBindingsService::CreateOverlayBinding(grpc::ServerContext* ctx,
                                                          const v2b::CreateOverlayBindingRequest* req,
                                                          v2b::OverlayBinding* resp) {
  if (auto s = s_.begin(ctx, "CreateOverlayBinding", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  const v2b::Overlay* overlay = nullptr;
  // The request may give a uid or a name. The loop runs to the end, so among several matches the
  // last one in map order is used.
  for (const auto& [uid, o] : s_.overlays)
    if (uid == req->overlay() || o.name() == req->overlay()) overlay = &o;
  if (!overlay) return {grpc::StatusCode::NOT_FOUND, "overlay not found: " + req->overlay()};
  if (req->tag_selector().kind() == v2b::TagSelector::KIND_UNSPECIFIED)
    return {grpc::StatusCode::INVALID_ARGUMENT, "tag_selector.kind is required"};
  v2b::OverlayBinding b;
  // A binding for all repos skips both the repo lookup and the exclusion check, and its `repo`
  // field stays unset; the parent then serves only as the prefix of the new uid.
  if (!req->all_repos()) {
    auto repo = s_.repos.find(req->parent());
    if (repo == s_.repos.end()) return {grpc::StatusCode::NOT_FOUND, "no repo instance found"};
    // A repo's own custom overlay and a bound overlay exclude each other; this enforces the rule
    // from the binding's side.
    if (hasCustomisation(repo->second)) return {grpc::StatusCode::FAILED_PRECONDITION, kExclusion};
    b.set_repo(req->parent());
  }
  // The binding stores a copy of the overlay, not a reference. UpdateOverlay changes only the
  // entry in `overlays`, while DeleteOverlay and the list filter rely on the uid inside this copy.
  b.set_uid(s_.nextUID(req->parent()));
  *b.mutable_overlay() = *overlay;
  *b.mutable_tag_selector() = req->tag_selector();
  b.set_all_repos(req->all_repos());
  *resp = s_.bindings[b.uid()] = b;
  return grpc::Status::OK;
}

grpc::Status OverlayBindingsService::UpdateOverlayBinding(grpc::ServerContext* ctx,
                                                          const v2b::UpdateOverlayBindingRequest* req,
                                                          v2b::OverlayBinding* resp) {
  if (auto s = s_.begin(ctx, "UpdateOverlayBinding", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.bindings.find(req->overlay_binding().uid());
  if (it == s_.bindings.end()) return {grpc::StatusCode::NOT_FOUND, "overlay binding not found"};
  // The tag selector is the one field that can change. Unlike in UpdateOverlay, an empty mask is
  // accepted: the loop does nothing and the binding is returned as it stands.
  for (const std::string& path : req->update_mask().paths()) {
    if (path != "tag_selector") return {grpc::StatusCode::INVALID_ARGUMENT, "invalid update mask path " + path};
    *it->second.mutable_tag_selector() = req->overlay_binding().tag_selector();
  }
  *resp = it->second;
  return grpc::Status::OK;
}

grpc::Status OverlayBindingsService::ListOverlayBindings(grpc::ServerContext* ctx,
                                                         const v2b::ListOverlayBindingsRequest* req,
                                                         v2b::ListOverlayBindingsResponse* resp) {
  if (auto s = s_.begin(ctx, "ListOverlayBindings", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  std::vector<const v2b::OverlayBinding*> matched;
  for (const auto& [uid, b] : s_.bindings) {
    if (req->has_uidp() && !MatchesUIDPFilter(req->uidp(), uid)) continue;
    // This filter matches the overlay's uid only, although a binding can be created by overlay
    // name.
    if (!req->overlay().empty() && b.overlay().uid() != req->overlay()) continue;
    matched.push_back(&b);
  }
  return pageOf(matched, req->page_size() > 0 ? req->page_size() : s_.overlay_page_size, req->page_token(),
                [&](const v2b::OverlayBinding& b) { *resp->add_overlay_bindings() = b; },
                resp->mutable_next_page_token());
}

grpc::Status OverlayBindingsService::DeleteOverlayBinding(grpc::ServerContext* ctx,
                                                          const v2b::DeleteOverlayBindingRequest* req,
                                                          google::protobuf::Empty*) {
  if (auto s = s_.begin(ctx, "DeleteOverlayBinding", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  // erase returns the number of entries removed, so the lookup and the deletion are one step.
  if (s_.bindings.erase(req->uid()) == 0) return {grpc::StatusCode::NOT_FOUND, "overlay binding not found"};
  return grpc::Status::OK;
}

// Answers from the service's own `names_` map of id to name, in one response without paging.
grpc::Status GroupsV1Service::List(grpc::ServerContext* ctx, const ::zolvane::platform::iam::GroupFilter* req,
                                   ::zolvane::platform::iam::GroupList* resp) {
  if (auto s = s_.begin(ctx, "v1.Groups.List", *req); !s.ok()) return s;
  for (const auto& [id, name] : names_) {
    if (req->has_uidp() && !MatchesUIDPFilter(req->uidp(), id)) continue;
    auto* g = resp->add_items();
    g->set_id(id);
    g->set_name(name);
  }
  return grpc::Status::OK;
}

}  // namespace zolva::fake::registry
