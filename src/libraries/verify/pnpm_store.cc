// A pnpm store counts package by package: the hash under which the store
// keeps a package must be the attested subject of the registry's SLSA
// provenance for it. pnpm 10 keeps JSON index files, pnpm 11 MessagePack
// files or a SQLite index, which is opened read-only and immutable.
#define MSGPACK_NO_BOOST
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <msgpack.hpp>
#include <re2/re2.h>

#include "base/file_sqlite.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/user_folder.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/probe.h"
#include "libraries/verify/child_tool.h"
#include "libraries/verify/lenient_json.h"
#include "libraries/verify/pnpm_store.h"
#include "libraries/verify/settings.h"

namespace zolva::analyzer {

namespace {

namespace fs = std::filesystem;


const RE2& indexFilePattern() {
  static const RE2 re(R"(^([a-f0-9]+)-(.+)@([^@]+?)(?:-index)?(?:\.json|\.mpk|\.msgpack)$)");
  return re;
}

// The "name" and "version" of a MessagePack map; nothing when undecodable.
std::pair<std::string, std::string> msgpackNameVersion(std::string_view data) {
  std::pair<std::string, std::string> out;
  try {
    // No container or string can hold more elements than the bytes left:
    // the limit keeps a forged length from allocating before it is read.
    const size_t most = data.size();
    // The last figure caps nesting at 64 levels. Data beyond a limit makes unpack throw, and the
    // catch below turns that into two empty strings.
    const msgpack::unpack_limit limit(most, most, most, most, most, 64);
    size_t offset = 0;
    msgpack::object_handle h = msgpack::unpack(data.data(), data.size(), offset, nullptr, nullptr, limit);
    const msgpack::object& o = h.get();
    if (o.type != msgpack::type::MAP) return out;
    for (uint32_t i = 0; i < o.via.map.size; ++i) {
      const msgpack::object_kv& kv = o.via.map.ptr[i];
      // Other keys and values that are not strings are passed over, so either half of the pair can
      // stay empty on its own. If a key occurs twice, the later value wins.
      if (kv.key.type != msgpack::type::STR || kv.val.type != msgpack::type::STR) continue;
      const std::string key(kv.key.via.str.ptr, kv.key.via.str.size);
      const std::string val(kv.val.via.str.ptr, kv.val.via.str.size);
      if (key == "name") out.first = val;
      if (key == "version") out.second = val;
    }
  } catch (...) {
    return {};  // a damaged index file falls back to its file name
  }
  return out;
}

}  // namespace

// The flags are independent, since one store folder can hold several layouts side by side. For v11
// either an index folder or an index.db that is not a folder will do.
PnpmLayouts detectPnpmStoreVersion(const std::string& dir) {
  const fs::path root(dir);
  PnpmLayouts l;
  l.v10 = isDirectory((root / "v10" / "index").string());
  l.v11 = isDirectory((root / "v11" / "index").string()) || (pathExists((root / "v11" / "index.db").string()) && !isDirectory((root / "v11" / "index.db").string()));
  l.v3 = isDirectory((root / "v3" / "files").string());
  return l;
}

// Accepts a path to a layout folder in place of the store: /s/v10 becomes /s. Layouts are looked
// for first, so a store that is itself called v10 stays as named. A trailing slash is stripped
// before the name is compared, because the last component of /s/v10/ is empty. If nothing fits,
// the path comes back unchanged.
std::string normalizePnpmStoreDir(const std::string& dir) {
  const PnpmLayouts l = detectPnpmStoreVersion(dir);
  if (l.v10 || l.v11 || l.v3) return dir;
  fs::path p(dir);
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  const std::string base = p.filename().string();
  // The name alone is not enough: one of the entries a layout folder holds must be present, or an
  // unrelated folder called v10 would be swapped for its parent.
  if ((base == "v3" || base == "v10" || base == "v11") &&
      (pathExists((p / "index").string()) || pathExists((p / "index.db").string()) || pathExists((p / "files").string()))) {
    return p.parent_path().string();
  }
  return dir;
}

// A store with only the v3 layout does not count here, while findPnpmStoreDir lets it through so
// that VerifyPnpmStore can say why it is refused.
bool isPnpmStore(const std::string& dir) {
  const PnpmLayouts l = detectPnpmStoreVersion(normalizePnpmStoreDir(dir));
  return l.v10 || l.v11;
}

// An empty result means that no default can be given, which findPnpmStoreDir reports as a store
// not found. Empty variables are treated like unset ones.
std::string defaultPnpmStorePath() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return (fs::path(data) / "pnpm" / "store").string();
  return (fs::path(home) / ".local" / "share" / "pnpm" / "store").string();
}

