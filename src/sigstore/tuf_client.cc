/*
 * Fetches one target file from a TUF repository after walking the chain of signed metadata that
 * vouches for it. FetchTarget screens the name and hands over to an Updater, which settles on a
 * root, tries to answer from the cache alone, and otherwise updates root, timestamp, snapshot and
 * targets in that order. Each later step checks its file under the keys in root_ and against what
 * the step before recorded, then caches it and keeps it in a member. The steps cannot be
 * reordered, since later ones dereference optionals that earlier ones fill.
 */
#include "sigstore/tuf_client.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/encoding.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/rfc3339.h"
#include "base/user_folder.h"
#include "sigstore/tuf_metadata.h"

namespace zolva::sigstore::tuf {

// Each error is built on the first call to its function, so it does not depend on the order in
// which static objects of different files are initialised.
#define ZOLVA_TUF_SENTINEL(name, text)     \
  const Error& name() {                    \
    static const Error e = NewError(text); \
    return e;                              \
  }
ZOLVA_TUF_SENTINEL(ErrExpired, "TUF metadata expired")
ZOLVA_TUF_SENTINEL(ErrRollback, "TUF metadata rolled back")
ZOLVA_TUF_SENTINEL(ErrMismatch, "TUF file does not match its signed description")
#undef ZOLVA_TUF_SENTINEL

namespace {

// Its place follows HOME alone.
constexpr files::Purpose kFolderWhat = {"TUF cache folder", "set HOME to a folder of your own"};

constexpr int64_t kMaxRootBytes = 512 * 1024;
constexpr int64_t kMaxTimestampBytes = 64 * 1024;
// Applies only where the parent metadata gives no length for snapshot.json or targets.json; a
// signed length takes its place as the download limit.
constexpr int64_t kMaxMetadataBytes = 8 * 1024 * 1024;
constexpr int64_t kMaxTargetBytes = 16 * 1024 * 1024;

// Wrapping keeps the kind recognisable, so a caller can test for it with Is, as updateRoot does
// for ErrNotFound.
Error kindError(const Error& kind, std::string text) { return WrapText(kind, std::move(text)); }

class Updater {
 public:
  // Both arguments are held by reference and must outlive the object; FetchTarget meets this by
  // keeping the Updater on its own stack.
  Updater(const Context& ctx, const Options& o)
      : ctx_(ctx), o_(o), dir_(RepositoryCacheDir(o.cache_dir, o.repository_url)) {
    // The clock is read once, so every expiry check of a run is made against the same instant,
    // however long the downloads take.
    now_ = o.now ? o.now()
                 : std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  }

  Result<std::string> Run(const std::string& name) {
    ZOLVA_RETURN_IF_ERROR(loadTrustedRoot());
    // A failure in the cache path is dropped, not reported: a missing, stale or expired file only
    // means that the repository is asked. When the cache does answer, no newer root is looked for.
    if (o_.prefer_cache) {
      auto cached = fromCache(name);
      if (cached.ok()) return cached;
    }
    // Checked this late so that a complete cache can serve a caller who has no fetcher.
    if (!o_.fetcher) return NewError("no fetcher for the TUF repository");
    ZOLVA_RETURN_IF_ERROR(updateRoot());
    ZOLVA_RETURN_IF_ERROR(updateTimestamp());
    ZOLVA_RETURN_IF_ERROR(updateSnapshot());
    ZOLVA_RETURN_IF_ERROR(updateTargets());
    return fetchTarget(name);
  }

