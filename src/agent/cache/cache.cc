/*
 * Keeps image configs and package lists in a memory map and, unless dir_ is empty, in one JSON
 * file per key. GetDigest turns a reference into the key; Get looks in memory and then on disk,
 * and Set writes both. GetOrCreateImage and GetOrCreatePackages each fill their own half of an
 * entry and store the whole, so one entry gathers both. The lock mu_ is held only around memory_,
 * not during file or network work. A file that cannot be read or decoded counts as a miss, while
 * Set reports a failed write to its caller.
 */
#include "agent/cache/cache.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/retry/retry.h"
#include "agent/shared/progress.h"
#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/timefmt.h"
#include "base/json_bounded.h"
#include "base/user_folder.h"
#include "oci/reference.h"
#include "oci/remote.h"

namespace zolva::agent::cache {
namespace {

constexpr files::Purpose kFolderWhat = {"image cache folder", files::kCacheElsewhere};

using nlohmann::ordered_json;

Result<std::string> registryDigest(const Context& ctx, const std::string& ref) {
  ZOLVA_ASSIGN_OR_RETURN(oci::Reference parsed, oci::ParseReference(ref));
  // A HEAD request yields the descriptor, and so the digest, without fetching the manifest itself.
  ZOLVA_ASSIGN_OR_RETURN(oci::Descriptor d, oci::remote::Head(parsed, {oci::remote::WithContext(ctx)}));
  return d.digest.String();
}

std::string nowLocalRFC3339() {
  auto now = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  time_t sec = static_cast<time_t>(ns / 1000000000);
  struct tm local {};
  // localtime_r fills a struct of the caller's, so threads storing entries at the same time share
  // no static buffer. Only the zone offset is taken from it; the instant comes from the clock.
  localtime_r(&sec, &local);
  Time t = TimeFromUnix(sec, ns % 1000000000);
  t.offset_seconds = static_cast<int>(local.tm_gmtoff);
  return FormatRFC3339Nano(t);
}

// Leaving out empty lists loses nothing, since getIf leaves a missing key's target at its empty
// default.
void putList(ordered_json& o, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) o[key] = v;
}

ordered_json configJSON(const ImageConfig& c) {
  // Starts as an object and not as null, so a config with no settings is stored as {}. DecodeEntry
  // accepts only an object as a config and would otherwise read it back as absent.
  ordered_json o = ordered_json::object();
  if (!c.User.empty()) o["user"] = c.User;
  putList(o, "env", c.Env);
  putList(o, "entrypoint", c.Entrypoint);
  putList(o, "cmd", c.Cmd);
  if (!c.Workdir.empty()) o["workdir"] = c.Workdir;
  putList(o, "expose", c.Expose);
  putList(o, "volumes", c.Volumes);
  if (!c.Labels.empty()) o["labels"] = c.Labels;
  putList(o, "shell", c.Shell);
  return o;
}

// A missing or null key leaves out untouched. A value of the wrong type makes get throw, so calls
// belong inside DecodeEntry's try block.
template <class T>
void getIf(const nlohmann::json& o, const char* key, T& out) {
  if (auto it = o.find(key); it != o.end() && !it->is_null()) out = it->get<T>();
}

}  // namespace

std::string EncodeEntry(const CachedImageInfo& info) {
  ordered_json o;
  o["version"] = info.Version;
  ordered_json image;
  image["digest"] = info.Image.Digest;
  // Written only when known: an entry made by GetOrCreatePackages has no config, and its absence
  // tells GetOrCreateImage to fetch one.
  if (info.Image.Config) image["config"] = configJSON(*info.Image.Config);
  o["image"] = image;
  o["image_ref"] = info.ImageRef;
  o["cached_at"] = info.CachedAt;
  if (!info.Packages.empty()) {
    ordered_json pkgs = ordered_json::array();
    for (const PackageInfo& p : info.Packages) {
      ordered_json e;
      e["name"] = p.Name;
      e["version"] = p.Version;
      e["type"] = p.Type;
      if (!p.PURL.empty()) e["purl"] = p.PURL;
      pkgs.push_back(e);
    }
    o["packages"] = pkgs;
  }
  return o.dump(2);
}

