/*
 * Turns calls on library entitlements, npm packages, the malware block list, AWS subscriptions,
 * the package catalogue and the resolution cache into v1 gRPC requests, and the replies into plain
 * records. An operation fills a request or takes one ready made, sends it through callV1 or a
 * librariesv1 "UpTo" helper, and returns an error before touching the reply. On success a
 * converter copies the fields out. Where the record also keeps the whole reply, the reply is moved
 * into shared ownership last, so whatever else is needed from it must be read first. Catalogue and
 * cache records carry enum numbers, while the others carry proto names, and the to_json overloads
 * write that second group. Nothing here holds state between calls.
 */
#include "platform/facade/libraries.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/timestamp.pb.h>
#include <grpcpp/client_context.h>

#include "base/json.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/libraries_convert.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/facade/tags.h"
#include "platform/libraries/libraries_v1_clients.h"
#include "platform/libraries/paging_v1.h"

namespace zolva::platform::facade {

namespace {

// The value's proto name, or its digits for a number the enumeration lacks.
std::string enumName(const google::protobuf::EnumDescriptor* d, int number) {
  const google::protobuf::EnumValueDescriptor* v = d->FindValueByNumber(number);
  // The lookup yields null for a number without a value, which can arrive when the service knows a
  // newer enumeration. If 99 had no value, the result would be the string "99", so the number
  // still reaches the reader.
  return v ? std::string(v->name()) : std::to_string(number);
}

// The number of an exact proto name, or none.
bool enumNumber(const google::protobuf::EnumDescriptor* d, const std::string& name, int* out) {
  const google::protobuf::EnumValueDescriptor* v = d->FindValueByName(name);
  // On a miss *out is left as it was, so callers set it beforehand and go by the returned flag.
  if (!v) return false;
  *out = v->number();
  return true;
}

// Folds "name not found" into 0, so the caller can't tell an unknown name from the name of the
// zero value. Use enumNumber where that difference matters, as ListEntitlements does.
int numberOr0(const google::protobuf::EnumDescriptor* d, const std::string& name) {
  int n = 0;
  return enumNumber(d, name, &n) ? n : 0;
}

// Reading an absent timestamp field gives protobuf's default message, which stands for the start
// of 1970. Passing the message's has_ flag keeps an absent time as an unset Time instead of a
// real-looking date.
Time timeIf(bool has, const google::protobuf::Timestamp& t) { return has ? timeFromProto(t) : Time{}; }

// Works on a copy so that the record keeps its own offset while the JSON form is written with
// offset zero. The key is written for an unset time too; what appears as its value is up to
// JSONTime.
void putTime(nlohmann::ordered_json& j, const char* name, const Time& t) {
  Time utc = t;
  utc.offset_seconds = 0;
  j[name] = JSONTime(utc);
}

// Service is named by the caller and the other types are deduced. Stub is deduced from both the
// stub and the member pointer, so passing a pointer from another service's stub does not compile.
// The method string has no such check: it must be kept in step with fn by hand when a call is
// added or copied.
template <class Service, class Resp, class Req, class Stub>
Result<Resp> callV1(Clients& c, const Context& ctx, Stub& stub, std::string_view method,
                    grpc::Status (Stub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
  return CallMethod<Service>(ctx, c.V1().Connection(), stub, method, fn, req);
}

// Shortens the path to the v1 library stubs; it returns a reference, so it must not outlive the
// clients behind c.
librariesv1::Clients& api(Clients& c) { return c.V1().Libraries(); }

// Shared tail of the single-page listings. The list type must offer items, next_page_token and
// total_count. Reply stays null here, unlike in keptPage, and TotalCount is the service's figure,
// not the size of Items: a reply with 20 items and a total of 300 gives 20 and 300.
template <class Out, class List, class Convert>
Result<CountedLibraryPage<Out>> countedPage(Result<List> listed, Convert convert) {
  if (!listed.ok()) return listed.error();
  CountedLibraryPage<Out> page;
  // The converters take pointers, so the item's address is passed; it is valid for this call's
  // loop only, and the converter must copy what it keeps.
  for (const auto& item : listed->items()) page.Items.push_back(convert(&item));
  page.NextPageToken = listed->next_page_token();
  page.TotalCount = listed->total_count();
  return page;
}

// Shared tail of the calls that return one record. The converter gets the address of the message
// inside got, which is destroyed on return, so the record it builds must own its data, as the ones
// used here do.
template <class Out, class Resp, class Convert>
Result<Out> converted(Result<Resp> got, Convert convert) {
  if (!got.ok()) return got.error();
  return convert(&*got);
}

}  // namespace

// A null message is read as the default message, which gives empty strings and default enum values
// instead of a crash. Names and numbers are both kept, so code can compare numbers while the JSON
// form shows names.
Entitlement entitlementFromV1(const libv1::Entitlement* m) {
  const libv1::Entitlement& e = m ? *m : libv1::Entitlement::default_instance();
  return Entitlement{e.id(),
                     enumName(libv1::Ecosystem_descriptor(), e.ecosystem()),
                     enumName(libv1::Policy_descriptor(), e.policy()),
                     enumName(libv1::Source_descriptor(), e.source()),
                     e.ecosystem(),
                     e.policy(),
                     e.source()};
}

// The braces fill NpmPackage by position. The first four fields are all strings, so reordering
// them in the struct without changing this line would still compile and swap their contents.
NpmPackage npmPackageFromV1(const libv1::NpmPackage* m) {
  const libv1::NpmPackage& p = m ? *m : libv1::NpmPackage::default_instance();
  return NpmPackage{p.package_name(), p.latest_version(), p.description(), p.license(), p.version_count(),
                    enumName(libv1::NpmSourceType_descriptor(), p.source_type())};
}

// Positional as well: license is followed by file size and file count, two integers of the same
// type that the compiler can't tell apart. CreatedAt stays unset when the message has no creation
// time.
NpmPackageVersion npmPackageVersionFromV1(const libv1::NpmPackageVersion* m) {
  const libv1::NpmPackageVersion& v = m ? *m : libv1::NpmPackageVersion::default_instance();
  return NpmPackageVersion{v.package_name(),
                           v.version(),
                           v.license(),
                           v.file_size(),
                           v.file_count(),
                           enumName(libv1::NpmSourceType_descriptor(), v.source_type()),
                           timeIf(v.has_created_at(), v.created_at())};
}

// Besides the plain fields, the record owns a full copy of the message in Reply, from which
// MalwareBlockListReply later rebuilds a listing. The copy lets the entry outlive the reply it
// came from. A null message gives default fields and a null Reply, so readers of Reply must check
// it.
MalwareBlockListEntry malwareEntryFromV1(const libv1::MalwareBlockListEntry* m) {
  const libv1::MalwareBlockListEntry& e = m ? *m : libv1::MalwareBlockListEntry::default_instance();
  return MalwareBlockListEntry{e.package_name(),
                               e.version(),
                               enumName(libv1::MalwareScope_descriptor(), e.scope()),
                               e.malid(),
                               e.source(),
                               timeIf(e.has_blocked_at(), e.blocked_at()),
                               e.ecosystem(),
                               {e.reason().begin(), e.reason().end()},
                               e.description(),
                               m ? std::make_shared<libv1::MalwareBlockListEntry>(e) : nullptr};
}

AWSMarketplaceSubscription awsSubFromV1(const libv1::AWSMarketplaceSubscription* m) {
  const libv1::AWSMarketplaceSubscription& s = m ? *m : libv1::AWSMarketplaceSubscription::default_instance();
  AWSMarketplaceSubscription out;
  out.ID = s.id();
  out.DeveloperBand = s.developer_band();
  // A repeated enum field is walked as plain integers, so a number the enumeration lacks reaches
  // enumName and comes out as digits; order and duplicates are kept.
  for (int e : s.ecosystems()) out.Ecosystems.push_back(enumName(libv1::Ecosystem_descriptor(), e));
  out.IsFreeTrial = s.is_free_trial();
  out.Status = enumName(libv1::SubscriptionStatus_descriptor(), s.status());
  out.CreatedAt = timeIf(s.has_created_at(), s.created_at());
  out.UpdatedAt = timeIf(s.has_updated_at(), s.updated_at());
  return out;
}

// The JSON library finds these to_json overloads by the argument's type, so they have to stay in
// the namespace of the records. The numeric enum values are not written.
void to_json(nlohmann::ordered_json& j, const Entitlement& e) {
  j = {{"id", e.ID}, {"ecosystem", e.Ecosystem}, {"policy", e.Policy}, {"source", e.Source}};
}

void to_json(nlohmann::ordered_json& j, const NpmPackage& p) {
  j = {{"packageName", p.PackageName}, {"latestVersion", p.LatestVersion}, {"description", p.Description},
       {"license", p.License},         {"versionCount", p.VersionCount},   {"sourceType", p.SourceType}};
}

void to_json(nlohmann::ordered_json& j, const NpmPackageVersion& v) {
  j = {{"packageName", v.PackageName}, {"version", v.Version},     {"license", v.License},
       {"fileSize", v.FileSize},       {"fileCount", v.FileCount}, {"sourceType", v.SourceType}};
  // Added after the braces have built the object, so in an ordered_json the time comes last;
  // moving it above the assignment would lose it, since the assignment replaces j.
  putTime(j, "createdAt", v.CreatedAt);
}

void to_json(nlohmann::ordered_json& j, const MalwareBlockListEntry& e) {
  // Starts from an empty object and adds key by key because one key is optional; the order of
  // these lines is the order of the output.
  j = nlohmann::ordered_json::object();
  j["packageName"] = e.PackageName;
  // Other empty strings are still written as "", so a reader of the JSON needs to allow for a
  // missing key here alone.
  if (!e.Version.empty()) j["version"] = e.Version;
  j["scope"] = e.Scope;
  j["malid"] = e.Malid;
  j["source"] = e.Source;
  putTime(j, "blockedAt", e.BlockedAt);
  j["ecosystem"] = e.Ecosystem;
  j["reason"] = e.Reason;
  j["description"] = e.Description;
}

void to_json(nlohmann::ordered_json& j, const AWSMarketplaceSubscription& s) {
  j = {{"id", s.ID},
       {"developerBand", s.DeveloperBand},
       {"ecosystems", s.Ecosystems},
       {"isFreeTrial", s.IsFreeTrial},
       {"status", s.Status}};
  // Both times must follow the assignment to j above, which discards what j held before.
  putTime(j, "createdAt", s.CreatedAt);
  putTime(j, "updatedAt", s.UpdatedAt);
}

Result<std::vector<Entitlement>> ListEntitlements(Clients& c, const Context& ctx, const std::string& parentID,
                                                  const std::vector<std::string>& ecosystems) {
  libv1::EntitlementFilter filter;
  filter.set_parent_id(parentID);
  for (const std::string& name : ecosystems) {
    int n = 0;
    // An unknown name adds nothing to the filter. For instance, two names of which one is known
    // send one ecosystem, and a list with no known name sends the same filter as an empty list.
    if (enumNumber(libv1::Ecosystem_descriptor(), name, &n)) filter.add_ecosystems(static_cast<libv1::Ecosystem>(n));
  }
  auto listed = callV1<libv1::Entitlements>(c, ctx, api(c).Entitlements(), "List",
                                            &libv1::Entitlements::StubInterface::List, filter);
  if (!listed.ok()) return listed.error();
  std::vector<Entitlement> out;
  // The reply's items become the whole result; no page token is sent or looked at.
  for (const libv1::Entitlement& e : listed->items()) out.push_back(entitlementFromV1(&e));
  return out;
}

Result<Entitlement> CreateEntitlement(Clients& c, const Context& ctx, const std::string& parentID,
                                      const std::string& ecosystem, const std::string& policy,
                                      const std::string& source) {
  libv1::CreateEntitlementRequest req;
  req.set_parent_id(parentID);
  // Unlike the listing, which drops unknown names, the three names here go out as 0 when not
  // found, and no error is raised on this side. It is then up to the service to accept or refuse
  // the request.
  req.set_ecosystem(static_cast<libv1::Ecosystem>(numberOr0(libv1::Ecosystem_descriptor(), ecosystem)));
  req.set_policy(static_cast<libv1::Policy>(numberOr0(libv1::Policy_descriptor(), policy)));
  req.set_source(static_cast<libv1::Source>(numberOr0(libv1::Source_descriptor(), source)));
  return converted<Entitlement>(callV1<libv1::Entitlements>(c, ctx, api(c).Entitlements(), "Create",
                                                            &libv1::Entitlements::StubInterface::Create, req),
                                entitlementFromV1);
}

Status DeleteEntitlement(Clients& c, const Context& ctx, const std::string& id) {
  libv1::DeleteEntitlementRequest req;
  req.set_id(id);
  // The reply's content is dropped; what matters is whether the call succeeded.
  auto deleted = callV1<libv1::Entitlements>(c, ctx, api(c).Entitlements(), "Delete",
                                             &libv1::Entitlements::StubInterface::Delete, req);
  if (!deleted.ok()) return deleted.error();
  return OkStatus();
}

Result<CountedLibraryPage<NpmPackage>> ListNpmPackages(Clients& c, const Context& ctx, const std::string& query,
                                                       int64_t pageSize, const std::string& pageToken) {
  libv1::NpmPackageFilter filter;
  filter.set_query(query);
  filter.set_page_size(pageSize);
  // To continue a listing, pass the NextPageToken of the page before with the same query.
  filter.set_page_token(pageToken);
  return countedPage<NpmPackage>(callV1<libv1::NpmPackages>(c, ctx, api(c).NpmPackages(), "List",
                                                            &libv1::NpmPackages::StubInterface::List, filter),
                                 npmPackageFromV1);
}

// Pages like ListNpmPackages, but for the versions of one package, and through the same
// NpmPackages stub.
Result<CountedLibraryPage<NpmPackageVersion>> ListNpmPackageVersions(Clients& c, const Context& ctx,
                                                                     const std::string& packageName,
                                                                     int64_t pageSize, const std::string& pageToken) {
  libv1::NpmPackageVersionFilter filter;
  filter.set_package_name(packageName);
  filter.set_page_size(pageSize);
  filter.set_page_token(pageToken);
  return countedPage<NpmPackageVersion>(
      callV1<libv1::NpmPackages>(c, ctx, api(c).NpmPackages(), "ListVersions",
                                 &libv1::NpmPackages::StubInterface::ListVersions, filter),
      npmPackageVersionFromV1);
}

// Sends the caller's filter untouched, paging fields included, and returns one page.
// ListMalwareBlockListUpTo builds its own filter and takes a limit instead.
Result<CountedLibraryPage<MalwareBlockListEntry>> ListMalwareBlockList(Clients& c, const Context& ctx,
                                                                       const libv1::MalwareBlockListFilter& filter) {
  return countedPage<MalwareBlockListEntry>(
      callV1<libv1::Malware>(c, ctx, api(c).Malware(), "ListBlockList", &libv1::Malware::StubInterface::ListBlockList,
                             filter),
      malwareEntryFromV1);
}

// Takes the proto request directly, so the fields are the caller's to fill and are sent as given.
// The record returned is built from the service's reply, not from the request.
Result<AWSMarketplaceSubscription> CreateAWSMarketplaceSubscription(
    Clients& c, const Context& ctx, const libv1::CreateAWSMarketplaceSubscriptionRequest& request) {
  return converted<AWSMarketplaceSubscription>(
      callV1<libv1::AWSMarketplaceSubscriptions>(c, ctx, api(c).AWSMarketplaceSubscriptions(), "Create",
                                                 &libv1::AWSMarketplaceSubscriptions::StubInterface::Create, request),
      awsSubFromV1);
}

Result<AWSMarketplaceSubscription> GetAWSMarketplaceSubscription(Clients& c, const Context& ctx,
                                                                 const std::string& id) {
  libv1::GetAWSMarketplaceSubscriptionRequest req;
  req.set_id(id);
  return converted<AWSMarketplaceSubscription>(
      callV1<libv1::AWSMarketplaceSubscriptions>(c, ctx, api(c).AWSMarketplaceSubscriptions(), "Get",
                                                 &libv1::AWSMarketplaceSubscriptions::StubInterface::Get, req),
      awsSubFromV1);
}

Result<std::vector<AWSMarketplaceSubscription>> ListAWSMarketplaceSubscriptions(
    Clients& c, const Context& ctx, const libv1::AWSMarketplaceSubscriptionFilter& filter) {
  auto listed = callV1<libv1::AWSMarketplaceSubscriptions>(
      c, ctx, api(c).AWSMarketplaceSubscriptions(), "List", &libv1::AWSMarketplaceSubscriptions::StubInterface::List,
      filter);
  if (!listed.ok()) return listed.error();
  std::vector<AWSMarketplaceSubscription> out;
  // The subscriptions are returned as a bare vector, so a next token or total in the reply, if
  // there were one, would not reach the caller.
  for (const auto& s : listed->items()) out.push_back(awsSubFromV1(&s));
  return out;
}

// The request passes through unchanged, including which fields are set; the result reflects the
// reply after the update.
Result<AWSMarketplaceSubscription> UpdateAWSMarketplaceSubscription(
    Clients& c, const Context& ctx, const libv1::UpdateAWSMarketplaceSubscriptionRequest& request) {
  return converted<AWSMarketplaceSubscription>(
      callV1<libv1::AWSMarketplaceSubscriptions>(c, ctx, api(c).AWSMarketplaceSubscriptions(), "Update",
                                                 &libv1::AWSMarketplaceSubscriptions::StubInterface::Update, request),
      awsSubFromV1);
}

// Returns the subscription as the reply describes it, so a caller can read its Status without a
// second Get.
Result<AWSMarketplaceSubscription> CancelAWSMarketplaceSubscription(Clients& c, const Context& ctx,
                                                                    const std::string& id) {
  libv1::CancelAWSMarketplaceSubscriptionRequest req;
  req.set_id(id);
  return converted<AWSMarketplaceSubscription>(
      callV1<libv1::AWSMarketplaceSubscriptions>(c, ctx, api(c).AWSMarketplaceSubscriptions(), "Cancel",
                                                 &libv1::AWSMarketplaceSubscriptions::StubInterface::Cancel, req),
      awsSubFromV1);
}

namespace {

// Keeps the ecosystem as a number, unlike the npm and entitlement records. Takes a reference, not
// a pointer, because keptPage passes items that way.
LibraryArtifact artifactOf(const libv1::Artifact& a) {
  return LibraryArtifact{a.id(),
                         a.name(),
                         a.ecosystem(),
                         a.latest_version(),
                         a.version_count(),
                         timeIf(a.has_updated_at(), a.updated_at())};
}

// Two flags and three times sit side by side and are matched by position, so this order must
// follow the struct's. The times are tested one by one, since a version may carry some of them and
// lack others.
LibraryArtifactVersion artifactVersionOf(const libv1::ArtifactVersion& v) {
  return LibraryArtifactVersion{v.version(),
                                v.source_type(),
                                v.malware_scanned(),
                                v.malware_malicious(),
                                timeIf(v.has_created_at(), v.created_at()),
                                timeIf(v.has_upstream_published_date(), v.upstream_published_date()),
                                timeIf(v.has_updated_at(), v.updated_at())};
}

// Builds a page that owns the reply it came from. Neither NextPageToken nor TotalCount is filled,
// because the list types don't share a name for the total; a caller that wants it sets it
// afterwards.
template <class Out, class List, class Convert>
CountedLibraryPage<Out> keptPage(List list, Convert convert) {
  CountedLibraryPage<Out> page;
  for (const auto& item : list.items()) page.Items.push_back(convert(item));
  // Must follow the loop: the move empties the list, so converting afterwards would yield no
  // items. The caller's list has been moved in already, which avoids copying the messages.
  page.Reply = std::make_shared<List>(std::move(list));
  return page;
}

std::vector<ResolutionCacheWatermark> watermarksOf(
    const google::protobuf::RepeatedPtrField<libv1::ResolutionCacheWatermark>& marks) {
  std::vector<ResolutionCacheWatermark> out;
  for (const auto& w : marks)
    out.push_back({w.ecosystem(), w.generation(), w.zap_count(), w.opted_out(),
                   timeIf(w.has_last_zapped_at(), w.last_zapped_at())});
  return out;
}

// Takes the status by value so that it can end up in Reply without a copy. The watermarks are read
// first, because the move below leaves the message without them.
ResolutionCacheState cacheStateOf(libv1::ResolutionCacheStatus status) {
  ResolutionCacheState out;
  out.Watermarks = watermarksOf(status.watermarks());
  out.Reply = std::make_shared<libv1::ResolutionCacheStatus>(std::move(status));
  return out;
}

}  // namespace

Result<CountedLibraryPage<LibraryArtifact>> ListLibraryArtifactsUpTo(Clients& c, const Context& ctx,
                                                                     const LibraryArtifactQuery& query, int64_t limit) {
  libv1::ArtifactFilter filter;
  // One ecosystem is added even when the query holds 0, so the filter's list is not empty.
  filter.add_ecosystems(static_cast<libv1::Ecosystem>(query.Ecosystem));
  filter.set_query(query.Query);
  filter.set_remediated(query.Remediated);
  filter.set_include_upstream(query.IncludeUpstream);
  auto listed = librariesv1::ListArtifactsUpTo(ctx, api(c).Artifacts(), filter, limit, c.V1().Connection());
  if (!listed.ok()) return listed.error();
  // Read before the reply is moved into keptPage, and put on the page afterwards. With a limit of
  // 50 and 1200 matches, Items holds up to 50 while TotalCount is 1200.
  const int64_t total = listed->total_artifacts();
  auto page = keptPage<LibraryArtifact>(std::move(*listed), artifactOf);
  page.TotalCount = total;
  return page;
}

Result<CountedLibraryPage<LibraryArtifactVersion>> ListLibraryArtifactVersions(Clients& c, const Context& ctx,
                                                                               const std::string& id,
                                                                               bool includeUpstream) {
  libv1::ArtifactVersionFilter filter;
  filter.set_id(id);
  filter.set_include_upstream(includeUpstream);
  auto listed = callV1<libv1::Artifacts>(c, ctx, api(c).Artifacts(), "ListVersions",
                                         &libv1::Artifacts::StubInterface::ListVersions, filter);
  if (!listed.ok()) return listed.error();
  // TotalCount keeps its default of 0 here; use the size of Items to count the versions.
  return keptPage<LibraryArtifactVersion>(std::move(*listed), artifactVersionOf);
}

Result<CountedLibraryPage<LibraryArtifactCount>> CountLibraryArtifacts(Clients& c, const Context& ctx, int ecosystem) {
  libv1::GetArtifactCountRequest req;
  req.add_ecosystems(static_cast<libv1::Ecosystem>(ecosystem));
  auto counts = callV1<libv1::Artifacts>(c, ctx, api(c).Artifacts(), "GetArtifactCount",
                                         &libv1::Artifacts::StubInterface::GetArtifactCount, req);
  if (!counts.ok()) return counts.error();
  CountedLibraryPage<LibraryArtifactCount> page;
  // There is one item for each count in the reply, and the loop has to run before the reply is
  // moved into Reply below. The page's own TotalCount stays 0; the figures are in the items.
  for (const auto& n : counts->counts()) page.Items.push_back({n.ecosystem(), n.total_artifacts()});
  page.Reply = std::make_shared<libv1::GetArtifactCountResponse>(std::move(*counts));
  return page;
}

Result<CountedLibraryPage<MalwareBlockListEntry>> ListMalwareBlockListUpTo(Clients& c, const Context& ctx,
                                                                          const MalwareBlockListQuery& query,
                                                                          std::optional<int64_t> limit) {
  libv1::MalwareBlockListFilter filter;
  // The block list filters on an ecosystem's name as text, so the string is sent as it is, with no
  // enum lookup as in ListEntitlements.
  filter.set_ecosystem(query.Ecosystem);
  filter.set_package_name(query.PackageName);
  // A bound the user did not give is left out: an empty timestamp is 1970,
  // and a `before` of 1970 matches nothing.
  if (query.Since.set) timeToProto(query.Since, filter.mutable_since());
  if (query.Before.set) timeToProto(query.Before, filter.mutable_before());
  auto listed = librariesv1::ListBlockListUpTo(ctx, api(c).Malware(), filter, limit, c.V1().Connection());
  if (!listed.ok()) return listed.error();
  CountedLibraryPage<MalwareBlockListEntry> page;
  // The messages are kept entry by entry, not on the page, whose Reply stays null. A caller can
  // thus drop or reorder entries and still get a matching listing from MalwareBlockListReply.
  for (const auto& e : listed->items()) page.Items.push_back(malwareEntryFromV1(&e));
  page.TotalCount = listed->total_count();
  return page;
}

// Rebuilds the proto listing from the copies held in the entries. The total is taken from the
// caller, not counted: three entries with a total of 250 give three items and a total_count of
// 250.
ReplyMessage MalwareBlockListReply(const std::vector<MalwareBlockListEntry>& entries, int64_t total) {
  auto list = std::make_shared<libv1::MalwareBlockListEntryList>();
  for (const MalwareBlockListEntry& e : entries) {
    auto* item = list->add_items();
    // The item is added before this test, so an entry without a Reply still takes its place as a
    // default item and the list stays as long as entries.
    if (e.Reply) item->CopyFrom(*e.Reply);
  }
  list->set_total_count(total);
  return list;
}

Result<ResolutionCacheZapSummary> ZapResolutionCache(Clients& c, const Context& ctx, const ResolutionCacheZap& zap) {
  libv1::ZapResolutionCacheRequest req;
  req.set_parent_id(zap.ParentID);
  req.set_ecosystem(static_cast<libv1::Ecosystem>(zap.Ecosystem));
  req.set_package_prefix(zap.PackagePrefix);
  req.set_package_name(zap.PackageName);
  req.set_version(zap.Version);
  req.set_registry(zap.Registry);
  req.set_dry_run(zap.DryRun);
  // Leaves the field untouched when there is no key, whereas the text fields above are set even
  // when empty.
  if (!zap.IdempotencyKey.empty()) req.set_idempotency_key(zap.IdempotencyKey);
  auto summary = callV1<libv1::ResolutionCache>(c, ctx, api(c).ResolutionCache(), "Zap",
                                                &libv1::ResolutionCache::StubInterface::Zap, req);
  if (!summary.ok()) return summary.error();
  ResolutionCacheZapSummary out;
  for (const auto& r : summary->results()) out.Results.push_back({r.ecosystem(), r.generation(), r.retired_count()});
  // DryRun and Replayed come from the reply, so they tell what the service reports it did, not
  // what was asked for. These reads and the loop above must stay ahead of the move into Reply.
  out.DryRun = summary->dry_run();
  out.Replayed = summary->replayed();
  out.Reply = std::make_shared<libv1::ZapResolutionCacheSummary>(std::move(*summary));
  return out;
}

// A failed call returns its error before a state is built; on success the state holds the
// watermarks twice, as records and inside Reply.
Result<ResolutionCacheState> GetResolutionCacheStatus(Clients& c, const Context& ctx, const std::string& parentID) {
  libv1::ResolutionCacheStatusFilter filter;
  filter.set_parent_id(parentID);
  auto status = callV1<libv1::ResolutionCache>(c, ctx, api(c).ResolutionCache(), "Status",
                                               &libv1::ResolutionCache::StubInterface::Status, filter);
  if (!status.ok()) return status.error();
  return cacheStateOf(std::move(*status));
}

Result<ResolutionCacheState> SetResolutionCacheOptOut(Clients& c, const Context& ctx, const std::string& parentID,
                                                      int ecosystem, bool optedOut) {
  libv1::ResolutionCacheOptOutRequest req;
  req.set_parent_id(parentID);
  req.set_ecosystem(static_cast<libv1::Ecosystem>(ecosystem));
  req.set_opted_out(optedOut);
  auto got = callV1<libv1::ResolutionCache>(c, ctx, api(c).ResolutionCache(), "SetOptOut",
                                            &libv1::ResolutionCache::StubInterface::SetOptOut, req);
  if (!got.ok()) return got.error();
  // The opt-out reply is a different message type, so its watermarks are copied into a fresh
  // status. That way the Reply of this call has the same type as that of GetResolutionCacheStatus,
  // and both can be printed alike; other fields of the status keep their defaults.
  libv1::ResolutionCacheStatus status;
  *status.mutable_watermarks() = got->watermarks();
  return cacheStateOf(std::move(status));
}

Result<CountedLibraryPage<ResolutionCacheEntry>> ListResolutionCacheEntriesUpTo(Clients& c, const Context& ctx,
                                                                                const ResolutionCacheEntryQuery& query,
                                                                                std::optional<int64_t> limit) {
  libv1::ResolutionCacheEntryFilter filter;
  filter.set_parent_id(query.ParentID);
  // Ecosystem and tier are cast without a check, so the numbers in the query, 0 included, go to
  // the service as they are.
  filter.set_ecosystem(static_cast<libv1::Ecosystem>(query.Ecosystem));
  filter.set_registry(query.Registry);
  filter.set_package_name(query.PackageName);
  filter.set_package_prefix(query.PackagePrefix);
  filter.set_tier(static_cast<libv1::Tier>(query.Tier));
  filter.set_live_only(query.LiveOnly);
  auto listed = librariesv1::ListCacheEntriesUpTo(ctx, api(c).ResolutionCache(), filter, limit, c.V1().Connection());
  if (!listed.ok()) return listed.error();
  // Saved ahead of the move for the same reason as in ListLibraryArtifactsUpTo: after keptPage
  // takes the reply, its total can't be relied on.
  const int64_t total = listed->total_count();
  auto page = keptPage<ResolutionCacheEntry>(std::move(*listed), [](const libv1::ResolutionCacheEntry& e) {
    return ResolutionCacheEntry{e.ecosystem(), e.package_name(), e.version(), e.tier(), e.live(),
                                timeIf(e.has_observed_at(), e.observed_at())};
  });
  // keptPage leaves the total at 0, so without this line a caller would see entries next to a
  // count of none.
  page.TotalCount = total;
  return page;
}

}  // namespace zolva::platform::facade
