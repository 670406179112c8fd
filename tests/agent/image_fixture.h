// Images built in memory for the SBOM tests: layer tars, images of them,
// and "docker save" streams as the engine exports them.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "oci/digest.h"
#include "oci/image.h"
#include "oci/types.h"

namespace zolva::agent::testing {

// The defaults let {path, content} describe a file. Content is written for files alone, so a
// directory or symlink passes an empty string to reach the later fields.
struct TarItem {
  std::string path, content;
  enum { File, Dir, Symlink } kind = File;
  std::string target{};  // of a symlink
};

// libarchive's write callback; dst is the client pointer handed to archive_write_open. Returning n
// reports the whole block as taken.
inline la_ssize_t appendTo(archive*, void* dst, const void* buf, size_t n) {
  static_cast<std::string*>(dst)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

inline std::string Tar(const std::vector<TarItem>& items) {
  std::string out;
  archive* a = archive_write_new();
  // This format writes plain ustar headers and adds pax records just for entries that need them.
  archive_write_set_format_pax_restricted(a);
  archive_write_open(a, &out, nullptr, appendTo, nullptr);
  for (const auto& it : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.path.c_str());
    if (it.kind == TarItem::Dir) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
    } else if (it.kind == TarItem::Symlink) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, it.target.c_str());
      archive_entry_set_perm(e, 0777);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      // Must be set before the header is written, because a tar header states the size of the data
      // behind it.
      archive_entry_set_size(e, static_cast<la_int64_t>(it.content.size()));
    }
    archive_write_header(a, e);
    if (it.kind == TarItem::File) archive_write_data(a, it.content.data(), it.content.size());
    archive_entry_free(e);
  }
  // Closing flushes the buffered data and the end-of-archive blocks into out, so out is complete
  // only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Returns a whole image config, not just the list. A diff ID is the hash of the uncompressed
// layer, and the list keeps the order of the layers given, base first.
inline std::string diffIDs(const std::vector<std::string>& layers) {
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& l : layers) ids.push_back("sha256:" + Sha256Hex(l));
  return nlohmann::json{{"architecture", "amd64"}, {"os", "linux"}, {"rootfs", {{"type", "layers"}, {"diff_ids", ids}}}}
      .dump();
}

// An image of uncompressed layer tars.
inline oci::ImagePtr ImageOf(const std::vector<std::string>& layers) {
  // Serialized once, so the digest, the size and the stored bytes describe the same string.
  std::string config = diffIDs(layers);
  oci::Manifest m;
  m.media_type = std::string(oci::media::kOCIManifest);
  m.config.media_type = std::string(oci::media::kOCIConfig);
  m.config.digest = oci::SHA256(config);
  m.config.size = static_cast<int64_t>(config.size());
  std::vector<oci::LayerPtr> ls;
  for (const auto& l : layers) {
    oci::Descriptor d;
    d.media_type = "application/vnd.oci.image.layer.v1.tar";
    // Equals the layer's diff ID in the config, because the layer isn't compressed.
    d.digest = oci::SHA256(l);
    d.size = static_cast<int64_t>(l.size());
    m.layers.push_back(d);
    ls.push_back(oci::StaticLayer(l, d.media_type));
  }
  return oci::StaticImage(oci::MarshalManifest(m), config, ls);
}

// The engine's export of one image tagged `tag`.
inline std::string DockerSave(const std::string& tag, const std::vector<std::string>& layers) {
  std::vector<TarItem> items;
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& l : layers) {
    // The directory is named after the content, so two equal layers would share one path.
    std::string dir = Sha256Hex(l);
    items.push_back({dir + "/layer.tar", l});
    paths.push_back(dir + "/layer.tar");
  }
  std::string config = diffIDs(layers);
  std::string configName = Sha256Hex(config) + ".json";
  items.push_back({configName, config});
  // The manifest ties the archive together: its Config and Layers values must match the entry
  // paths added above.
  items.push_back(
      {"manifest.json", nlohmann::json::array({{{"Config", configName}, {"RepoTags", {tag}}, {"Layers", paths}}}).dump()});
  return Tar(items);
}

}  // namespace zolva::agent::testing
