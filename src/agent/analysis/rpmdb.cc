// rpm's SQLite package database: one header blob per package (index
// entries of tag, type, offset and count, then the data they point into).
#include <sqlite3.h>

#include <cstring>

#include "agent/analysis/sbom.h"
#include "base/file_sqlite.h"
#include "base/purl.h"

namespace zolva::agent::analysis {
namespace {

constexpr uint32_t kTagName = 1000, kTagVersion = 1001, kTagRelease = 1002, kTagEpoch = 1003, kTagArch = 1022;
constexpr uint32_t kTypeInt32 = 4, kTypeString = 6, kTypeStringArray = 8, kTypeI18NString = 9;
// At 16 bytes an entry this limits the index to 1 MiB.
constexpr uint32_t kMaxEntries = 1 << 16;

uint32_t be32(const unsigned char* p) {
  // Each byte is widened before the shift, since a plain byte promotes to signed int. The bytes 00
  // 00 03 E8 read as 1000, which is kTagName.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct header {
  std::string name, version, release, arch;
  std::optional<uint32_t> epoch;
};

// The string at `off` of the data store, up to its NUL (none: not a string).
std::optional<std::string> stringAt(std::string_view data, uint32_t off) {
  // The offset comes from the blob, so both it and the closing NUL must lie inside the data;
  // otherwise the copy would run past the store.
  if (off >= data.size()) return std::nullopt;
  size_t end = data.find('\0', off);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(data.substr(off, end - off));
}

std::optional<header> parseHeader(const std::string& blob) {
  if (blob.size() < 8) return std::nullopt;
  auto* p = reinterpret_cast<const unsigned char*>(blob.data());
  uint32_t il = be32(p), dl = be32(p + 4);
  if (il == 0 || il > kMaxEntries) return std::nullopt;
  // Computed in 64 bits so that adding dl cannot wrap past the size check below. With il = 2 the
  // data starts at byte 8 + 32 = 40.
  uint64_t indexEnd = 8 + uint64_t(il) * 16;
  if (indexEnd + dl > blob.size()) return std::nullopt;
  // A view into the blob, valid only while the blob lives; stringAt copies what the header keeps.
  std::string_view data(blob.data() + indexEnd, dl);
  header h;
  for (uint32_t i = 0; i < il; ++i) {
    const unsigned char* e = p + 8 + i * 16;
    uint32_t tag = be32(e), type = be32(e + 4), off = be32(e + 8), count = be32(e + 12);
    // The sum is 64-bit because an offset of 0xFFFFFFFF plus 4 would wrap to 3 in 32 bits and
    // pass.
    if (tag == kTagEpoch && type == kTypeInt32 && count >= 1 && uint64_t(off) + 4 <= data.size()) {
      h.epoch = be32(reinterpret_cast<const unsigned char*>(data.data()) + off);
      continue;
    }
    // The three string types are read alike, up to the first NUL, so of an array only the first
    // string is taken.
    if (type != kTypeString && type != kTypeStringArray && type != kTypeI18NString) continue;
    std::string* dst = tag == kTagName      ? &h.name
                       : tag == kTagVersion ? &h.version
                       : tag == kTagRelease ? &h.release
                       : tag == kTagArch    ? &h.arch
                                            : nullptr;
    if (!dst) continue;
    // An unreadable string leaves the field as it was and the loop goes on; only a missing name or
    // version rejects the header in the end.
    if (auto s = stringAt(data, off)) *dst = *s;
  }
  if (h.name.empty() || h.version.empty()) return std::nullopt;
  return h;
}

}  // namespace

std::optional<Package> ParseRpmHeader(const std::string& blob, const Distro& d) {
  auto h = parseHeader(blob);
  if (!h) return std::nullopt;
  // Version 5.1, release 2 and epoch 1 give "1:5.1-2". An epoch of 0 is treated as none and adds
  // no prefix.
  std::string version = h->release.empty() ? h->version : h->version + "-" + h->release;
  if (h->epoch && *h->epoch != 0) version = std::to_string(*h->epoch) + ":" + version;
  purl::PackageURL p;
  p.type = "rpm";
  p.namespace_ = d.id;
  p.name = h->name;
  p.version = version;
  // Pushed in key order, arch before distro, as nothing sorts them here the way purlOf does in the
  // other parsers.
  if (!h->arch.empty()) p.qualifiers.push_back({"arch", h->arch});
  if (!d.id.empty()) p.qualifiers.push_back({"distro", d.version.empty() ? d.id : d.id + "-" + d.version});
  return Package{h->name, version, "rpm", p.String()};
}

Result<std::vector<Package>> ReadRpmSQLite(std::string bytes, const std::string& shown, const Distro& d) {
  Result<files::SQLiteImage> image = files::SQLiteImage::FromBytes(std::move(bytes), shown);
  if (!image.ok()) return Wrap(image.error(), "opening the rpm database");
  sqlite3* db = image->db();
  std::vector<Package> out;
  sqlite3_stmt* st = nullptr;
  Status status;
  // The order by hnum keeps the enumeration repeatable, which matters where one name occurs
  // several times: ComparePackages keeps the last.
  if (sqlite3_prepare_v2(db, "SELECT blob FROM Packages ORDER BY hnum", -1, &st, nullptr) != SQLITE_OK) {
    status = Errorf("reading the rpm database: {}", sqlite3_errmsg(db));
  } else {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      // SQLite owns this memory and may free it on the next step, so the bytes are copied into a
      // string before parsing.
      const void* b = sqlite3_column_blob(st, 0);
      int n = sqlite3_column_bytes(st, 0);
      if (!b || n <= 0) continue;
      if (auto pkg = ParseRpmHeader(std::string(static_cast<const char*>(b), static_cast<size_t>(n)), d)) {
        out.push_back(std::move(*pkg));
      }
    }
    // Any end other than SQLITE_DONE fails the whole read, and the packages gathered so far are
    // not returned. A single header that does not parse is merely skipped.
    if (rc != SQLITE_DONE) status = Errorf("reading the rpm database: {}", sqlite3_errmsg(db));
  }
  // Runs on both paths, as finalising a null statement does nothing. It must stay after
  // sqlite3_errmsg, and before image goes out of scope and takes the connection along.
  sqlite3_finalize(st);
  if (!status.ok()) return status.error();
  return out;
}

}  // namespace zolva::agent::analysis