// The package hash is spread over the path: two characters in the folder name and 62 in the file
// name, 64 together. The name and version in the file's contents go before those in its name.
zolva::Result<pnpmStoreEntry> parsePnpmIndexFile(const std::string& path, std::string_view version) {
  const fs::path p(path);
  std::string hash_rest, name, ver;
  if (!RE2::FullMatch(p.filename().string(), indexFilePattern(), &hash_rest, &name, &ver)) {
    // discoverPnpmPackages compares this text to pass over unrelated files without a message, so
    // the two places must change together.
    return NewError("pnpm index file not found");
  }
  const std::string prefix = p.parent_path().filename().string();
  if (prefix.size() != 2) return Errorf("invalid directory prefix length: expected {}, got {}", 2, prefix.size());
  if (hash_rest.size() != 62) return Errorf("invalid filename hash length: expected {}, got {}", 62, hash_rest.size());
  // A slash cannot stand in a file name, so the name carries a plus in its place: @acme+tool
  // becomes @acme/tool.
  std::replace(name.begin(), name.end(), '+', '/');
  auto data = readFileLimited(path, kPnpmIndexLimit, NewError("index file exceeds its size limit"));
  if (!data.ok()) return Wrap(data.error(), "read index file");
  std::string got_name, got_version;
  if (version == "v10") {
    nlohmann::json doc = boundedjson::ParseOrDiscarded(*data);
    // Damaged JSON refuses the entry, whereas damaged MessagePack gives empty strings and the file
    // name then serves.
    if (doc.is_discarded()) return NewError("parse v10 index: invalid JSON");
    got_name = lenientString(&doc, "name");
    got_version = lenientString(&doc, "version");
  } else if (version == "v11") {
    std::tie(got_name, got_version) = msgpackNameVersion(*data);
  } else {
    return Errorf("unsupported store version: {}", version);
  }
  // Each value falls back by itself: contents with a name but no version take the version from the
  // file name.
  auto info = parseNpmPackageName(got_name.empty() ? name : got_name, got_version.empty() ? ver : got_version);
  if (!info.ok()) return Wrap(info.error(), "parse package name");
  return pnpmStoreEntry{*info, prefix + hash_rest};
}

zolva::Result<pnpmStoreEntry> parsePnpmSQLiteKey(std::string_view key) {
  const size_t tab = key.find('\t');
  if (tab == std::string_view::npos) return NewError("key missing tab separator");
  const std::string_view integrity = key.substr(0, tab), pkg = key.substr(tab + 1);
  const size_t at = pkg.rfind('@');
  if (at == std::string_view::npos || at == 0) return Errorf("invalid coordinates {}", gotext::Quote(pkg));
  auto info = parseNpmPackageName(pkg.substr(0, at), pkg.substr(at + 1));
  if (!info.ok()) return Wrap(info.error(), "parse package name");
  // Brings the integrity to the form the index files give, so verifyPnpmEntry compares one kind of
  // hash for both sources.
  auto hex = truncateSRIToHex64(integrity);
  if (!hex.ok()) return Wrap(hex.error(), "truncate integrity");
  return pnpmStoreEntry{*info, *hex};
}

namespace {

// The index of the largest store this reads, whole, in memory.
constexpr size_t kPnpmIndexDbLimit = size_t{1} << 30;

// Finalizes its statement on each way out of the scope. A failed prepare leaves st null, which
// sqlite3_finalize accepts. Statements are declared after the image, so they are gone before it
// is.
struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

Error sqliteError(sqlite3* db) { return NewError(db ? sqlite3_errmsg(db) : "out of memory"); }

}  // namespace