 private:
  std::string path(const std::string& file) const { return dir_ + "/" + file; }
  // A cached root is trusted as far as its own keys go: the cache must be
  // the user's own, or another user could plant a root of theirs.
  Result<std::string> readCache(const std::string& file) const {
    return files::ReadUserFile(path(file), files::kMaxDocumentFileBytes, "TUF cache file", kFolderWhat);
  }
  Status writeCache(const std::string& file, std::string_view data) const {
    // The parent folder is taken from the full path, not from dir_, because target files sit one
    // level deeper, under "targets/".
    Status made = files::EnsureUserFolder(std::filesystem::path(path(file)).parent_path().string(), 0755, kFolderWhat);
    if (!made.ok() && files::ErrnoOf(made.error()) == EPERM) return made;
    if (!made.ok()) return Errorf("creating TUF cache {}: {}", dir_, std::strerror(files::ErrnoOf(made.error())));
    // The updating steps pass a failed write on, so a run ends with an error when verified data
    // cannot be stored.
    return files::WriteFileAtomic(path(file), data, 0644, files::Confinement::UserOwn());
  }
  Result<std::string> fetch(const std::string& file, int64_t max) const {
    return o_.fetcher->Fetch(ctx_, o_.repository_url + "/" + file, max);
  }
  Status notExpired(const Signed& s, std::string_view file) const {
    // The expiry second itself counts as expired: with expires at 1000, a now_ of 999 passes and
    // 1000 does not.
    if (s.expires <= now_) {
      return kindError(ErrExpired(), fmt::format("{} expired at {}", file, rfc3339::FormatUTC(s.expires)));
    }
    return OkStatus();
  }

  // A root is trusted when it is signed by its own root role; the cached
  // one wins over the pinned one when it is as new or newer.
  Status loadTrustedRoot() {
    auto pinned = ParseRoot(o_.initial_root);
    if (!pinned.ok()) return Wrap(pinned.error(), "pinned TUF root");
    // Expiry is not looked at here, because an expired pinned root can still lead to a current one
    // through updateRoot.
    ZOLVA_RETURN_IF_ERROR(VerifyRole(pinned->signed_part, *pinned, "root"));
    root_ = std::move(*pinned);
    root_bytes_ = o_.initial_root;
    if (auto cached = readCache("root.json"); cached.ok()) {
      auto parsed = ParseRoot(*cached);
      // A cached root that is unreadable, badly signed or older than the pinned one is ignored
      // without an error. A caller that pins version 7 thus overrides a cache still holding
      // version 5.
      if (parsed.ok() && parsed->signed_part.version >= root_.signed_part.version &&
          VerifyRole(parsed->signed_part, *parsed, "root").ok()) {
        root_ = std::move(*parsed);
        root_bytes_ = std::move(*cached);
      }
    }
    return OkStatus();
  }

  Status updateRoot() {
    for (int i = 0; i < o_.max_root_rotations; ++i) {
      // Roots are taken one version at a time: holding version 5, the loop asks for "6.root.json",
      // then "7.root.json". Skipping one would break the chain of old keys signing for new ones.
      // The loop also ends, without an error, after max_root_rotations steps.
      const int64_t next = root_.signed_part.version + 1;
      const std::string file = std::to_string(next) + ".root.json";
      auto bytes = fetch(file, kMaxRootBytes);
      if (!bytes.ok()) {
        if (Is(bytes.error(), ErrNotFound())) break;
        // Other failures stop the run, since going on would mean using a root that may already
        // have been replaced.
        return Wrap(bytes.error(), "updating root");
      }
      auto parsed = ParseRoot(*bytes);
      if (!parsed.ok()) return Wrapf(parsed.error(), "updating root: {}", file);
      // A new root must satisfy both the old root role and its own.
      auto old_ok = VerifyRole(parsed->signed_part, root_, "root");
      if (!old_ok.ok()) return Wrapf(old_ok.error(), "updating root: {} (old keys)", file);
      auto new_ok = VerifyRole(parsed->signed_part, *parsed, "root");
      if (!new_ok.ok()) return Wrapf(new_ok.error(), "updating root: {} (new keys)", file);
      // Signatures alone do not settle this: if versions 5 and 6 share their keys, version 5
      // served as "6.root.json" passes both checks above and is caught only here.
      if (parsed->signed_part.version != next) {
        return kindError(ErrRollback(), fmt::format("updating root: {} has version {}", file, parsed->signed_part.version));
      }
      root_ = std::move(*parsed);
      root_bytes_ = std::move(*bytes);
      // Stored after each step, so a later failure does not lose the rotations already verified.
      ZOLVA_RETURN_IF_ERROR(writeCache("root.json", root_bytes_));
    }
    // Only the root the chain ends at must be unexpired; those passed on the way may have run out
    // long ago.
    return notExpired(root_.signed_part, "root.json");
  }

