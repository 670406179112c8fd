// Small images and APK packages that the tests build at run time: tar
// streams with any entry type (links, FIFOs, devices, set-id bits, escaping
// names), gzip members, "docker save" archives and in-memory OCI images
// ready to push.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "oci/digest.h"
#include "oci/image.h"
#include "oci/types.h"

namespace zolva::testfixtures {

struct TarEntry {
  TarEntry(std::string n, std::string d = "", char t = '0', std::string l = "", int m = 0644)
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)), mode(m) {}
  std::string name;
  std::string data;
  char type = '0';   // '0' file, '1' hard link, '2' symlink, '3' char device, '5' folder, '6' FIFO
  std::string link;  // of '1' and '2'
  int mode = 0644;
};

inline std::string MakeTar(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const TarEntry& t : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_perm(e, t.mode);
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (t.type) {
      case '1': archive_entry_set_filetype(e, AE_IFREG); archive_entry_set_hardlink(e, t.link.c_str()); break;
      case '2': archive_entry_set_filetype(e, AE_IFLNK); archive_entry_set_symlink(e, t.link.c_str()); break;
      case '3': archive_entry_set_filetype(e, AE_IFCHR); archive_entry_set_rdev(e, 0x0103); break;
      case '5': archive_entry_set_filetype(e, AE_IFDIR); break;
      case '6': archive_entry_set_filetype(e, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(t.data.size()));
    }
    archive_write_header(a, e);
    if (t.type == '0' && !t.data.empty()) archive_write_data(a, t.data.data(), t.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// One gzip member.
inline std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An APK: the gzip members of its segments, one after the other. Like
// abuild's, a segment's tar has no end marker but the last.
inline std::string MakeApk(const std::vector<std::vector<TarEntry>>& segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    std::string tar = MakeTar(segments[i]);
    if (i + 1 < segments.size()) tar.resize(tar.size() - 1024);
    out += Gzip(tar);
  }
  return out;
}

inline std::string configFor(const std::vector<std::string>& layers) {
  std::string ids;
  for (const std::string& l : layers) ids += std::string(ids.empty() ? "" : ",") + "\"" + oci::SHA256(l).String() + "\"";
  return R"({"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[)" + ids + "]}}";
}

// What "docker save" writes for an image of these layer tars.
inline std::string DockerArchive(const std::vector<std::string>& layers, const std::string& tag = "app:1") {
  const std::string config = configFor(layers);
  const std::string configName = oci::SHA256(config).hex + ".json";
  std::vector<TarEntry> entries = {{configName, config}};
  std::string names;
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::string name = oci::SHA256(layers[i]).hex + "/layer.tar";
    entries.push_back({name, layers[i]});
    names += std::string(i ? "," : "") + "\"" + name + "\"";
  }
  entries.push_back({"manifest.json", R"([{"Config":")" + configName + R"(","RepoTags":[")" + tag + R"("],"Layers":[)" + names + "]}]"});
  return MakeTar(entries);
}

// An OCI image of these layer tars, held in memory (for a push).
inline oci::ImagePtr MemoryImage(const std::vector<std::string>& layers) {
  const std::string config = configFor(layers);
  oci::Manifest m;
  m.media_type = std::string(oci::media::kOCIManifest);
  m.config.media_type = std::string(oci::media::kOCIConfig);
  m.config.digest = oci::SHA256(config);
  m.config.size = static_cast<int64_t>(config.size());
  std::vector<oci::LayerPtr> held;
  for (const std::string& l : layers) {
    oci::Descriptor d;
    d.media_type = std::string(oci::media::kOCILayer);
    d.digest = oci::SHA256(l);
    d.size = static_cast<int64_t>(l.size());
    m.layers.push_back(d);
    held.push_back(oci::StaticLayer(l, std::string(oci::media::kOCILayer)));
  }
  return oci::StaticImage(oci::MarshalManifest(m), config, held);
}

}  // namespace zolva::testfixtures
