/*
 * Answers the libraries catalog's gRPC calls from lists and canned messages held in a State that
 * each service reaches through s_. A handler first calls Begin and returns its status if that is
 * not OK, then applies its checks on required or limited fields, and locks mu while it reads or
 * changes the state. The paged lists filter with matching, cut out a page with slice and copy just
 * that page into the answer. Begin runs before mu is taken, whereas slice needs its caller to hold
 * mu.
 */
#include "tests/fake/platform/libraries_catalog_service.h"

#include <algorithm>

#include <fmt/format.h>

namespace zolva::fake::librariescatalog {

namespace {

using grpc::Status;
using grpc::StatusCode;

// Tests only that a parent is given, not that it exists. Apart from creating and listing
// entitlements, the handlers that call this use the parent for nothing else, so their answers are
// the same for any parent.
Status requireParent(const std::string& parent) {
  if (parent.empty()) return {StatusCode::INVALID_ARGUMENT, "parent_id is required"};
  return Status::OK;
}

// Keeps the order of `all`, which lets a page token be a plain offset into the result. The
// pointers lead into `all` itself, so the caller must hold mu until the page is copied out.
template <class Item, class Keep>
std::vector<const Item*> matching(const std::vector<Item>& all, Keep keep) {
  std::vector<const Item*> out;
  for (const Item& item : all)
    if (keep(item)) out.push_back(&item);
  return out;
}

// Strictly earlier: nanos decide only when the seconds are equal, and equal times are not before
// each other.
bool before(const google::protobuf::Timestamp& a, const google::protobuf::Timestamp& b) {
  return a.seconds() != b.seconds() ? a.seconds() < b.seconds() : a.nanos() < b.nanos();
}

// The bounds as the service reads them: a bound that is present applies,
// even an empty one (1970), and an entry without a date is outside any.
bool withinBounds(const lib::MalwareBlockListFilter& f, const lib::MalwareBlockListEntry& e) {
  // The range is half open: with since = 100 s an entry blocked at exactly 100 s is kept, with
  // before = 100 s it is dropped. Without either bound an undated entry passes.
  if (f.has_since() && (!e.has_blocked_at() || before(e.blocked_at(), f.since()))) return false;
  if (f.has_before() && (!e.has_blocked_at() || !before(e.blocked_at(), f.before()))) return false;
  return true;
}

// Takes copies because both texts are lowered in place, so "NPM" equals "npm" and the request
// stays as it was.
bool lowerEqual(std::string a, std::string b) {
  auto lower = [](std::string& s) { std::transform(s.begin(), s.end(), s.begin(), ::tolower); };
  lower(a);
  lower(b);
  return a == b;
}

}  // namespace

// Builds the full name with its leading slash, as in "/zolvane.platform.libraries.Artifacts/List".
std::string Method(std::string_view service, std::string_view method) {
  return fmt::format("/zolvane.platform.libraries.{}/{}", service, method);
}

void State::SetMaxPage(int size) {
  std::lock_guard<std::mutex> held(mu);
  maxPage_ = size;
}

void State::SetTotal(std::optional<int64_t> total) {
  std::lock_guard<std::mutex> held(mu);
  total_ = total;
}

void State::SetRepeatToken(bool repeat) {
  std::lock_guard<std::mutex> held(mu);
  repeat_ = repeat;
}

// Turns a token and a requested size into the range [from, to) of n matches. With n = 120, no size
// asked and a cap of at least 50, the pages are 0..50 with token "p50", 50..100 with "p100", then
// 100..120 with an empty token, which ends the listing. Reads and extends issued_ without locking.
Status State::slice(const std::string& token, int64_t asked, size_t n, size_t* from, size_t* to, std::string* next) {
  *from = 0;
  if (!token.empty()) {
    // Only tokens handed out earlier pass, so the number parse below sees nothing but "p" and
    // digits. A token holds an offset and no filter: the caller must repeat its filter to get the
    // following page. If fewer matches remain than the offset, the page is empty and the last.
    if (!issued_.count(token)) return {StatusCode::INVALID_ARGUMENT, "invalid page token"};
    *from = std::stoul(token.substr(1));
  }
  if (asked <= 0) asked = 50;
  size_t size = static_cast<size_t>(std::min<int64_t>(asked, maxPage_));
  *to = std::min(n, *from + size);
  next->clear();
  // With repeat_ on, a request that brings "p50" and has more to come gets "p50" again, so a
  // client that just follows tokens would fetch the same page over and over. The first page still
  // gets a fresh token.
  if (*to < n) *next = repeat_ && !token.empty() ? token : "p" + std::to_string(*to);
  if (!next->empty()) issued_.insert(*next);
  return Status::OK;
}

Status ArtifactsService::List(grpc::ServerContext* ctx, const lib::ArtifactFilter* req, lib::ArtifactList* resp) {
  if (Status st = s_.Begin(ctx, Method("Artifacts", "List"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto kept = matching(s_.artifacts, [&](const lib::Artifact& a) {
    // No ecosystems in the filter means all of them. The query is a case-sensitive substring, so
    // "log" finds "catalog".
    bool inEcosystem = req->ecosystems().empty() ||
                       std::find(req->ecosystems().begin(), req->ecosystems().end(), a.ecosystem()) !=
                           req->ecosystems().end();
    return inEcosystem && (req->query().empty() || a.name().find(req->query()) != std::string::npos);
  });
  size_t from = 0, to = 0;
  std::string next;
  if (Status st = s_.slice(req->page_token(), req->page_size(), kept.size(), &from, &to, &next); !st.ok()) return st;
  for (size_t i = from; i < to; ++i) *resp->add_items() = *kept[i];
  resp->set_next_page_token(next);
  // The total is taken from all matches, not from the page just copied.
  resp->set_total_artifacts(static_cast<int32_t>(s_.totalOf(kept.size())));
  return Status::OK;
}

Status ArtifactsService::ListVersions(grpc::ServerContext* ctx, const lib::ArtifactVersionFilter* req,
                                      lib::ArtifactVersionList* resp) {
  if (Status st = s_.Begin(ctx, Method("Artifacts", "ListVersions"), *req); !st.ok()) return st;
  // The id only has to be present; the same canned versions answer every id.
  if (req->id().empty()) return {StatusCode::INVALID_ARGUMENT, "id is required"};
  std::lock_guard<std::mutex> held(s_.mu);
  *resp = s_.versions;
  return Status::OK;
}

Status ArtifactsService::GetArtifactCount(grpc::ServerContext* ctx, const lib::GetArtifactCountRequest* req,
                                          lib::GetArtifactCountResponse* resp) {
  if (Status st = s_.Begin(ctx, Method("Artifacts", "GetArtifactCount"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  *resp = s_.counts;
  return Status::OK;
}

Status MalwareService::ListBlockList(grpc::ServerContext* ctx, const lib::MalwareBlockListFilter* req,
                                     lib::MalwareBlockListEntryList* resp) {
  if (Status st = s_.Begin(ctx, Method("Malware", "ListBlockList"), *req); !st.ok()) return st;
  // Too large a size is refused here rather than cut down: 1000 goes on to slice and its cap, 1001
  // is an error.
  if (req->page_size() > 1000) return {StatusCode::INVALID_ARGUMENT, "page_size must be at most 1000"};
  std::lock_guard<std::mutex> held(s_.mu);
  auto kept = matching(s_.malware, [&](const lib::MalwareBlockListEntry& e) {
    return (req->package_name().empty() || e.package_name() == req->package_name()) &&
           (req->ecosystem().empty() || lowerEqual(e.ecosystem(), req->ecosystem())) && withinBounds(*req, e);
  });
  size_t from = 0, to = 0;
  std::string next;
  if (Status st = s_.slice(req->page_token(), req->page_size(), kept.size(), &from, &to, &next); !st.ok()) return st;
  for (size_t i = from; i < to; ++i) *resp->add_items() = *kept[i];
  resp->set_next_page_token(next);
  resp->set_total_count(s_.totalOf(kept.size()));
  return Status::OK;
}

Status ResolutionCacheService::Zap(grpc::ServerContext* ctx, const lib::ZapResolutionCacheRequest* req,
                                   lib::ZapResolutionCacheSummary* resp) {
  // Inside this class the plain name Status means the member function of that name, which hides
  // the using declaration, so the bodies must write grpc::Status.
  if (grpc::Status st = s_.Begin(ctx, Method("ResolutionCache", "Zap"), *req); !st.ok()) return st;
  if (grpc::Status st = requireParent(req->parent_id()); !st.ok()) return st;
  if (!req->dry_run() && req->idempotency_key().empty())
    return {StatusCode::INVALID_ARGUMENT, "idempotency_key is required"};
  std::lock_guard<std::mutex> held(s_.mu);
  *resp = s_.zapSummary;
  // Set after the canned summary is copied, since the copy would overwrite it.
  resp->set_dry_run(req->dry_run());
  // insert reports false for a key seen before: the first zap with key "a" is fresh, the second is
  // marked as replayed. A dry run skips the insert, so it does not use up a key.
  if (!req->dry_run() && !s_.zapKeys.insert(req->idempotency_key()).second) resp->set_replayed(true);
  return grpc::Status::OK;
}

Status ResolutionCacheService::SetOptOut(grpc::ServerContext* ctx, const lib::ResolutionCacheOptOutRequest* req,
                                         lib::ResolutionCacheOptOut* resp) {
  if (grpc::Status st = s_.Begin(ctx, Method("ResolutionCache", "SetOptOut"), *req); !st.ok()) return st;
  if (grpc::Status st = requireParent(req->parent_id()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // UNKNOWN selects every watermark. The reference changes the stored one, so a later Status call
  // shows the new setting; if nothing matches, the answer is empty but still OK.
  for (lib::ResolutionCacheWatermark& w : s_.watermarks)
    if (req->ecosystem() == lib::UNKNOWN || w.ecosystem() == req->ecosystem()) {
      w.set_opted_out(req->opted_out());
      *resp->add_watermarks() = w;
    }
  return grpc::Status::OK;
}

Status ResolutionCacheService::Status(grpc::ServerContext* ctx, const lib::ResolutionCacheStatusFilter* req,
                                      lib::ResolutionCacheStatus* resp) {
  if (grpc::Status st = s_.Begin(ctx, Method("ResolutionCache", "Status"), *req); !st.ok()) return st;
  if (grpc::Status st = requireParent(req->parent_id()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  for (const auto& w : s_.watermarks) *resp->add_watermarks() = w;
  return grpc::Status::OK;
}

grpc::Status ResolutionCacheService::List(grpc::ServerContext* ctx, const lib::ResolutionCacheEntryFilter* req,
                                          lib::ResolutionCacheEntryList* resp) {
  if (grpc::Status st = s_.Begin(ctx, Method("ResolutionCache", "List"), *req); !st.ok()) return st;
  if (grpc::Status st = requireParent(req->parent_id()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // All conditions must hold, and an unset one lets everything through. rfind from position 0
  // tests the prefix only: "lod" finds "lodash" but not "my-lodash".
  auto kept = matching(s_.cacheEntries, [&](const lib::ResolutionCacheEntry& e) {
    return (req->ecosystem() == lib::UNKNOWN || e.ecosystem() == req->ecosystem()) &&
           (req->package_name().empty() || e.package_name() == req->package_name()) &&
           (req->package_prefix().empty() || e.package_name().rfind(req->package_prefix(), 0) == 0) &&
           (req->tier() == lib::TIER_UNSPECIFIED || e.tier() == req->tier()) && (!req->live_only() || e.live());
  });
  size_t from = 0, to = 0;
  std::string next;
  if (grpc::Status st = s_.slice(req->cursor(), req->page_size(), kept.size(), &from, &to, &next); !st.ok()) return st;
  for (size_t i = from; i < to; ++i) *resp->add_items() = *kept[i];
  resp->set_next_cursor(next);
  resp->set_total_count(s_.totalOf(kept.size()));
  return grpc::Status::OK;
}

grpc::Status EntitlementsService::Create(grpc::ServerContext* ctx, const lib::CreateEntitlementRequest* req,
                                         lib::Entitlement* resp) {
  if (grpc::Status st = s_.Begin(ctx, Method("Entitlements", "Create"), *req); !st.ok()) return st;
  if (grpc::Status st = requireParent(req->parent_id()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // The refusal is checked before the duplicate, so a refused ecosystem gives PERMISSION_DENIED
  // even if an entitlement for it exists. The duplicate check compares the ecosystem alone,
  // whatever the parent.
  if (s_.refusedEcosystems.count(req->ecosystem()))
    return {StatusCode::PERMISSION_DENIED, "not allowed to entitle this ecosystem"};
  for (const lib::Entitlement& e : s_.entitlements)
    if (e.ecosystem() == req->ecosystem()) return {StatusCode::ALREADY_EXISTS, "entitlement exists"};
  lib::Entitlement made;
  // The id is the parent's path plus 16 hex digits: when the counter goes from 0 to 1, parent
  // "org" gives "org/00000000e0000001". Starting with the parent is what ties the entitlement to
  // it, as no other field set here names the parent.
  made.set_id(fmt::format("{}/{:016x}", req->parent_id(), 0xe0000000L + ++s_.counter));
  made.set_ecosystem(req->ecosystem());
  made.set_policy(req->policy());
  made.set_source(req->source());
  s_.entitlements.push_back(made);
  *resp = made;
  return grpc::Status::OK;
}

grpc::Status EntitlementsService::List(grpc::ServerContext* ctx, const lib::EntitlementFilter* req,
                                       lib::EntitlementList* resp) {
  if (grpc::Status st = s_.Begin(ctx, Method("Entitlements", "List"), *req); !st.ok()) return st;
  if (grpc::Status st = requireParent(req->parent_id()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  for (const lib::Entitlement& e : s_.entitlements)
    if (IsDescendant(e.id(), req->parent_id()) &&
        (req->ecosystems().empty() ||
         std::find(req->ecosystems().begin(), req->ecosystems().end(), e.ecosystem()) != req->ecosystems().end()))
      *resp->add_items() = e;
  return grpc::Status::OK;
}

grpc::Status EntitlementsService::Delete(grpc::ServerContext* ctx, const lib::DeleteEntitlementRequest* req,
                                         google::protobuf::Empty*) {
  if (grpc::Status st = s_.Begin(ctx, Method("Entitlements", "Delete"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // Finds the entitlement by its exact id. Deleting it twice gives NOT_FOUND the second time, and
  // its ecosystem can then be entitled again.
  auto it = std::find_if(s_.entitlements.begin(), s_.entitlements.end(),
                         [&](const lib::Entitlement& e) { return e.id() == req->id(); });
  if (it == s_.entitlements.end()) return {StatusCode::NOT_FOUND, "entitlement not found"};
  s_.entitlements.erase(it);
  return grpc::Status::OK;
}

}  // namespace zolva::fake::librariescatalog