  // Cached metadata that still verifies under the current root, for the
  // rollback checks; anything else counts as absent.
  template <class M, class P>
  std::optional<M> trustedCache(const std::string& file, const std::string& role, P parse) const {
    // Expiry is left out on purpose of the rollback check: an expired file still shows which
    // version was seen. Once the root changes a role's keys, files signed by the old ones stop
    // setting that lower bound.
    auto bytes = readCache(file);
    if (!bytes.ok()) return std::nullopt;
    auto parsed = parse(*bytes);
    if (!parsed.ok() || !VerifyRole(parsed->signed_part, root_, role).ok()) return std::nullopt;
    return std::move(*parsed);
  }

  Status updateTimestamp() {
    // Must be read before writeCache replaces the same file further down, or the new timestamp
    // would be compared with itself.
    auto old = trustedCache<TimestampMetadata>("timestamp.json", "timestamp", ParseTimestamp);
    auto bytes = fetch("timestamp.json", kMaxTimestampBytes);
    if (!bytes.ok()) return Wrap(bytes.error(), "updating timestamp");
    auto parsed = ParseTimestamp(*bytes);
    if (!parsed.ok()) return Wrap(parsed.error(), "updating timestamp");
    ZOLVA_RETURN_IF_ERROR(VerifyRole(parsed->signed_part, root_, "timestamp"));
    // Equal versions pass, as an unchanged repository returns the same file. With a cached
    // timestamp 40 naming snapshot 12, a fetched 39 fails, and so does a 41 that names snapshot
    // 11.
    if (old && (parsed->signed_part.version < old->signed_part.version ||
                parsed->snapshot.version < old->snapshot.version)) {
      return kindError(ErrRollback(), fmt::format("timestamp.json version {} is older than the cached {}",
                                                  parsed->signed_part.version, old->signed_part.version));
    }
    ZOLVA_RETURN_IF_ERROR(notExpired(parsed->signed_part, "timestamp.json"));
    // From here until the snapshot is stored, the cache may pair a new timestamp with an old
    // snapshot. The hash and version checks in fromCache detect that pair.
    ZOLVA_RETURN_IF_ERROR(writeCache("timestamp.json", *bytes));
    timestamp_ = std::move(*parsed);
    return OkStatus();
  }

  // With consistent snapshots, version 12 of snapshot.json is fetched as "12.snapshot.json". The
  // cache uses the plain name either way.
  std::string versioned(const std::string& file, int64_t version) const {
    return root_.consistent_snapshot ? std::to_string(version) + "." + file : file;
  }

  Status updateSnapshot() {
    const MetaFile& want = timestamp_->snapshot;
    auto old = trustedCache<SnapshotMetadata>("snapshot.json", "snapshot", ParseSnapshot);
    auto bytes = fetch(versioned("snapshot.json", want.version), want.length.value_or(kMaxMetadataBytes));
    if (!bytes.ok()) return Wrap(bytes.error(), "updating snapshot");
    // Hashes are optional in the timestamp, hence the false; the signature and version checks
    // below apply in any case.
    if (auto st = CheckHashes(*bytes, want.length, want.hashes, false); !st.ok()) {
      return kindError(ErrMismatch(), "snapshot.json: " + st.error().Message());
    }
    auto parsed = ParseSnapshot(*bytes);
    if (!parsed.ok()) return Wrap(parsed.error(), "updating snapshot");
    ZOLVA_RETURN_IF_ERROR(VerifyRole(parsed->signed_part, root_, "snapshot"));
    if (parsed->signed_part.version != want.version) {
      return kindError(ErrMismatch(), fmt::format("snapshot.json has version {}, the timestamp names {}",
                                                  parsed->signed_part.version, want.version));
    }
    // Each file the cached snapshot listed must still be listed, at the same version or a later
    // one. If targets.json was at 9, a new snapshot with 8, or without the entry, is refused;
    // newly added files pass.
    if (old) {
      for (const auto& [file, meta] : old->meta) {
        auto now = parsed->meta.find(file);
        if (now == parsed->meta.end() || now->second.version < meta.version) {
          return kindError(ErrRollback(), "snapshot.json rolls back " + file);
        }
      }
    }
    ZOLVA_RETURN_IF_ERROR(notExpired(parsed->signed_part, "snapshot.json"));
    ZOLVA_RETURN_IF_ERROR(writeCache("snapshot.json", *bytes));
    snapshot_ = std::move(*parsed);
    return OkStatus();
  }

