#include "images/changelog_fetch.h"

#include <algorithm>
#include <atomic>
#include <ctime>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "base/taskgroup.h"
#include "frame/logger.h"
#include "images/imageread.h"
#include "oci/errors.h"
#include "oci/registry_transport.h"
#include "oci/remote.h"

namespace zolva::images {

namespace {

using ::zolva::changelog::Entry;
using ::zolva::changelog::ImageSnapshot;

constexpr std::chrono::seconds kHistoryTimeout{30};
// The history answer and an error body are read at most this far.
constexpr int64_t kMaxHistoryBytes = 16 << 20;
constexpr size_t kMaxHistoryErrorBytes = 64 * 1024;
// Versions fetched at once.
constexpr int kSnapshotLimit = 16;

struct snapshotResult {
  std::optional<ImageSnapshot> snapshot;
  Error err;
};

std::string shortDigest(const std::string& digest) { return digest.substr(0, 16) + "..."; }

// "2025-03-04 17:05:09 UTC", or the numeric offset when the zone has no name.
std::string entryTime(const Time& t) {
  std::time_t local = static_cast<std::time_t>(t.sec + t.offset_seconds);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  if (t.offset_seconds == 0) return std::string(buf) + " UTC";
  int off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
  return fmt::format("{} {}{:02d}{:02d}", buf, t.offset_seconds < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
}

Result<std::vector<changelog::HistoryItem>> fetchTagHistory(const Context& parent, const oci::Reference& ref,
                                                            const std::string& tag) {
  auto [ctx, cancel] = WithTimeout(parent, kHistoryTimeout);
  const oci::Repository& repo = ref.Context();
  Result<oci::AuthenticatorPtr> auth = oci::DefaultKeychain()->Resolve(oci::Resource::Of(repo));
  if (!auth.ok()) {
    cancel();
    return Wrap(auth.error(), "failed to resolve credentials");
  }
  Result<std::shared_ptr<oci::RegistryTransport>> transport =
      oci::RegistryTransport::New(ctx, repo.registry, *auth, {}, oci::DefaultTransport());
  if (!transport.ok()) {
    cancel();
    return Wrap(transport.error(), "failed to create authenticated transport");
  }
  oci::HttpRequest req;
  req.url = fmt::format("/v2/{}/_zolvane/history/{}", repo.path, tag);
  Result<oci::HttpResponse> resp = (*transport)->Do(ctx, std::move(req));
  if (!resp.ok()) {
    cancel();
    return Wrap(resp.error(), "failed to fetch tag history");
  }
  if (resp->status != 200) {
    // The registry's words reach the terminal: capped and cleaned.
    Result<std::string> body = oci::ReadAll(*resp->body, kMaxHistoryErrorBytes);
    std::string text = body.ok() ? *body : std::string();
    if (!body.ok() && body.error().As<oci::SizeLimitError>()) text = "(body longer than 64 KiB)";
    cancel();
    return Errorf("failed to fetch tag history: HTTP {}: {}", resp->status,
                  style::SanitizeBounded(text, kMaxHistoryErrorBytes));
  }
  Result<std::string> body = oci::ReadAll(*resp->body, kMaxHistoryBytes);
  cancel();
  if (!body.ok()) return Wrap(body.error(), "failed to fetch tag history");
  Result<std::vector<changelog::HistoryItem>> items = changelog::DecodeTagHistory(*body);
  if (!items.ok()) return Wrap(items.error(), "failed to decode tag history response");
  return items;
}

oci::remote::Options registryOptions(const Context& ctx) {
  return {oci::remote::WithContext(ctx), oci::remote::WithAuthFromKeychain(oci::DefaultKeychain())};
}

Result<ImageSnapshot> fetchImageSnapshot(const Context& ctx, const oci::Reference& ref, const std::string& digest,
                                         const Time& timestamp, const std::string& platform) {
  ImageSnapshot snap;
  snap.Timestamp = timestamp;
  snap.Digest = digest;
  snap.Packages = changelog::PackageMap{};
  std::string repo = ref.Context().Name();
  Result<oci::Reference> digestRef = oci::NewDigest(repo + "@" + digest);
  if (!digestRef.ok()) return Wrap(digestRef.error(), "failed to create digest reference");
  oci::remote::Options opts = registryOptions(ctx);
  if (std::optional<oci::Platform> p = SplitPlatform(platform)) opts.push_back(oci::remote::WithPlatform(*p));
  Result<oci::ImagePtr> img = oci::remote::Image(*digestRef, opts);
  if (!img.ok()) return Wrap(img.error(), "failed to fetch image");
  Result<std::string> raw = (*img)->RawConfigFile();
  if (!raw.ok()) return Wrap(raw.error(), "failed to fetch config");
  Result<changelog::JSONDoc> config = changelog::ParseConfig(*raw);
  if (!config.ok()) return Wrap(config.error(), "failed to fetch config");
  snap.Config = std::move(*config);
  Result<oci::Hash> own = (*img)->Digest();
  if (!own.ok()) return Wrap(own.error(), "failed to get image digest");
  Result<oci::Reference> resolved = oci::NewDigest(repo + "@" + own->String());
  if (!resolved.ok()) return Wrap(resolved.error(), "failed to create resolved digest reference");
  snap.Digest = own->String();
  Result<changelog::PackageMap> packages = FetchSBOMPackages(ctx, resolved->Name(), registryOptions(ctx));
  if (!packages.ok()) {
    logging::WarnContextf(ctx, "Failed to fetch SBOM attestations: {}. Package changes will not be visible.",
                          packages.error());
  } else {
    logging::DebugContextf(ctx, "Extracted {} packages from SBOM attestations", packages->size());
    snap.Packages = std::move(*packages);
  }
  return snap;
}

std::vector<Entry> entries(const Context& ctx, const std::vector<ImageSnapshot>& s, int depth) {
  std::vector<Entry> out;
  size_t n = std::min(static_cast<size_t>(depth), s.size());
  for (size_t l = 0; l < n; ++l) {
    Entry e;
    e.Timestamp = entryTime(s[l].Timestamp);
    e.Digest = s[l].Digest;
    if (l + 1 < s.size()) {
      logging::InfoContextf(ctx, "Analyzing changes between {} and {}", shortDigest(s[l].Digest),
                            shortDigest(s[l + 1].Digest));
      changelog::ChangeSet c = changelog::AnalyzeChanges(s[l + 1], s[l]);
      logging::InfoContextf(ctx, "Changes detected: {} packages added, {} updated, {} removed, {} config changes",
                            c.Packages.Added.size(), c.Packages.Updated.size(), c.Packages.Removed.size(),
                            c.Config.size());
      if (c.HasChanges()) {
        c.Summary = changelog::GenerateSummary(c);
      } else {
        logging::WarnContext(ctx, "No changes detected between versions, but digests differ");
        c.Summary = "Image rebuild or layer changes.";
      }
      e.Summary = c.Summary;
      e.Changes = std::move(c);
    } else {
      e.Summary = "Initial version";
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

Result<std::vector<Entry>> FetchChangelog(const Context& ctx, const std::string& image, int depth,
                                          const std::string& platform,
                                          const std::function<void(const std::string&)>& progress) {
  progress("Fetching tag history...");
  Result<oci::Reference> ref = oci::ParseReference(image);
  if (!ref.ok()) return Wrap(ref.error(), "failed to parse image reference");
  logging::InfoContextf(ctx, "Fetching changelog for {} (depth: {})", image, depth);
  std::string tag = ref->IsDigest() ? std::string(oci::kDefaultTag) : ref->Tag();
  Result<std::vector<changelog::HistoryItem>> history = fetchTagHistory(ctx, *ref, tag);
  if (!history.ok()) {
    return Wrap(history.error(), "failed to fetch tag history: the registry does not support the Zolvane tag history API");
  }
  std::vector<changelog::HistoryItem> items = std::move(*history);
  size_t received = items.size();
  std::reverse(items.begin(), items.end());
  if (items.size() > static_cast<size_t>(depth) + 1) items.resize(static_cast<size_t>(depth) + 1);
  if (items.empty()) return NewError("no history found for image");
  logging::InfoContextf(ctx, "Found {} versions in history (fetching {} for comparison)", received, items.size());

  std::vector<snapshotResult> slots(items.size());
  std::atomic<size_t> finished{0};
  {
    TaskGroup group(ctx, kSnapshotLimit);
    for (size_t i = 0; i < items.size(); ++i) {
      group.Go([&, i](const Context& c) -> Error {
        const changelog::HistoryItem& item = items[i];
        logging::InfoContextf(c, "Fetching version {}/{}: {} (timestamp: {})", i + 1, items.size(),
                              shortDigest(item.Digest), entryTime(item.UpdateTimestamp).substr(0, 19));
        Result<ImageSnapshot> snap = fetchImageSnapshot(c, *ref, item.Digest, item.UpdateTimestamp, platform);
        if (snap.ok()) {
          logging::InfoContextf(c, "Fetched snapshot {}: {} packages, config labels: {}", i + 1,
                                snap->Packages ? snap->Packages->size() : 0, changelog::LabelCount(*snap));
          slots[i].snapshot = std::move(*snap);
        } else {
          slots[i].err = snap.error();
        }
        size_t done = ++finished;
        progress(fmt::format("Fetching images... {}/{}", done, items.size()));
        return Error();
      });
    }
    progress(fmt::format("Fetching images... 0/{}", items.size()));
    (void)group.Wait();
  }

  std::vector<ImageSnapshot> snapshots;
  for (size_t i = 0; i < slots.size(); ++i) {
    // A task the group never started (the context ended) left its slot empty.
    if (!slots[i].snapshot && !slots[i].err) slots[i].err = ctx.Err() ? ctx.Err() : NewError("not fetched");
    if (slots[i].err) {
      logging::WarnContextf(ctx, "Failed to fetch snapshot for {}: {}. Skipping.", items[i].Digest, slots[i].err);
    } else {
      snapshots.push_back(std::move(*slots[i].snapshot));
    }
  }
  if (snapshots.empty()) return NewError("failed to fetch any image snapshots");
  progress("Analyzing changes...");
  return entries(ctx, snapshots, depth);
}

}  // namespace zolva::images
