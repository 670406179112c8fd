/*
 * Answers the repository, tag and registry calls of two API generations, v1 and v2, out of one
 * in-memory RegistryState, so a repository made through either is seen by both. Tests fill the
 * state with the Add and Set methods and read back the recorded calls. Each handler first passes
 * through begin(), which records the call, checks the bearer token, waits the configured latency
 * and hands out a queued failure. Only then does the handler lock `mu` and work on the maps,
 * because begin() and AddRepo() lock the same non-recursive mutex themselves. The v2 lists are
 * paged by offset tokens, and v2 ListTags also reuses its last match list for as long as the tag
 * generation stays the same.
 */
#include "tests/fake/registry/registry_api.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <google/protobuf/util/time_util.h>

#include "tests/fake/platform/uidp_match.h"

namespace zolva::fake::registry {

namespace {

// Used by page() when a request asks for a size of zero or less.
constexpr int kDefaultPageSize = 50;

// The tag kinds the listing can leave out.
bool isReferrer(const std::string& n) { return n.rfind("sha256-", 0) == 0; }
// An empty string is not digits, which keeps a name ending in a bare "-r" from counting as an
// epoch.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// "latest-20260914": a dash and eight digits at the end.
bool isDate(const std::string& n) {
  // "latest-20260914" has 15 characters, so the dash is looked for at index 6 and the digits from
  // index 7. The size test comes first because the subtraction would wrap on a shorter name; it
  // also asks for at least one character before the dash.
  return n.size() > 9 && n[n.size() - 9] == '-' && digits(std::string_view(n).substr(n.size() - 8));
}
// "1.2.3-r4": "-r" and digits at the end.
bool isEpoch(const std::string& n) {
  // The last "-r" counts: "1.2.3-rc1-r4" is an epoch through its "4", while "1.2.3-rc1" is not,
  // since "c1" holds a letter.
  size_t at = n.rfind("-r");
  return at != std::string::npos && digits(std::string_view(n).substr(at + 2));
}
// The marker may stand anywhere in the name, not just at the end.
bool isVCSSnapshot(const std::string& n) { return n.find("_git") != std::string::npos; }

// The offset a page token stands for; a token this fake never handed out
// is refused like the platform refuses it.
std::optional<size_t> pageOffset(const std::string& token, size_t total) {
  // No token means the first page, and this is the one way to get offset 0.
  if (token.empty()) return 0;
  size_t offset = 0;
  // std::stoul throws on text that is no number and on one too large, and it stops quietly at the
  // first character it can't use. Comparing `used` with the length therefore refuses a token such
  // as "50x".
  try {
    size_t used = 0;
    offset = std::stoul(token, &used);
    if (used != token.size()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  // page() never hands out "0", so it is refused here. An offset equal to `total` passes and gives
  // an empty page, which can happen when entries were deleted between two pages.
  if (offset == 0 || offset > total) return std::nullopt;
  return offset;
}

// One page of `all`, or the refusal of a bad token.
template <class T, class Add>
grpc::Status page(const std::vector<const T*>& all, int32_t size, const std::string& token, Add add,
                  std::string* next) {
  // With 120 matches and no size given, the pages are 0 to 49, 50 to 99 and 100 to 119, and the
  // tokens are "50" and "100". The last page leaves `next` untouched, which tells the client to
  // stop. A token is an offset into the matches of this request, so the client has to repeat the
  // same filter with it.
  std::optional<size_t> offset = pageOffset(token, all.size());
  if (!offset) return {grpc::StatusCode::INVALID_ARGUMENT, "invalid page token " + token};
  size_t n = size > 0 ? static_cast<size_t>(size) : kDefaultPageSize;
  size_t end = std::min(all.size(), *offset + n);
  for (size_t i = *offset; i < end; ++i) add(*all[i]);
  if (end < all.size()) *next = std::to_string(end);
  return grpc::Status::OK;
}

// The entries of `map` a filter can match: those under its children_of or
// descendants_of prefix (keys are UIDPs, so they sort together), else all.
template <class Map>
std::pair<typename Map::const_iterator, typename Map::const_iterator> candidates(
    const Map& map, const ::zolvane::platform::common::UIDPFilter* f) {
  // children_of is taken first, and descendants_of counts only when that is empty. A null filter,
  // or one with neither set, gives the whole map.
  std::string under = !f ? "" : !f->children_of().empty() ? f->children_of() : f->descendants_of();
  if (under.empty()) return {map.begin(), map.end()};
  // The slash keeps siblings with a common beginning apart: "a/b/" is no prefix of "a/bc/d". It
  // also leaves out the entry "a/b" itself.
  under += "/";
  // In an ordered map the keys with one prefix stand next to each other, so the walk can end at
  // the first key without it. The range also holds deeper levels than children_of asks for, so
  // callers still put each key through MatchesUIDPFilter.
  auto first = map.lower_bound(under);
  auto last = first;
  while (last != map.end() && last->first.compare(0, under.size(), under) == 0) ++last;
  return {first, last};
}

// The v2 values 1 to 6 become 4 to 9 in v1, and anything else becomes UNKNOWN.
// RegistryService::CreateRepo does the reverse, so a change to the offset of 3 or to the range
// must be made in both places.
v1::CatalogTier tierToV1(v2::CatalogTier t) {
  return t >= 1 && t <= 6 ? static_cast<v1::CatalogTier>(t + 3) : v1::UNKNOWN;
}

// Only these fields cross over to v1; the creation time, sync_config and custom_overlay are left
// behind.
v1::Repo repoToV1(const v2::Repo& r) {
  v1::Repo m;
  m.set_id(r.uid());
  m.set_name(r.name());
  m.set_description(r.description());
  m.set_catalog_tier(tierToV1(r.catalog_tier()));
  *m.mutable_bundles() = r.bundles();
  *m.mutable_active_tags() = r.active_tags();
  *m.mutable_aliases() = r.aliases();
  return m;
}

}  // namespace

// begin() compares the whole header with "Bearer " plus this token. An empty token turns the check
// off.
void RegistryState::RequireBearer(std::string token) {
  std::lock_guard<std::mutex> held(mu);
  bearer_ = std::move(token);
}

// Holds for each later call of either generation, until it is set again.
void RegistryState::SetLatency(std::chrono::milliseconds latency) {
  std::lock_guard<std::mutex> held(mu);
  latency_ = latency;
}

// `method` is the name a handler passes to begin(). The v1 handlers put "v1." in front, so
// "ListTags" and "v1.ListTags" are two different names here.
void RegistryState::FailWith(std::string method, grpc::Status status, int times, int after) {
  std::lock_guard<std::mutex> held(mu);
  failures_.Add(method, std::move(status), times, after);
}

// The lock ends on return but the reference lives on, so a caller that writes through it while
// calls are being served takes `mu` again, as both CreateRepo handlers do. Names are not checked
// for duplicates here; the handlers do that.
v2::Repo& RegistryState::AddRepo(const std::string& parent, std::string name) {
  std::lock_guard<std::mutex> held(mu);
  v2::Repo r;
  // The uid is the parent, a slash and 16 hex digits: a count of 1 gives
  // "<parent>/00000000c0000001". Having the parent as prefix is what lets candidates() find
  // children by key. Repositories, tags and catalog images share the counter but start from
  // different bases.
  r.set_uid(fmt::format("{}/{:016x}", parent, 0xc0000000L + ++counter_));
  r.set_name(std::move(name));
  *r.mutable_create_time() = google::protobuf::util::TimeUtil::GetCurrentTime();
  std::string uid = r.uid();
  return repos[uid] = std::move(r);
}

// `repo` is the uid of the repository and becomes the prefix of the tag's uid; nothing checks that
// such a repository exists.
v2::Tag& RegistryState::AddTag(const std::string& repo, std::string name, std::string digest,
                               std::chrono::system_clock::time_point updated) {
  std::lock_guard<std::mutex> held(mu);
  v2::Tag t;
  t.set_uid(fmt::format("{}/{:016x}", repo, 0xd0000000L + ++counter_));
  t.set_name(std::move(name));
  t.set_digest(std::move(digest));
  *t.mutable_update_time() = google::protobuf::util::TimeUtil::NanosecondsToTimestamp(
      std::chrono::duration_cast<std::chrono::nanoseconds>(updated.time_since_epoch()).count());
  std::string uid = t.uid();
  // Makes the match list kept by TagsService::ListTags stale, so the next listing sees the new
  // tag. A later write through the returned reference does not move this number.
  ++tagGeneration;
  return tags[uid] = std::move(t);
}

// Gives back a copy, so the caller can read it without holding `mu`.
std::optional<v2::Repo> RegistryState::FindRepo(std::string_view uid) const {
  std::lock_guard<std::mutex> held(mu);
  auto it = repos.find(std::string(uid));
  if (it == repos.end()) return std::nullopt;
  return it->second;
}

// Replaces an earlier status. The key is the repository's uid, and GetSyncStatus looks at it only
// once it has found the repository.
void RegistryState::SetSyncStatus(const std::string& repo, v1::SyncStatus status) {
  std::lock_guard<std::mutex> held(mu);
  syncs[repo] = std::move(status);
}

// `tag` is the tag's uid, not its name. Entries are served in the order they were added and are
// not sorted by `when`, so a test adds them in the order it wants to see.
void RegistryState::AddHistory(const std::string& tag, std::chrono::system_clock::time_point when, std::string digest) {
  std::lock_guard<std::mutex> held(mu);
  v1::TagHistory h;
  *h.mutable_update_timestamp() = google::protobuf::util::TimeUtil::NanosecondsToTimestamp(
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
  h.set_digest(std::move(digest));
  history[tag].push_back(std::move(h));
}

// The key is the pair of repository uid and digest, so one digest can have different architectures
// in two repositories. An empty `archs` still counts as an index, unlike a digest that was never
// set.
void RegistryState::SetIndex(const std::string& repo, const std::string& digest, std::vector<Arch> archs) {
  std::lock_guard<std::mutex> held(mu);
  indexes[{repo, digest}] = std::move(archs);
}

// Catalog images are kept apart from `repos`: ListCatalogImages serves them, while GetRepo and
// ListRepos don't find them.
v2::Repo& RegistryState::AddCatalogImage(std::string name) {
  std::lock_guard<std::mutex> held(mu);
  v2::Repo r;
  r.set_uid(fmt::format("{:040x}/{:016x}", 0xca7a1, 0xe0000000L + ++counter_));
  r.set_name(std::move(name));
  return catalog.emplace_back(std::move(r));
}

// An empty `method` selects the calls of all methods. Calls that begin() refused are in the list
// too.
std::vector<RecordedCall> RegistryState::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> held(mu);
  std::vector<RecordedCall> out;
  for (const auto& c : calls_)
    if (method.empty() || c.method == method) out.push_back(c);
  return out;
}

// The caller must not hold `mu`. The order matters to tests: a call is recorded before it can be
// refused, and one with a bad token returns at once, without the wait and without using up a
// queued failure.
grpc::Status RegistryState::begin(grpc::ServerContext* ctx, const std::string& method,
                                  const google::protobuf::Message& req) {
  RecordedCall call = RecordCall(ctx, method, req);
  // Read out before `call` is moved into the list below.
  std::string authorization = call.Metadata("authorization");
  std::chrono::milliseconds latency;
  {
    std::lock_guard<std::mutex> held(mu);
    calls_.push_back(std::move(call));
    latency = latency_;
    if (!bearer_.empty() && authorization != "Bearer " + bearer_) {
      return {grpc::StatusCode::UNAUTHENTICATED, "missing or invalid bearer token"};
    }
  }
  // The sleep runs without the lock, so slow calls overlap as they would on a real server instead
  // of queueing behind each other.
  if (latency.count() > 0) std::this_thread::sleep_for(latency);
  std::lock_guard<std::mutex> held(mu);
  return failures_.Next(method);
}

// Slows only v2 ListRepos requests that carry no name, on top of the general latency.
void RegistryState::SetUnnamedRepoListLatency(std::chrono::milliseconds latency) {
  unnamedRepoListLatency_ = latency;
}

// Raises the recorded maximum without a lock. When the exchange fails, `seen` is loaded with the
// current value and the test runs again: with `now` at 3 and another thread having just stored 4,
// the loop ends and the 4 stays.
void RegistryState::enterTagList() {
  int now = ++inFlight_;
  int seen = maxInFlight_.load();
  while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
  }
}

// Has to follow each enterTagList() exactly once, or later counts are off.
void RegistryState::leaveTagList() { --inFlight_; }

// ---- v2 repositories.

grpc::Status ReposService::GetRepo(grpc::ServerContext* ctx, const v2::GetRepoRequest* req, v2::Repo* resp) {
  if (auto s = s_.begin(ctx, "GetRepo", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.repos.find(req->uid());
  if (it == s_.repos.end()) return {grpc::StatusCode::NOT_FOUND, "no repo instance found for " + req->uid()};
  *resp = it->second;
  return grpc::Status::OK;
}

grpc::Status ReposService::CreateRepo(grpc::ServerContext* ctx, const v2::CreateRepoRequest* req, v2::Repo* resp) {
  if (auto s = s_.begin(ctx, "CreateRepo", *req); !s.ok()) return s;
  // Checked before any lookup, so a request without a parent or a name is refused whatever the
  // state holds.
  if (req->parent().empty() || req->repo().name().empty()) {
    return {grpc::StatusCode::INVALID_ARGUMENT, "parent and repo name are required"};
  }
  {
    // The block gives up the lock before AddRepo() takes it; holding it across that call would
    // deadlock.
    std::lock_guard<std::mutex> held(s_.mu);
    for (const auto& [uid, r] : s_.repos)
      if (IsChild(uid, req->parent()) && r.name() == req->repo().name())
        return {grpc::StatusCode::ALREADY_EXISTS, "repo already exists"};
  }
  v2::Repo& created = s_.AddRepo(req->parent(), req->repo().name());
  std::lock_guard<std::mutex> held(s_.mu);
  // The assignment below replaces the whole message, including any uid or time the client sent, so
  // the values AddRepo() made are saved first and put back after.
  std::string uid = created.uid();
  auto create_time = created.create_time();
  created = req->repo();
  created.set_uid(uid);
  *created.mutable_create_time() = create_time;
  *resp = created;
  return grpc::Status::OK;
}

grpc::Status ReposService::UpdateRepo(grpc::ServerContext* ctx, const v2::UpdateRepoRequest* req, v2::Repo* resp) {
  if (auto s = s_.begin(ctx, "UpdateRepo", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  // An unknown repository is reported before a missing mask.
  auto it = s_.repos.find(req->repo().uid());
  if (it == s_.repos.end()) return {grpc::StatusCode::NOT_FOUND, "no repo instance found for " + req->repo().uid()};
  if (req->update_mask().paths().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "update_mask is required"};
  v2::Repo& stored = it->second;
  // A field changes only when the mask names it, and then it takes the request's value even if
  // that is empty: "description" with no text sent blanks the stored description.
  for (const std::string& path : req->update_mask().paths()) {
    if (path == "name") stored.set_name(req->repo().name());
    else if (path == "description") stored.set_description(req->repo().description());
    else if (path == "catalog_tier") stored.set_catalog_tier(req->repo().catalog_tier());
    else if (path == "bundles") *stored.mutable_bundles() = req->repo().bundles();
    else if (path == "aliases") *stored.mutable_aliases() = req->repo().aliases();
    else if (path == "sync_config") *stored.mutable_sync_config() = req->repo().sync_config();
    else if (path == "custom_overlay") *stored.mutable_custom_overlay() = req->repo().custom_overlay();
    else return {grpc::StatusCode::INVALID_ARGUMENT, "invalid update mask path " + path};
  }
  *resp = stored;
  return grpc::Status::OK;
}

grpc::Status ReposService::DeleteRepo(grpc::ServerContext* ctx, const v2::DeleteRepoRequest* req,
                                      google::protobuf::Empty*) {
  if (auto s = s_.begin(ctx, "DeleteRepo", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  // Only the repository entry goes. Tags, sync status and indexes stored under its uid stay in
  // their own maps.
  if (s_.repos.erase(req->uid()) == 0) return {grpc::StatusCode::NOT_FOUND, "no repo instance found for " + req->uid()};
  return grpc::Status::OK;
}

grpc::Status ReposService::ListRepos(grpc::ServerContext* ctx, const v2::ListReposRequest* req,
                                     v2::ListReposResponse* resp) {
  if (auto s = s_.begin(ctx, "ListRepos", *req); !s.ok()) return s;
  if (!req->has_name()) {
    // Waits in steps of 10 ms so that a client's cancellation ends the handler early, and does so
    // before taking `mu`, leaving other calls free to run.
    auto until = std::chrono::steady_clock::now() + s_.unnamedRepoListLatency();
    while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard<std::mutex> held(s_.mu);
  // These pointers lead into the stored map, so the lock has to be held until page() has copied
  // the entries out.
  std::vector<const v2::Repo*> matched;
  auto [first, last] = candidates(s_.repos, req->has_uidp() ? &req->uidp() : nullptr);
  for (auto it = first; it != last; ++it) {
    const auto& [uid, r] = *it;
    if (req->has_name() && r.name() != req->name()) continue;
    if (req->has_uidp() && !MatchesUIDPFilter(req->uidp(), uid)) continue;
    matched.push_back(&r);
  }
  return page(matched, req->page_size(), req->page_token(), [&](const v2::Repo& r) { *resp->add_repos() = r; },
              resp->mutable_next_page_token());
}

grpc::Status ReposService::ListCatalogImages(grpc::ServerContext* ctx, const v2::ListCatalogImagesRequest* req,
                                             v2::ListReposResponse* resp) {
  if (auto s = s_.begin(ctx, "ListCatalogImages", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  std::vector<const v2::Repo*> matched;
  // The name matches as a substring here, whereas ListRepos wants it equal.
  for (const v2::Repo& r : s_.catalog)
    if (!req->has_name() || r.name().find(req->name()) != std::string::npos) matched.push_back(&r);
  // Counts all matches, not just those on this page.
  resp->set_total_count(static_cast<int64_t>(matched.size()));
  return page(matched, req->page_size(), req->page_token(), [&](const v2::Repo& r) { *resp->add_repos() = r; },
              resp->mutable_next_page_token());
}

// ---- v2 tags.

grpc::Status TagsService::GetTag(grpc::ServerContext* ctx, const v2::GetTagRequest* req, v2::Tag* resp) {
  if (auto s = s_.begin(ctx, "GetTag", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.tags.find(req->uid());
  if (it == s_.tags.end()) return {grpc::StatusCode::NOT_FOUND, "tag not found"};
  *resp = it->second;
  return grpc::Status::OK;
}

namespace {

// The result points into `tags`, so it is good only until one of those entries is erased. The
// caller holds `mu`.
std::vector<const v2::Tag*> matchingTags(const std::map<std::string, v2::Tag>& tags, const v2::ListTagsRequest& req) {
  std::vector<const v2::Tag*> matched;
  auto [first, last] = candidates(tags, req.has_uidp() ? &req.uidp() : nullptr);
  for (auto it = first; it != last; ++it) {
    const auto& [uid, t] = *it;
    const std::string& n = t.name();
    if (req.has_uidp() && !MatchesUIDPFilter(req.uidp(), uid)) continue;
    if (!req.name().empty() && n != req.name()) continue;
    if (!req.digest().empty() && t.digest() != req.digest()) continue;
    // Compares whole seconds: a tag updated at 10.2 s is still listed for an updated_since of 10.9
    // s.
    if (req.has_updated_since() && t.update_time().seconds() < req.updated_since().seconds()) continue;
    // A tag that is of several kinds needs every matching flag: "1.2_git20260914-r0" shows up only
    // with both epochs and VCS snapshots included. This holds for a request by exact name too, so
    // asking for "latest-20260914" without include_dates finds nothing.
    if ((!req.include_referrers() && isReferrer(n)) || (!req.include_dates() && isDate(n)) ||
        (!req.include_epochs() && isEpoch(n)) || (!req.include_vcs_snapshots() && isVCSSnapshot(n)))
      continue;
    matched.push_back(&t);
  }
  return matched;
}

}  // namespace

grpc::Status TagsService::ListTags(grpc::ServerContext* ctx, const v2::ListTagsRequest* req,
                                   v2::ListTagsResponse* resp) {
  // Counted before begin(), so the time spent in its latency sleep is in flight as well; that is
  // what makes parallel listings overlap measurably. There is one way out of this method, so that
  // a failed call is also counted down.
  s_.enterTagList();
  grpc::Status s = s_.begin(ctx, "ListTags", *req);
  if (s.ok()) {
    std::lock_guard<std::mutex> held(s_.mu);
    // The key is the request without its page fields, so the requests for pages "50" and "100" of
    // one listing find the same entry and the tags are not filtered again for each page.
    v2::ListTagsRequest filter = *req;
    filter.clear_page_token();
    filter.clear_page_size();
    std::string key = filter.SerializeAsString();
    auto& cached = s_.tagListMatches;
    // The kept list holds pointers into `tags`. Adding to a std::map doesn't move its entries, but
    // erasing frees them, so the generation test must come before any use of the list. Only one
    // filter is remembered; two listings taking turns rebuild it each time.
    if (!cached.valid || cached.generation != s_.tagGeneration || cached.filter != key) {
      cached = {true, s_.tagGeneration, std::move(key), matchingTags(s_.tags, *req)};
    }
    const std::vector<const v2::Tag*>& matched = cached.tags;
    s = page(matched, req->page_size(), req->page_token(), [&](const v2::Tag& t) { *resp->add_tags() = t; },
             resp->mutable_next_page_token());
  }
  s_.leaveTagList();
  return s;
}

grpc::Status TagsService::DeleteTag(grpc::ServerContext* ctx, const v2::DeleteTagRequest* req,
                                    google::protobuf::Empty*) {
  if (auto s = s_.begin(ctx, "DeleteTag", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  if (s_.tags.erase(req->uid()) == 0) return {grpc::StatusCode::NOT_FOUND, "tag not found"};
  // Must happen under the same lock as the erase. Without it the next ListTags with an unchanged
  // filter would read the deleted tag through a kept pointer.
  ++s_.tagGeneration;
  return grpc::Status::OK;
}

// ---- The first generation.

grpc::Status RegistryService::CreateRepo(grpc::ServerContext* ctx, const v1::CreateRepoRequest* req, v1::Repo* resp) {
  if (auto s = s_.begin(ctx, "v1.CreateRepo", *req); !s.ok()) return s;
  if (req->parent_id().empty() || req->repo().name().empty()) {
    return {grpc::StatusCode::INVALID_ARGUMENT, "parent_id and repo name are required"};
  }
  {
    std::lock_guard<std::mutex> held(s_.mu);
    // A duplicate name is refused only when the client sets prevent_existing; v2 refuses it in
    // every case.
    for (const auto& [uid, r] : s_.repos)
      if (req->prevent_existing() && IsChild(uid, req->parent_id()) && r.name() == req->repo().name())
        return {grpc::StatusCode::ALREADY_EXISTS, "repo already exists"};
  }
  v2::Repo& created = s_.AddRepo(req->parent_id(), req->repo().name());
  std::lock_guard<std::mutex> held(s_.mu);
  // Turns v1 tiers 4 to 9 back into 1 to 6, so a 7 is stored as 4 and repoToV1() answers 7 again.
  // Of the repository sent, only the name and the tier are kept.
  created.set_catalog_tier(req->repo().catalog_tier() >= 4 && req->repo().catalog_tier() <= 9
                               ? static_cast<v2::CatalogTier>(req->repo().catalog_tier() - 3)
                               : v2::CATALOG_TIER_UNSPECIFIED);
  *resp = repoToV1(created);
  return grpc::Status::OK;
}

grpc::Status RegistryService::ListRepos(grpc::ServerContext* ctx, const v1::RepoFilter* req, v1::RepoList* resp) {
  if (auto s = s_.begin(ctx, "v1.ListRepos", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  // All criteria given must hold together, and the answer comes whole, with no pages.
  for (const auto& [uid, r] : s_.repos) {
    if (!req->id().empty() && uid != req->id()) continue;
    if (!req->name().empty() && r.name() != req->name()) continue;
    if (req->has_uidp() && !MatchesUIDPFilter(req->uidp(), uid)) continue;
    *resp->add_items() = repoToV1(r);
  }
  return grpc::Status::OK;
}

grpc::Status RegistryService::ListTags(grpc::ServerContext* ctx, const v1::TagFilter* req, v1::TagList* resp) {
  if (auto s = s_.begin(ctx, "v1.ListTags", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  // Unlike v2, this leaves out no kind of tag, so referrers and dated tags are listed without a
  // flag. It doesn't count towards the tag listings in flight either.
  auto [first, last] = candidates(s_.tags, req->has_uidp() ? &req->uidp() : nullptr);
  for (auto it = first; it != last; ++it) {
    const auto& [uid, t] = *it;
    if (req->has_uidp() && !MatchesUIDPFilter(req->uidp(), uid)) continue;
    if (!req->name().empty() && t.name() != req->name()) continue;
    v1::Tag* out = resp->add_items();
    out->set_id(uid);
    out->set_name(t.name());
    out->set_digest(t.digest());
    *out->mutable_last_updated() = t.update_time();
  }
  return grpc::Status::OK;
}

grpc::Status RegistryService::GetSyncStatus(grpc::ServerContext* ctx, const v1::GetSyncStatusRequest* req,
                                            v1::SyncStatus* resp) {
  if (auto s = s_.begin(ctx, "v1.GetSyncStatus", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  // An unknown repository is an error, but a known one with no status set answers OK with an empty
  // message.
  if (!s_.repos.count(req->repo_id())) return {grpc::StatusCode::NOT_FOUND, "repo not found"};
  auto it = s_.syncs.find(req->repo_id());
  if (it != s_.syncs.end()) *resp = it->second;
  return grpc::Status::OK;
}

namespace {

// The architectures of `digest` in `repo`, or none for a single image.
const std::vector<RegistryState::Arch>* indexOf(const RegistryState& s, const std::string& repo,
                                                const std::string& digest) {
  // The null result tells "no index" from an index with no architectures. The pointer leads into
  // the state, so the caller keeps `mu` held while using it.
  auto it = s.indexes.find({repo, digest});
  return it == s.indexes.end() ? nullptr : &it->second;
}

// Takes no lock itself; handlers call it with `mu` already held.
grpc::Status needRepo(const RegistryState& s, const std::string& repo) {
  if (repo.empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "repo_id is required"};
  if (!s.repos.count(repo)) return {grpc::StatusCode::NOT_FOUND, "repo not found"};
  return grpc::Status::OK;
}

}  // namespace

grpc::Status RegistryService::ListTagHistory(grpc::ServerContext* ctx, const v1::TagHistoryFilter* req,
                                             v1::TagHistoryList* resp) {
  if (auto s = s_.begin(ctx, "v1.ListTagHistory", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  if (req->parent_id().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "parent_id is required"};
  // parent_id is the uid of a tag. The tag must still exist, so a deleted one answers NOT_FOUND
  // even if its history was set; one without history gives an empty list.
  if (!s_.tags.count(req->parent_id())) return {grpc::StatusCode::NOT_FOUND, "tag not found"};
  auto it = s_.history.find(req->parent_id());
  if (it != s_.history.end())
    for (const v1::TagHistory& h : it->second) *resp->add_items() = h;
  return grpc::Status::OK;
}

grpc::Status RegistryService::GetArchs(grpc::ServerContext* ctx, const v1::ArchRequest* req, v1::Archs* resp) {
  if (auto s = s_.begin(ctx, "v1.GetArchs", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  if (auto s = needRepo(s_, req->repo_id()); !s.ok()) return s;
  if (req->digest().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "digest is required"};
  // A digest with no index is taken as a single image and gives an empty list with OK, where
  // ListManifestMetadata and GetSize answer NOT_FOUND.
  if (const auto* archs = indexOf(s_, req->repo_id(), req->digest()))
    for (const RegistryState::Arch& a : *archs) resp->add_archs(a.name);
  return grpc::Status::OK;
}

grpc::Status RegistryService::ListManifestMetadata(grpc::ServerContext* ctx, const v1::ManifestMetadataFilter* req,
                                                   v1::ManifestMetadataList* resp) {
  if (auto s = s_.begin(ctx, "v1.ListManifestMetadata", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  if (auto s = needRepo(s_, req->repo_id()); !s.ok()) return s;
  if (req->items().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "at least one item is required"};
  // Digests are added in the order of the request's items, one for each, so the client can pair
  // them by position. The first item that can't be served ends the call with an error, and gRPC
  // then sends the status without the digests found so far.
  for (const v1::ManifestMetadataFilterEntry& e : req->items()) {
    if (!e.has_index_filter()) return {grpc::StatusCode::INVALID_ARGUMENT, "only index filters are served"};
    const auto* archs = indexOf(s_, req->repo_id(), e.index_filter().digest());
    if (!archs) return {grpc::StatusCode::NOT_FOUND, "index not found"};
    auto a = std::find_if(archs->begin(), archs->end(),
                          [&](const RegistryState::Arch& x) { return x.name == e.index_filter().arch(); });
    if (a == archs->end()) return {grpc::StatusCode::NOT_FOUND, "architecture not in index"};
    resp->add_items()->set_digest(a->digest);
  }
  return grpc::Status::OK;
}

grpc::Status RegistryService::GetSize(grpc::ServerContext* ctx, const v1::SizeRequest* req, v1::Size* resp) {
  if (auto s = s_.begin(ctx, "v1.GetSize", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(s_.mu);
  if (auto s = needRepo(s_, req->repo_id()); !s.ok()) return s;
  // An empty digest gets no check of its own and ends as "index not found" unless an index was
  // stored under it.
  const auto* archs = indexOf(s_, req->repo_id(), req->digest());
  if (!archs) return {grpc::StatusCode::NOT_FOUND, "index not found"};
  // Gives the stored size of the one architecture whose name is equal to the request's; sizes are
  // not added up, and an empty arch does not mean all of them.
  for (const RegistryState::Arch& a : *archs) {
    if (a.name != req->arch()) continue;
    resp->set_size(a.size);
    resp->set_arch(a.name);
    return grpc::Status::OK;
  }
  return {grpc::StatusCode::NOT_FOUND, "architecture not in index"};
}

}  // namespace zolva::fake::registry
