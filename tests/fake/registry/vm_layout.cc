/*
 * Builds gzip tar layers in memory and stores them in the fake registry as virtual-machine images.
 * Images are assembled from the bottom up, because each level names the digest and size of the one
 * below: blobs, then artifact manifests, then the indexes. TarGz makes the layer bytes,
 * putArtifact stores one artifact, and the two Put functions wrap the resulting entries in indexes
 * and tag only the top one.
 */
#include "tests/fake/registry/vm_layout.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>

#include "base/json.h"

namespace zolva::fake {

namespace {

constexpr char kIndexType[] = "application/vnd.oci.image.index.v1+json";
constexpr char kManifestType[] = "application/vnd.oci.image.manifest.v1+json";
constexpr char kTypeAnnotation[] = "org.zolvane.vm.artifact.type";

// libarchive's write callback: returning `n` reports the whole block as consumed.
la_ssize_t appendTo(archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// Warnings pass; libarchive's failed and fatal codes lie below ARCHIVE_WARN and throw with the
// archive's own message.
void check(archive* a, int rc) {
  if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

// Writes exactly as many bytes as the header announced. Data "abc" with size 10 gives the three
// letters and seven zero bytes; with size 2 only "ab" is written.
void writeData(archive* a, const TarEntry& e) {
  int64_t size = e.size < 0 ? static_cast<int64_t>(e.data.size()) : e.size;
  int64_t left = size;
  size_t head = std::min<size_t>(e.data.size(), static_cast<size_t>(size));
  if (head) archive_write_data(a, e.data.data(), head);
  left -= static_cast<int64_t>(head);
  // One shared block of 1 MiB is written repeatedly, so a very large entry doesn't need a buffer
  // of its own size.
  static const std::string zeros(1 << 20, '\0');
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
    archive_write_data(a, zeros.data(), n);
    left -= static_cast<int64_t>(n);
  }
}

nlohmann::json descriptor(const std::string& mediaType, const std::string& digest, int64_t size) {
  return {{"mediaType", mediaType}, {"digest", digest}, {"size", size}};
}

// Fills `entry` with the descriptor that the parent index should list, and adds the layer's digest
// to `image.layers` once, even if the manifest lists that layer several times.
std::string putArtifact(FakeRegistry& r, const std::string& repo, const VMArtifact& a, nlohmann::json& entry,
                        VMImage& image) {
  std::string config = "{}";
  std::string configDigest = r.PutBlob(config);
  std::string layerDigest = r.PutBlob(a.layer);
  image.layers.push_back(layerDigest);
  nlohmann::json m = {{"schemaVersion", 2},
                      {"mediaType", kManifestType},
                      {"config", descriptor("application/vnd.oci.empty.v1+json", configDigest, static_cast<int64_t>(config.size()))},
                      {"layers", nlohmann::json::array()}};
  // Each repeat names the same blob. A `declaredSize` of 0 or more replaces the true length, so a
  // manifest can state a size that its layer doesn't have.
  for (int i = 0; i < a.layers; ++i)
    m["layers"].push_back(descriptor("application/vnd.oci.image.layer.v1.tar+gzip", layerDigest,
                                     a.declaredSize < 0 ? static_cast<int64_t>(a.layer.size()) : a.declaredSize));
  // Serialised once, so that the stored bytes and the size in the descriptor agree.
  std::string raw = m.dump();
  std::string digest = r.PutManifest(repo, raw, kManifestType);
  entry = descriptor(kManifestType, digest, static_cast<int64_t>(raw.size()));
  // The type goes on the index entry, not into the manifest, so it can be read without fetching
  // the manifest.
  if (a.annotated) entry["annotations"] = {{kTypeAnnotation, a.type}};
  return digest;
}

nlohmann::json index(nlohmann::json manifests) {
  return {{"schemaVersion", 2}, {"mediaType", kIndexType}, {"manifests", std::move(manifests)}};
}

}  // namespace

TarEntry File(std::string name, std::string data, int64_t size) {
  TarEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.size = size;
  return e;
}

TarEntry Special(std::string name, TarEntry::Kind kind, std::string link) {
  TarEntry e;
  e.name = std::move(name);
  e.kind = kind;
  e.link = std::move(link);
  return e;
}

VMArtifact Artifact(std::string type, std::string layer, bool annotated) {
  VMArtifact a;
  a.type = std::move(type);
  a.layer = std::move(layer);
  a.annotated = annotated;
  return a;
}

std::string TarGz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  check(a, archive_write_add_filter_gzip(a));
  // The restricted pax format writes extended headers only for entries that plain ustar can't
  // express. Filter and format have to be set before the archive is opened.
  check(a, archive_write_set_format_pax_restricted(a));
  check(a, archive_write_open(a, &out, nullptr, appendTo, nullptr));
  for (const TarEntry& e : entries) {
    archive_entry* h = archive_entry_new();
    archive_entry_set_pathname(h, e.name.c_str());
    archive_entry_set_perm(h, 0644);
    switch (e.kind) {
      case TarEntry::kFile:
        archive_entry_set_filetype(h, AE_IFREG);
        // Must follow the same size rule as writeData, or the body wouldn't match its header.
        archive_entry_set_size(h, e.size < 0 ? static_cast<int64_t>(e.data.size()) : e.size);
        break;
      case TarEntry::kDir: archive_entry_set_filetype(h, AE_IFDIR); break;
      case TarEntry::kSymlink:
        archive_entry_set_filetype(h, AE_IFLNK);
        archive_entry_set_symlink(h, e.link.c_str());
        break;
      case TarEntry::kHardlink:
        // A hard link is a regular-file entry with a link target and no body of its own.
        archive_entry_set_filetype(h, AE_IFREG);
        archive_entry_set_hardlink(h, e.link.c_str());
        break;
      case TarEntry::kCharDevice:
        archive_entry_set_filetype(h, AE_IFCHR);
        archive_entry_set_rdev(h, makedev(1, 3));
        break;
      case TarEntry::kFifo: archive_entry_set_filetype(h, AE_IFIFO); break;
    }
    check(a, archive_write_header(a, h));
    if (e.kind == TarEntry::kFile) writeData(a, e);
    archive_entry_free(h);
  }
  // Closing flushes the end of the archive and the gzip trailer into `out`, which is incomplete
  // until then.
  check(a, archive_write_close(a));
  archive_write_free(a);
  return out;
}

// Each platform gets its own untagged index, reachable through the top index by digest. An empty
// platform list still stores a top index, with no manifests in it.
VMImage PutVMImage(FakeRegistry& registry, const std::string& repo, const std::string& tag,
                   const std::vector<VMPlatform>& platforms) {
  VMImage image;
  nlohmann::json top = nlohmann::json::array();
  for (const VMPlatform& p : platforms) {
    nlohmann::json artifacts = nlohmann::json::array();
    for (const VMArtifact& a : p.artifacts) {
      nlohmann::json entry;
      putArtifact(registry, repo, a, entry, image);
      artifacts.push_back(std::move(entry));
    }
    std::string raw = index(std::move(artifacts)).dump();
    std::string digest = registry.PutManifest(repo, raw, kIndexType);
    image.platformIndexes.push_back(digest);
    nlohmann::json entry = descriptor(kIndexType, digest, static_cast<int64_t>(raw.size()));
    entry["platform"] = {{"os", "linux"}, {"architecture", p.architecture}};
    top.push_back(std::move(entry));
  }
  image.index = registry.PutManifest(repo, index(std::move(top)).dump(), kIndexType, tag);
  return image;
}

// With no platform level, `platformIndexes` stays empty in the result.
VMImage PutFlatVMImage(FakeRegistry& registry, const std::string& repo, const std::string& tag,
                       const std::vector<VMArtifact>& artifacts) {
  VMImage image;
  nlohmann::json list = nlohmann::json::array();
  for (const VMArtifact& a : artifacts) {
    nlohmann::json entry;
    putArtifact(registry, repo, a, entry, image);
    list.push_back(std::move(entry));
  }
  image.index = registry.PutManifest(repo, index(std::move(list)).dump(), kIndexType, tag);
  return image;
}

}  // namespace zolva::fake