  Status updateTargets() {
    // The lookup cannot throw, because ParseSnapshot refuses a snapshot without this entry. No
    // cached targets.json is compared here: updateSnapshot has already checked the version for
    // rollback, and the check below ties the file to it.
    const MetaFile& want = snapshot_->meta.at("targets.json");
    auto bytes = fetch(versioned("targets.json", want.version), want.length.value_or(kMaxMetadataBytes));
    if (!bytes.ok()) return Wrap(bytes.error(), "updating targets");
    if (auto st = CheckHashes(*bytes, want.length, want.hashes, false); !st.ok()) {
      return kindError(ErrMismatch(), "targets.json: " + st.error().Message());
    }
    auto parsed = ParseTargets(*bytes);
    if (!parsed.ok()) return Wrap(parsed.error(), "updating targets");
    ZOLVA_RETURN_IF_ERROR(VerifyRole(parsed->signed_part, root_, "targets"));
    if (parsed->signed_part.version != want.version) {
      return kindError(ErrMismatch(), fmt::format("targets.json has version {}, the snapshot names {}",
                                                  parsed->signed_part.version, want.version));
    }
    ZOLVA_RETURN_IF_ERROR(notExpired(parsed->signed_part, "targets.json"));
    ZOLVA_RETURN_IF_ERROR(writeCache("targets.json", *bytes));
    targets_ = std::move(*parsed);
    return OkStatus();
  }

  Result<std::string> fetchTarget(const std::string& name) {
    auto it = targets_->targets.find(name);
    if (it == targets_->targets.end()) return Errorf("target {} is not in the TUF repository", gotext::Quote(name));
    const TargetFile& want = it->second;
    // Tested before the length serves as the download limit; exactly 16 MiB is still accepted.
    if (want.length > kMaxTargetBytes) return Errorf("target {} is too large", gotext::Quote(name));
    // The cached copy is held to the newly verified description, so a changed target fails the
    // check and is downloaded again.
    if (auto cached = readCache("targets/" + name); cached.ok() && CheckHashes(*cached, want.length, want.hashes, true).ok()) {
      return cached;
    }
    std::string file = "targets/" + name;
    if (root_.consistent_snapshot) {
      auto sha = want.hashes.find("sha256");
      // Without a sha256 entry, the first algorithm in the map's key order names the file. Hash
      // bytes ab 01 and name "x" give "targets/ab01.x".
      auto any = sha != want.hashes.end() ? sha : want.hashes.begin();
      if (any == want.hashes.end()) return Errorf("target {} has no hash", gotext::Quote(name));
      file = "targets/" + encoding::HexEncode(any->second) + "." + name;
    }
    auto bytes = fetch(file, want.length);
    if (!bytes.ok()) return Wrapf(bytes.error(), "fetching target {}", gotext::Quote(name));
    if (auto st = CheckHashes(*bytes, want.length, want.hashes, true); !st.ok()) {
      return kindError(ErrMismatch(), fmt::format("target {}: {}", gotext::Quote(name), st.error().Message()));
    }
    // Stored without the hash prefix, which is where both fromCache and the check above look for
    // it. The "targets/" folder also keeps a target called root.json apart from the metadata.
    ZOLVA_RETURN_IF_ERROR(writeCache("targets/" + name, *bytes));
    return bytes;
  }