Result<CachedImageInfo> DecodeEntry(const std::string& text) {
  auto j = boundedjson::ParseOrDiscarded(text);
  if (j.is_discarded() || !j.is_object()) return NewError("invalid cache file");
  try {
    CachedImageInfo info;
    getIf(j, "version", info.Version);
    // Checked before the other fields are read, so an entry of another version is refused with its
    // own message whatever its layout.
    if (info.Version != kCacheVersion) {
      return Errorf("cache version mismatch: got {}, expected {}", info.Version, kCacheVersion);
    }
    // at() throws when there is no "image" key, and the handler below turns that into an error,
    // which Get treats as a miss.
    const auto& img = j.at("image");
    getIf(img, "digest", info.Image.Digest);
    if (auto c = img.find("config"); c != img.end() && c->is_object()) {
      ImageConfig cfg;
      getIf(*c, "user", cfg.User);
      getIf(*c, "env", cfg.Env);
      getIf(*c, "entrypoint", cfg.Entrypoint);
      getIf(*c, "cmd", cfg.Cmd);
      getIf(*c, "workdir", cfg.Workdir);
      getIf(*c, "expose", cfg.Expose);
      getIf(*c, "volumes", cfg.Volumes);
      getIf(*c, "labels", cfg.Labels);
      getIf(*c, "shell", cfg.Shell);
      info.Image.Config = cfg;
    }
    getIf(j, "image_ref", info.ImageRef);
    getIf(j, "cached_at", info.CachedAt);
    if (auto p = j.find("packages"); p != j.end() && p->is_array()) {
      for (const auto& e : *p) {
        PackageInfo pi;
        getIf(e, "name", pi.Name);
        getIf(e, "version", pi.Version);
        getIf(e, "type", pi.Type);
        getIf(e, "purl", pi.PURL);
        info.Packages.push_back(pi);
      }
    }
    return info;
  } catch (const std::exception& e) {
    return Errorf("invalid cache file: {}", e.what());
  }
}

// A null digest function selects the registry lookup. An empty cache_dir gives a cache that lives
// in memory only.
Cache::Cache(std::string cache_dir, DigestFunc digest)
    : dir_(std::move(cache_dir)),
      digest_(digest ? std::move(digest) : DigestFunc(registryDigest)),
      config_(docker::GetImageConfig) {}

// Does not fail: when the lookup errors or returns nothing, the key is "local:" plus the hash of
// the reference text. That key is stable for a reference but differs from the registry's digest,
// so an entry stored under one is not found under the other.
std::string Cache::GetDigest(const Context& ctx, const std::string& ref) const {
  std::string digest;
  Status s = retry::OnTransient(ctx, [&]() -> Status {
    auto d = digest_(ctx, ref);
    if (!d.ok()) return d.error();
    // The callback can return only a Status, so the digest leaves it through the captured
    // variable.
    digest = *d;
    return OkStatus();
  });
  if (s.ok() && !digest.empty()) return digest;
  return "local:" + Sha256Hex(ref);
}

std::string Cache::cacheFilePath(const std::string& key) const {
  std::string name = key;
  for (char& c : name) {
    // Keeps the key to a single path component: "sha256:ab" is stored as "sha256_ab.json".
    if (c == ':' || c == '/') c = '_';
  }
  return (std::filesystem::path(dir_) / (name + ".json")).string();
}

std::optional<CachedImageInfo> Cache::Get(const std::string& key) {
  {
    // The scope must close before the unique lock further down: a shared_mutex cannot be upgraded,
    // and a thread asking for the exclusive lock while holding the shared one would deadlock.
    std::shared_lock lock(mu_);
    if (auto it = memory_.find(key); it != memory_.end()) return it->second;
  }
  if (dir_.empty()) return std::nullopt;
  // An entry another user could have placed is none of ours.
  auto bytes = files::ReadUserFile(cacheFilePath(key), files::kMaxSettingsFileBytes, "image cache entry", kFolderWhat);
  if (!bytes.ok()) return std::nullopt;
  auto info = DecodeEntry(*bytes);
  if (!info.ok()) return std::nullopt;
  std::unique_lock lock(mu_);
  // Later calls for this key are answered from memory and do not read the file again.
  memory_[key] = *info;
  return *info;
}

std::optional<CachedImageInfo> Cache::GetByRef(const Context& ctx, const std::string& ref) {
  return Get(GetDigest(ctx, ref));
}