// Reads the table in two steps, first whether it exists and then its keys. A key that cannot be
// parsed costs only that entry, while an error from SQLite, a NULL key or a finished context ends
// the whole discovery.
zolva::Result<std::vector<pnpmStoreEntry>> discoverPnpmPackagesFromSQLite(Analyzer& a, const Context& ctx,
                                                                         const std::string& path) {
  // The store is the user's own, read as every file of it is.
  zolva::Result<files::SQLiteImage> image = files::SQLiteImage::Open(path, kPnpmIndexDbLimit, files::Confinement::UserOwn());
  if (!image.ok()) return Wrap(image.error(), "open pnpm v11 index db");
  sqlite3* db = image->db();
  {
    Statement q;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'package_index'", -1,
                           &q.st, nullptr) != SQLITE_OK) {
      return Wrap(sqliteError(db), "inspect pnpm v11 index schema");
    }
    const int rc = sqlite3_step(q.st);
    // No row means no such table. Without this test the query below would fail to prepare, and an
    // index that holds nothing yet would be reported as an error.
    if (rc == SQLITE_DONE) {
      if (a.verbose()) a.printf("pnpm v11 index db {} has no package_index table; treating as empty\n", path);
      return std::vector<pnpmStoreEntry>{};
    }
    if (rc != SQLITE_ROW) return Wrap(sqliteError(db), "inspect pnpm v11 index schema");
  }
  Statement rows;
  if (sqlite3_prepare_v2(db, "SELECT key FROM package_index", -1, &rows.st, nullptr) != SQLITE_OK) {
    return Wrap(sqliteError(db), "query pnpm v11 index");
  }
  std::vector<pnpmStoreEntry> out;
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    const int rc = sqlite3_step(rows.st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return Wrap(sqliteError(db), "iterate pnpm v11 index rows");
    // The text is asked for before the length, because the conversion to text can change the byte
    // count. The pointer holds only until the next step, so the key is copied, by length and not
    // up to a first zero byte.
    const unsigned char* text = sqlite3_column_text(rows.st, 0);
    if (!text) return NewError("scan pnpm v11 index row: key is NULL");
    const std::string key(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(rows.st, 0)));
    auto entry = parsePnpmSQLiteKey(key);
    if (!entry.ok()) {
      if (a.verbose()) a.printf("Skipping pnpm v11 index key {}: {}\n", gotext::Quote(key), entry.error().Message());
      continue;
    }
    out.push_back(std::move(*entry));
  }
  return out;
}

// Walks the index folder depth first and parses each file under the layout given by version. Files
// that do not parse are left out; a finished context stops the walk and discards what was
// gathered.
zolva::Result<std::vector<pnpmStoreEntry>> discoverPnpmPackages(Analyzer& a, const Context& ctx,
                                                               const std::string& index, std::string_view version) {
  std::vector<pnpmStoreEntry> out;
  int skipped = 0;
  std::function<Status(const fs::path&)> walk = [&](const fs::path& dir) -> Status {
    std::error_code ec;
    std::vector<fs::directory_entry> entries = sortedEntries(dir.string(), ec);
    if (ec) {
      // A folder that does not exist counts as empty. Only folders that are there but cannot be
      // listed raise the count, which leaves out symlinks and index files that failed to parse.
      if (ec != std::errc::no_such_file_or_directory) {
        ++skipped;
        if (a.verbose()) a.printf("Skipping {}: {}\n", dir.string(), ec.message());
      }
      return OkStatus();
    }
    for (const fs::directory_entry& e : entries) {
      std::error_code type_ec;
      // Tested before is_directory, which follows links: a link to a folder above would never let
      // the walk end.
      if (e.is_symlink(type_ec)) {
        if (a.verbose()) a.printf("Skipping symlink: {}\n", e.path().string());
        continue;
      }
      if (e.is_directory(type_ec)) {
        ZOLVA_RETURN_IF_ERROR(walk(e.path()));
        continue;
      }
      if (ctx.Done()) return ctx.Err();
      auto entry = parsePnpmIndexFile(e.path().string(), version);
      if (!entry.ok()) {
        if (a.verbose() && entry.error().Message() != "pnpm index file not found") {
          a.printf("Skipping index {}: {}\n", e.path().string(), entry.error().Message());
        }
        continue;
      }
      out.push_back(std::move(*entry));
    }
    return OkStatus();
  };
  ZOLVA_RETURN_IF_ERROR(walk(index));
  if (skipped > 0 && a.verbose()) a.printf("Warning: {} entries skipped due to errors\n", skipped);
  return out;
}

// When the database is present it is the only source, and an index folder beside it is not read.
zolva::Result<std::vector<pnpmStoreEntry>> discoverPnpmV11Packages(Analyzer& a, const Context& ctx,
                                                                  const std::string& dir) {
  const fs::path db = fs::path(dir) / "index.db";
  if (pathExists((db).string()) && !isDirectory((db).string())) return discoverPnpmPackagesFromSQLite(a, ctx, db.string());
  return discoverPnpmPackages(a, ctx, (fs::path(dir) / "index").string(), "v11");
}