  // Everything from the cache: each file verified, unexpired and consistent
  // with the one above it.
  Result<std::string> fromCache(const std::string& name) {
    // Works on local variables alone, so a failure halfway leaves timestamp_, snapshot_ and
    // targets_ empty for the network path.
    ZOLVA_RETURN_IF_ERROR(notExpired(root_.signed_part, "root.json"));
    auto ts = trustedCache<TimestampMetadata>("timestamp.json", "timestamp", ParseTimestamp);
    if (!ts) return NewError("no cached timestamp");
    ZOLVA_RETURN_IF_ERROR(notExpired(ts->signed_part, "timestamp.json"));
    ZOLVA_ASSIGN_OR_RETURN(std::string snap_bytes, readCache("snapshot.json"));
    ZOLVA_RETURN_IF_ERROR(CheckHashes(snap_bytes, ts->snapshot.length, ts->snapshot.hashes, false));
    ZOLVA_ASSIGN_OR_RETURN(SnapshotMetadata snap, ParseSnapshot(snap_bytes));
    ZOLVA_RETURN_IF_ERROR(VerifyRole(snap.signed_part, root_, "snapshot"));
    // Needed besides the hash check, because a timestamp without length and hashes lets any
    // snapshot bytes through CheckHashes.
    if (snap.signed_part.version != ts->snapshot.version) return NewError("cached snapshot is stale");
    ZOLVA_RETURN_IF_ERROR(notExpired(snap.signed_part, "snapshot.json"));
    const MetaFile& tmeta = snap.meta.at("targets.json");
    ZOLVA_ASSIGN_OR_RETURN(std::string targets_bytes, readCache("targets.json"));
    ZOLVA_RETURN_IF_ERROR(CheckHashes(targets_bytes, tmeta.length, tmeta.hashes, false));
    ZOLVA_ASSIGN_OR_RETURN(TargetsMetadata targets, ParseTargets(targets_bytes));
    ZOLVA_RETURN_IF_ERROR(VerifyRole(targets.signed_part, root_, "targets"));
    if (targets.signed_part.version != tmeta.version) return NewError("cached targets are stale");
    ZOLVA_RETURN_IF_ERROR(notExpired(targets.signed_part, "targets.json"));
    auto it = targets.targets.find(name);
    if (it == targets.targets.end()) return NewError("target not in cached targets");
    ZOLVA_ASSIGN_OR_RETURN(std::string target, readCache("targets/" + name));
    ZOLVA_RETURN_IF_ERROR(CheckHashes(target, it->second.length, it->second.hashes, true));
    return target;
  }

  const Context& ctx_;
  const Options& o_;
  std::string dir_;
  int64_t now_ = 0;
  RootMetadata root_;
  std::string root_bytes_;
  // Empty until the matching update step succeeds.
  std::optional<TimestampMetadata> timestamp_;
  std::optional<SnapshotMetadata> snapshot_;
  std::optional<TargetsMetadata> targets_;
};

}  // namespace

// Host "repo", port 8080 and path "tuf" give the folder "repo-8080-tuf".
std::string RepositoryCacheDir(const std::string& cache_dir, const std::string& url) {
  std::string name = url;
  if (auto p = name.find("://"); p != std::string::npos) name = name.substr(p + 3);
  while (!name.empty() && name.back() == '/') name.pop_back();
  for (char& c : name) {
    if (c == '/' || c == ':') c = '-';
  }
  // A URL with nothing after its scheme leaves an empty name, and ".." would point outside
  // cache_dir.
  if (name.empty() || name == "." || name == "..") name = "default";
  return cache_dir + "/" + name;
}

Result<std::string> FetchTarget(const Context& ctx, const Options& opts, const std::string& name) {
  // The name becomes part of a cache path and of a URL, so a slash or a leading dot is refused
  // before either is built.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
    return Errorf("target name {} is not a plain file name", gotext::Quote(name));
  }
  Updater updater(ctx, opts);
  return updater.Run(name);
}

}  // namespace zolva::sigstore::tuf
