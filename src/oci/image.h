// Images, indexes and layers as the rest of the program sees them,
// wherever they come from (a registry, a tarball, the local engine, or
// built in memory for a push).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "oci/digest.h"
#include "oci/io.h"
#include "oci/types.h"

namespace zolva::oci {

class Layer {
 public:
  virtual ~Layer() = default;
  virtual Result<Hash> Digest() = 0;
  // The stored (usually compressed) size.
  virtual Result<int64_t> Size() = 0;
  virtual Result<std::string> MediaType() = 0;
  // The stored bytes; the digest (and size) are checked when the stream is
  // read to its end, and a mismatch is a read error.
  virtual Result<ReaderPtr> Compressed() = 0;
  // The content with gzip undone (when it is gzip).
  virtual Result<ReaderPtr> Uncompressed();
};
using LayerPtr = std::shared_ptr<Layer>;

class Image {
 public:
  virtual ~Image() = default;
  virtual Result<std::string> MediaType();
  virtual Result<std::string> RawManifest() = 0;
  virtual Result<oci::Manifest> Manifest();
  virtual Result<std::string> RawConfigFile() = 0;
  virtual Result<oci::ConfigFile> ConfigFile();
  // The config descriptor's digest.
  virtual Result<Hash> ConfigName();
  // The SHA-256 of the raw manifest.
  virtual Result<Hash> Digest();
  virtual Result<int64_t> Size();
  virtual Result<std::vector<LayerPtr>> Layers();
  virtual Result<LayerPtr> LayerByDigest(const Hash& digest) = 0;
};
using ImagePtr = std::shared_ptr<Image>;

class ImageIndex {
 public:
  virtual ~ImageIndex() = default;
  virtual Result<std::string> MediaType();
  virtual Result<std::string> RawManifest() = 0;
  virtual Result<oci::IndexManifest> IndexManifest();
  virtual Result<Hash> Digest();
  virtual Result<ImagePtr> Image(const Hash& digest) = 0;
  virtual Result<std::shared_ptr<ImageIndex>> Index(const Hash& digest) = 0;
};
using ImageIndexPtr = std::shared_ptr<ImageIndex>;

// A layer held in memory.
LayerPtr StaticLayer(std::string data, std::string media_type);

// An image given as its raw manifest and config and the layers it names;
// layers are found by digest.
ImagePtr StaticImage(std::string raw_manifest, std::string raw_config, std::vector<LayerPtr> layers);

// The index entry that runs on `wanted`: the first whose platform
// satisfies it.
Result<Descriptor> ChoosePlatform(const oci::IndexManifest& index, const Platform& wanted);

// The platform an image is chosen for when the caller names none.
Platform DefaultPlatform();

}  // namespace zolva::oci