// A path given by the caller goes first, then what pnpm reports, then the default location. The
// default serves only when the command fails; blank output from pnpm ends as not found.
zolva::Result<std::string> Analyzer::findPnpmStoreDir(const Context& ctx, const std::string& path) {
  std::string candidate = path;
  if (candidate.empty()) {
    auto out = RunChildTool(ctx, "pnpm", {"store", "path"});
    if (out.ok()) {
      candidate = gotext::TrimSpace(*out);
    } else {
      if (verbose_) printf("pnpm store path failed: {}; using default location\n", out.error().Message());
      candidate = defaultPnpmStorePath();
    }
  }
  if (candidate.empty()) return NewError("pnpm store not found");
  // The path is normalized before the layouts are detected, so naming the v10 folder itself finds
  // the store above it. The callers build their paths from this result.
  const std::string store = normalizePnpmStoreDir(candidate);
  const PnpmLayouts l = detectPnpmStoreVersion(store);
  if (!l.v10 && !l.v11 && !l.v3) return NewError("pnpm store not found");
  // A store the program found itself is read only when it is the user's
  // own; one the user named is theirs.
  if (path.empty())
    ZOLVA_RETURN_IF_ERROR(files::CheckUserFolder(store, {"pnpm store folder", "name a store folder of your own"}));
  return store;
}

// An old v3 layout is refused only when it stands alone; next to v10 or v11 it is ignored. An
// error while discovering either layout ends the analysis without a result.
Analysis Analyzer::VerifyPnpmStore(const Context& ctx, const std::string& path) {
  auto store = findPnpmStoreDir(ctx, path);
  if (!store.ok()) return {std::nullopt, store.error()};
  const PnpmLayouts l = detectPnpmStoreVersion(*store);
  if (l.v3 && !l.v10 && !l.v11) return {std::nullopt, NewError("pnpm store v3 not supported; upgrade to pnpm 10+")};
  std::vector<pnpmStoreEntry> entries;
  if (l.v10) {
    auto got = discoverPnpmPackages(*this, ctx, (fs::path(*store) / "v10" / "index").string(), "v10");
    if (!got.ok()) return {std::nullopt, Wrap(got.error(), "discover v10 packages")};
    entries = std::move(*got);
  }
  if (l.v11) {
    auto got = discoverPnpmV11Packages(*this, ctx, (fs::path(*store) / "v11").string());
    if (!got.ok()) return {std::nullopt, Wrap(got.error(), "discover v11 packages")};
    for (pnpmStoreEntry& e : *got) entries.push_back(std::move(e));
  }
  // A package in both layouts is checked once, as its first entry.
  std::set<std::string> seen;
  std::vector<pnpmStoreEntry> distinct;
  for (pnpmStoreEntry& e : entries) {
    // The set makes its own key string from the coordinates, so the entry can be moved away
    // afterwards.
    if (seen.insert(e.Package.Coordinates()).second) distinct.push_back(std::move(e));
  }
  return {checkPackages<pnpmStoreEntry>(ctx, distinct, "No packages found in pnpm store",
                                        "Verified {} packages in pnpm store ({:.1f}% coverage)",
                                        [&](const Context& c, const pnpmStoreEntry& e) {
                                          return verifyPnpmEntry(c, e.Package, e.TruncatedHash);
                                        }),
          {}};
}

// The store keeps only a shortened hash, but the verifier needs a whole digest. So the full digest
// is taken from the bundle, its shortened form is compared with the store's, and the bundle's
// signature is then checked for that digest.
Result Analyzer::verifyPnpmEntry(const Context& ctx, const NpmPackageInfo& info, const std::string& truncated_hash) {
  Result r;
  r.Coordinates = info.Coordinates();
  if (!ecosystemsClient_) {
    r.Details = "authentication required for remote attestation verification";
    r.Indeterminate = true;
    return r;
  }
  // Tested before the fetch, as no provenance could be matched to a package without a hash.
  if (truncated_hash.empty()) {
    r.Details = "no integrity hash available for verification";
    return r;
  }
  ProvenanceBundle bundle(*this, ctx, info, r);
  if (!bundle) return r;
  auto attested = extractAttestationSubjectIntegrity(bundle.path());
  if (!attested.ok()) {
    r.Details = "extract attestation subject: " + attested.error().Message();
    return r;
  }
  auto hex = truncateSRIToHex64(*attested);
  if (!hex.ok()) {
    r.Details = "truncate attestation integrity: " + hex.error().Message();
    return r;
  }
  // Both sides are lowered, so a difference in letter case alone is not a mismatch.
  if (gotext::ToLower(truncated_hash) != gotext::ToLower(*hex)) {
    r.Details = fmt::format("hash mismatch: store={} attestation={}", truncated_hash, *hex);
    return r;
  }
  // Up to here the bundle's claim has only been compared, not proved. This call checks the
  // signature and alone can set the coverage, and it must run while bundle is alive, since its
  // file is removed with it.
  verifyAttestedSubject(ctx, info, bundle.path(), *attested, "SLSA Attestation", "Verified via SLSA attestation (truncated hash match)", r);
  return r;
}

}  // namespace zolva::analyzer