// Taken by value because the version and time are filled in here. The digest field doubles as the
// key, so it must hold what GetDigest returned for a later Get to find the entry.
Status Cache::Set(CachedImageInfo info) {
  if (info.Image.Digest.empty()) return NewError("digest is required");
  info.Version = kCacheVersion;
  // An entry read back and stored again keeps its first time.
  if (info.CachedAt.empty()) info.CachedAt = nowLocalRFC3339();
  {
    std::unique_lock lock(mu_);
    // Stored before any disk work, so the entry serves this process even when the write below
    // fails.
    memory_[info.Image.Digest] = info;
  }
  if (dir_.empty()) return OkStatus();
  // The folder is the user's own (in the user's cache folder): what it
  // holds answers for the engine, so nothing a checkout ships may stand
  // there. A folder that exists keeps its mode.
  const files::Confinement where = files::Confinement::UserOwn();
  std::error_code ec;
  // Must be asked before EnsureUserFolder, after which a new folder looks like an old one. With ec
  // passed, a failed query yields false instead of throwing.
  const bool existed = std::filesystem::is_directory(dir_, ec);
  Status made = files::EnsureUserFolder(dir_, 0750, kFolderWhat);
  // A mode given to mkdir is cut by the umask, 0750 under 077 becoming 0700; chmod is not subject
  // to it.
  if (made.ok() && !existed) made = files::ChmodConfined(dir_, 0750, where);
  if (!made.ok()) return Wrap(made.error(), "failed to create cache directory");
  std::string text = EncodeEntry(info);
  std::string path = cacheFilePath(info.Image.Digest);
  // Beside and renamed: a write that cannot finish leaves the entry it replaces.
  Status written = files::WriteFileAtomicOwnerOnly(path, text, where);
  if (!written.ok()) return Wrap(written.error(), "failed to write cache file");
  return OkStatus();
}

Result<Image> Cache::GetOrCreateImage(const Context& ctx, docker::Client& client, const std::string& ref) {
  std::string key = GetDigest(ctx, ref);
  std::optional<CachedImageInfo> entry = Get(key);
  // An entry without a config is not an answer but is kept: the config is added to it below, so
  // packages already stored survive the rewrite.
  if (entry && entry->Image.Config) return entry->Image;
  ZOLVA_ASSIGN_OR_RETURN(ImageConfig cfg, config_(ctx, client, ref));
  if (!entry) {
    entry = CachedImageInfo{};
    // GetDigest's result is not empty, so Set's check for a missing digest does not trip here.
    entry->Image.Digest = key;
    entry->ImageRef = ref;
  }
  entry->Image.Config = cfg;
  // The answer stands without the cache: a failed write is only a warning,
  // on the user output and progress sink the command installed.
  if (Status s = Set(*entry); !s.ok()) shared::UserMessage("Warning: failed to cache image: {}\n", s.error().Message());
  return entry->Image;
}

Result<std::vector<PackageInfo>> Cache::GetOrCreatePackages(const Context& ctx, const std::string& ref,
                                                            analysis::SBOMCache& sboms) {
  std::string key = GetDigest(ctx, ref);
  std::optional<CachedImageInfo> entry = Get(key);
  // An empty list counts as not yet known, so for an image without packages the SBOM cache is
  // asked on each call.
  if (entry && !entry->Packages.empty()) return entry->Packages;
  ZOLVA_ASSIGN_OR_RETURN(analysis::SBOMPtr sbom, sboms.GetOrCreate(ctx, ref));
  if (!entry) {
    entry = CachedImageInfo{};
    entry->Image.Digest = key;
    entry->ImageRef = ref;
  }
  // The empty type asks for packages of every type. A config already in the entry stays beside
  // them.
  entry->Packages = analysis::ListPackages(*sbom, "");
  if (Status s = Set(*entry); !s.ok()) shared::UserMessage("Warning: failed to cache packages: {}\n", s.error().Message());
  return entry->Packages;
}

Status Cache::Clear() {
  {
    std::unique_lock lock(mu_);
    memory_.clear();
  }
  if (dir_.empty()) return OkStatus();
  // Removes the folder itself along with the entries; the next Set creates it again.
  return files::RemoveAllConfined(dir_, files::Confinement::UserOwn());
}

// Expects the key as GetDigest returns it, "local:" form included, not an image reference.
Status Cache::ClearByDigest(const std::string& key) {
  {
    std::unique_lock lock(mu_);
    memory_.erase(key);
  }
  if (dir_.empty()) return OkStatus();
  return files::RemoveConfined(cacheFilePath(key), files::Confinement::UserOwn());
}

// Memory and disk are counted separately, so an entry held in both appears in both numbers and
// they should not be added up.
Result<Stats> Cache::GetStats() const {
  Stats st;
  {
    std::shared_lock lock(mu_);
    st.MemoryEntries = static_cast<int>(memory_.size());
  }
  if (dir_.empty()) return st;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir_, ec);
  // The folder is first made by Set, so its absence means nothing is stored yet and is no error.
  if (ec == std::errc::no_such_file_or_directory) return st;
  if (ec) return Errorf("open {}: {}", dir_, ec.message());
  for (const auto& e : it) {
    if (e.is_directory(ec) || e.path().extension() != ".json") continue;
    ++st.DiskEntries;
    auto size = e.file_size(ec);
    // A file whose size cannot be read still counts as an entry but adds nothing to the total.
    if (!ec) st.DiskSize += static_cast<int64_t>(size);
  }
  return st;
}

}  // namespace zolva::agent::cache
