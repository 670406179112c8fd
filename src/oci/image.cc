/*
 * Derives the higher-level views of images and indexes from their raw documents, and supplies
 * in-memory versions of layers and images. The base methods fetch the raw manifest or config
 * through the virtual accessors and parse it anew on each call, so a source needs to supply little
 * more than raw bytes and layer lookup. Nothing is cached here; a source with costly reads has to
 * do that itself or override the derived methods.
 */
#include "oci/image.h"

namespace zolva::oci {

Result<ReaderPtr> Layer::Uncompressed() {
  ZOLVA_ASSIGN_OR_RETURN(ReaderPtr r, Compressed());
  return MaybeGunzip(std::move(r));
}

Result<std::string> Image::MediaType() {
  ZOLVA_ASSIGN_OR_RETURN(oci::Manifest m, Manifest());
  // The media type is optional in an OCI manifest, so an absent one is reported as the OCI type.
  return m.media_type.empty() ? std::string(media::kOCIManifest) : m.media_type;
}

Result<oci::Manifest> Image::Manifest() {
  ZOLVA_ASSIGN_OR_RETURN(std::string raw, RawManifest());
  return ParseManifest(raw);
}

Result<oci::ConfigFile> Image::ConfigFile() {
  ZOLVA_ASSIGN_OR_RETURN(std::string raw, RawConfigFile());
  return ParseConfigFile(raw);
}

Result<Hash> Image::ConfigName() {
  ZOLVA_ASSIGN_OR_RETURN(oci::Manifest m, Manifest());
  return m.config.digest;
}

Result<Hash> Image::Digest() {
  ZOLVA_ASSIGN_OR_RETURN(std::string raw, RawManifest());
  // Hashes the bytes as received. Parsing and writing the manifest again could change spacing or
  // member order, and with them the digest.
  return SHA256(raw);
}

Result<int64_t> Image::Size() {
  ZOLVA_ASSIGN_OR_RETURN(std::string raw, RawManifest());
  return static_cast<int64_t>(raw.size());
}

Result<std::vector<LayerPtr>> Image::Layers() {
  ZOLVA_ASSIGN_OR_RETURN(oci::Manifest m, Manifest());
  std::vector<LayerPtr> out;
  // The result follows manifest order, and a digest listed twice gives two entries. One failed
  // lookup fails the whole call.
  for (const auto& d : m.layers) {
    ZOLVA_ASSIGN_OR_RETURN(LayerPtr l, LayerByDigest(d.digest));
    out.push_back(std::move(l));
  }
  return out;
}

Result<std::string> ImageIndex::MediaType() {
  ZOLVA_ASSIGN_OR_RETURN(oci::IndexManifest m, IndexManifest());
  return m.media_type.empty() ? std::string(media::kOCIIndex) : m.media_type;
}

Result<oci::IndexManifest> ImageIndex::IndexManifest() {
  ZOLVA_ASSIGN_OR_RETURN(std::string raw, RawManifest());
  return ParseIndexManifest(raw);
}

Result<Hash> ImageIndex::Digest() {
  ZOLVA_ASSIGN_OR_RETURN(std::string raw, RawManifest());
  return SHA256(raw);
}

namespace {

class staticLayer : public Layer {
 public:
  // digest_ is computed from the member data_, because the parameter is already moved from; data_
  // must stay declared before digest_.
  staticLayer(std::string data, std::string mt) : data_(std::move(data)), mt_(std::move(mt)), digest_(SHA256(data_)) {}
  Result<Hash> Digest() override { return digest_; }
  Result<int64_t> Size() override { return static_cast<int64_t>(data_.size()); }
  Result<std::string> MediaType() override { return mt_; }
  Result<ReaderPtr> Compressed() override { return StringReader(data_); }

 private:
  std::string data_, mt_;
  Hash digest_;
};

class staticImage : public Image {
 public:
  staticImage(std::string manifest, std::string config, std::vector<LayerPtr> layers)
      : manifest_(std::move(manifest)), config_(std::move(config)), layers_(std::move(layers)) {}
  Result<std::string> RawManifest() override { return manifest_; }
  Result<std::string> RawConfigFile() override { return config_; }
  Result<LayerPtr> LayerByDigest(const Hash& digest) override {
    for (const auto& l : layers_) {
      ZOLVA_ASSIGN_OR_RETURN(Hash h, l->Digest());
      if (h == digest) return l;
    }
    // The config is a blob named by digest too, so it can be fetched like a layer, with an empty
    // media type. ConfigName parses the manifest, so a malformed one gives a parse error here
    // instead of "layer not found".
    ZOLVA_ASSIGN_OR_RETURN(Hash config, ConfigName());
    if (config == digest) return StaticLayer(config_, "");
    return Errorf("layer not found: {}", digest.String());
  }

 private:
  std::string manifest_, config_;
  std::vector<LayerPtr> layers_;
};

}  // namespace

LayerPtr StaticLayer(std::string data, std::string media_type) {
  return std::make_shared<staticLayer>(std::move(data), std::move(media_type));
}

ImagePtr StaticImage(std::string raw_manifest, std::string raw_config, std::vector<LayerPtr> layers) {
  return std::make_shared<staticImage>(std::move(raw_manifest), std::move(raw_config), std::move(layers));
}

// A fixed choice that does not depend on the machine the program runs on.
Platform DefaultPlatform() {
  Platform p;
  p.os = "linux";
  p.architecture = "amd64";
  return p;
}

Result<Descriptor> ChoosePlatform(const oci::IndexManifest& index, const Platform& wanted) {
  for (const auto& d : index.manifests) {
    // Entries without a platform are skipped, and index order decides between several that fit.
    if (d.platform && d.platform->Satisfies(wanted)) return d;
  }
  return Errorf("no child with platform {} in index", wanted.String());
}

}  // namespace zolva::oci
