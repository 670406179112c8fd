/*
 * Opens container images stored in a tar archive, in either the "docker save" form or the OCI
 * image layout, and serves them through the common image and layer interfaces. Tar has no index,
 * so each access to an entry calls the opener again and scans from the start; the opener must
 * therefore yield a fresh stream at the beginning of the archive on every call. Small documents
 * are read whole into memory, while layers stay in the archive and are streamed when asked for.
 * The entry point looks for manifest.json first and falls back to index.json, which decides the
 * image class that is built.
 */
#include "oci/tarball.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "oci/digest.h"

namespace zolva::oci::tarball {

using json = nlohmann::json;

namespace {

// Limit for what is held in memory whole: 64 << 20 is 67,108,864 bytes. It covers the JSON
// documents and configs; layer streams are not bound by it.
constexpr int64_t kMaxDocument = 64 << 20;

class fileReader : public Reader {
 public:
  // Takes ownership of the descriptor, which the destructor closes.
  explicit fileReader(int fd) : fd_(fd) {}
  ~fileReader() override { ::close(fd_); }
  Result<size_t> Read(char* buf, size_t n) override {
    while (true) {
      ssize_t k = ::read(fd_, buf, n);
      if (k >= 0) return static_cast<size_t>(k);
      // EINTR means a signal arrived before any byte was read, so the loop tries again instead of
      // failing. End of file is the successful result 0.
      if (errno != EINTR) return Errorf("reading archive: {}", std::strerror(errno));
    }
  }

 private:
  int fd_;
};

// Both the wanted name and the names in the tar go through this before they are compared, so
// "./manifest.json" and "/manifest.json" both match "manifest.json". The result is only compared
// with other entry names, not opened as a path on disk.
std::string cleanName(std::string name) {
  while (gotext::HasPrefix(name, "./")) name = name.substr(2);
  while (gotext::HasPrefix(name, "/")) name = name.substr(1);
  return name;
}

// A libarchive reader over one of our streams, positioned at the data of
// the entry it was asked for.
class entryReader : public Reader {
 public:
  ~entryReader() override {
    // This body runs before the members are destroyed, so libarchive is released while the source
    // and the block it reads from still exist.
    if (a_) archive_read_free(a_);
  }

  // Walks the headers until the first regular file with the wanted name, so of two entries with
  // one name the earlier wins. `size` may be null; it is written only when the entry is found.
  static Result<std::unique_ptr<entryReader>> Open(const Opener& opener, const std::string& name, int64_t* size) {
    ZOLVA_ASSIGN_OR_RETURN(ReaderPtr src, opener());
    auto r = std::unique_ptr<entryReader>(new entryReader());
    r->src_ = std::move(src);
    r->a_ = archive_read_new();
    // Only tar formats are enabled and no decompression filter, so the archive itself has to be
    // plain tar. A gzipped layer inside it comes out still gzipped.
    archive_read_support_format_tar(r->a_);
    archive_read_support_format_gnutar(r->a_);
    // libarchive keeps the raw pointer for its callback, so the reader must already be at its
    // final heap address here.
    if (archive_read_open(r->a_, r.get(), nullptr, &entryReader::onRead, nullptr) != ARCHIVE_OK) {
      return r->archiveError("opening archive");
    }
    std::string want = cleanName(name);
    archive_entry* e = nullptr;
    while (true) {
      int rc = archive_read_next_header(r->a_, &e);
      if (rc == ARCHIVE_EOF) return Errorf("file {} not found in archive", gotext::Quote(name));
      // ARCHIVE_WARN still leaves a usable header, so the scan goes on; other codes end it.
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return r->archiveError("reading archive");
      const char* path = archive_entry_pathname(e);
      if (path && cleanName(path) == want && archive_entry_filetype(e) == AE_IFREG) {
        if (size) *size = archive_entry_size(e);
        return r;
      }
      archive_read_data_skip(r->a_);
    }
  }

  Result<size_t> Read(char* buf, size_t n) override {
    la_ssize_t k = archive_read_data(a_, buf, n);
    if (k < 0) return archiveError("reading archive entry");
    return static_cast<size_t>(k);
  }

 private:
  entryReader() = default;

  // Prefers the error of the underlying stream: the callback can only return -1 to libarchive,
  // whose own message would lose the cause.
  Error archiveError(const char* what) {
    if (srcErr_) return Wrap(srcErr_, what);
    const char* msg = archive_error_string(a_);
    return Errorf("{}: {}", what, msg ? msg : "unknown error");
  }

  static la_ssize_t onRead(archive*, void* self, const void** buf) {
    auto* r = static_cast<entryReader*>(self);
    auto n = r->src_->Read(r->block_, sizeof r->block_);
    if (!n.ok()) {
      r->srcErr_ = n.error();
      return -1;
    }
    *buf = r->block_;
    // A count of 0 tells libarchive that the input has ended. The block is a member because
    // libarchive goes on using it after the callback returns.
    return static_cast<la_ssize_t>(*n);
  }

  ReaderPtr src_;
  archive* a_ = nullptr;
  Error srcErr_;
  char block_[256 * 1024];
};

Result<std::string> readEntry(const Opener& opener, const std::string& name) {
  ZOLVA_ASSIGN_OR_RETURN(auto r, entryReader::Open(opener, name, nullptr));
  auto data = ReadAll(*r, kMaxDocument);
  if (!data.ok()) return Wrapf(data.error(), "reading {}", gotext::Quote(name));
  return data;
}

// A layer (or blob) stored as one entry of the archive.
class entryLayer : public Layer {
 public:
  // A negative size means "not known yet", and an absent digest is worked out on the first call to
  // Digest().
  entryLayer(Opener opener, std::string entry, std::string mt, std::optional<Hash> digest, int64_t size,
             std::optional<Hash> diff_id)
      : opener_(std::move(opener)), entry_(std::move(entry)), mt_(std::move(mt)), digest_(std::move(digest)),
        size_(size), diffId_(std::move(diff_id)) {}

  Result<Hash> Digest() override {
    if (!digest_) {
      // A "docker save" layer is usually the uncompressed tar itself, whose
      // digest is its diff ID; anything else is hashed once.
      ZOLVA_ASSIGN_OR_RETURN(bool gz, isGzip());
      // isGzip() has also filled size_ by now, so a later Size() need not scan the archive again.
      if (!gz && diffId_) {
        digest_ = *diffId_;
      } else {
        ZOLVA_ASSIGN_OR_RETURN(auto r, entryReader::Open(opener_, entry_, nullptr));
        Hasher h;
        ZOLVA_RETURN_IF_ERROR(Drain(*r, [&](std::string_view chunk) {
          h.Update(chunk);
          return OkStatus();
        }));
        digest_ = h.Finish();
      }
    }
    return *digest_;
  }
  Result<int64_t> Size() override {
    if (size_ < 0) {
      // The size comes from the tar header; the data of the entry is not read.
      ZOLVA_ASSIGN_OR_RETURN(auto r, entryReader::Open(opener_, entry_, &size_));
    }
    return size_;
  }
  Result<std::string> MediaType() override { return mt_; }
  // Returns the bytes as stored, which for a "docker save" layer may be a plain tar. The stream is
  // checked against the digest once that is known, either from the constructor or from an earlier
  // Digest().
  Result<ReaderPtr> Compressed() override {
    int64_t size = -1;
    ZOLVA_ASSIGN_OR_RETURN(auto r, entryReader::Open(opener_, entry_, &size));
    if (!digest_) return ReaderPtr(std::move(r));
    return VerifyingReader(std::move(r), *digest_, size);
  }
  Result<ReaderPtr> Uncompressed() override {
    int64_t size = -1;
    ZOLVA_ASSIGN_OR_RETURN(auto r, entryReader::Open(opener_, entry_, &size));
    ReaderPtr plain = MaybeGunzip(std::move(r));
    if (!diffId_) return plain;
    // A diff ID is the digest of the uncompressed tar, so the check sits after decompression. The
    // -1 is there because the header gives only the stored size.
    return VerifyingReader(std::move(plain), *diffId_, -1);
  }

 private:
  Result<bool> isGzip() {
    ZOLVA_ASSIGN_OR_RETURN(auto r, entryReader::Open(opener_, entry_, &size_));
    char head[2];
    size_t got = 0;
    // A read may return a single byte, hence the loop. An entry shorter than two bytes counts as
    // not gzipped.
    while (got < 2) {
      ZOLVA_ASSIGN_OR_RETURN(size_t n, r->Read(head + got, 2 - got));
      if (n == 0) break;
      got += n;
    }
    // The casts matter where char is signed: the byte 0x8b would be -117 there and never equal
    // 139.
    return got == 2 && uint8_t(head[0]) == 0x1f && uint8_t(head[1]) == 0x8b;
  }

  Opener opener_;
  std::string entry_, mt_;
  std::optional<Hash> digest_;
  int64_t size_;
  std::optional<Hash> diffId_;
};

// "docker save": manifest.json names the config and the layer entries.
class dockerArchiveImage : public oci::Image {
 public:
  dockerArchiveImage(Opener opener, std::string config_entry, std::vector<std::string> layer_entries)
      : opener_(std::move(opener)), configEntry_(std::move(config_entry)), layerEntries_(std::move(layer_entries)) {}

  // Must succeed once before the image is used, since it fills the config and the layer list. A
  // second call would append the layers again.
  Status load() {
    ZOLVA_ASSIGN_OR_RETURN(config_, readEntry(opener_, configEntry_));
    ZOLVA_ASSIGN_OR_RETURN(oci::ConfigFile cf, ParseConfigFile(config_));
    // Layers and diff IDs are paired by position, so the counts must agree before the loop indexes
    // both.
    if (cf.diff_ids.size() != layerEntries_.size()) {
      return Errorf("archive names {} layers, its config {} diff IDs", layerEntries_.size(), cf.diff_ids.size());
    }
    for (size_t i = 0; i < layerEntries_.size(); ++i) {
      ZOLVA_ASSIGN_OR_RETURN(Hash diff, NewHash(cf.diff_ids[i]));
      std::optional<Hash> digest;
      // Docker 25 and later store blobs under their digest.
      std::string name = cleanName(layerEntries_[i]);
      if (gotext::HasPrefix(name, "blobs/")) {
        auto parts = gotext::Split(name, "/");
        if (parts.size() == 3) {
          // "blobs/sha256/<hex>" splits into three parts and gives "sha256:<hex>". A name that
          // does not parse as a hash leaves the digest empty, to be computed later.
          if (auto h = NewHash(parts[1] + ":" + parts[2]); h.ok()) digest = *h;
        }
      }
      layers_.push_back(std::make_shared<entryLayer>(opener_, layerEntries_[i], std::string(media::kDockerLayer),
                                                     digest, -1, diff));
    }
    return OkStatus();
  }

  Result<std::string> MediaType() override { return std::string(media::kDockerManifest); }
  Result<std::string> RawConfigFile() override { return config_; }
  Result<std::vector<LayerPtr>> Layers() override { return layers_; }
  Result<LayerPtr> LayerByDigest(const Hash& digest) override {
    for (const auto& l : layers_) {
      // May have to read and hash each layer up to the match; entryLayer keeps the result, so
      // later lookups are cheap.
      ZOLVA_ASSIGN_OR_RETURN(Hash h, l->Digest());
      if (h == digest) return l;
    }
    return Errorf("layer not found: {}", digest.String());
  }
  // The manifest is made up: a saved image has none of its own.
  Result<std::string> RawManifest() override {
    // Built on first use and then kept. It is stored only after every layer gave its digest and
    // size, so a failure leaves nothing half made and the next call starts over.
    if (manifest_.empty()) {
      oci::Manifest m;
      m.media_type = std::string(media::kDockerManifest);
      m.config.media_type = std::string(media::kDockerConfig);
      m.config.digest = SHA256(config_);
      m.config.size = static_cast<int64_t>(config_.size());
      for (const auto& l : layers_) {
        Descriptor d;
        d.media_type = std::string(media::kDockerLayer);
        ZOLVA_ASSIGN_OR_RETURN(d.digest, l->Digest());
        ZOLVA_ASSIGN_OR_RETURN(d.size, l->Size());
        m.layers.push_back(d);
      }
      manifest_ = MarshalManifest(m);
    }
    return manifest_;
  }

 private:
  Opener opener_;
  std::string configEntry_;
  std::vector<std::string> layerEntries_;
  std::string config_, manifest_;
  std::vector<LayerPtr> layers_;
};

// The OCI image layout: blobs addressed by digest.
class layoutImage : public oci::Image {
 public:
  layoutImage(Opener opener, std::string manifest, std::string media_type)
      : opener_(std::move(opener)), manifest_(std::move(manifest)), mt_(std::move(media_type)) {}
  Result<std::string> MediaType() override { return mt_; }
  Result<std::string> RawManifest() override { return manifest_; }
  Result<std::string> RawConfigFile() override {
    ZOLVA_ASSIGN_OR_RETURN(oci::Manifest m, Manifest());
    return readBlob(opener_, m.config);
  }
  Result<LayerPtr> LayerByDigest(const Hash& digest) override {
    ZOLVA_ASSIGN_OR_RETURN(oci::Manifest m, Manifest());
    for (const auto& d : m.layers) {
      if (d.digest == digest) {
        // Digest and size come from the manifest, so neither needs a scan. No diff ID is passed,
        // so Uncompressed() makes no separate check of the unpacked bytes.
        return LayerPtr(std::make_shared<entryLayer>(opener_, blobEntry(d.digest), d.media_type, d.digest, d.size,
                                                     std::nullopt));
      }
    }
    return Errorf("layer not found: {}", digest.String());
  }

  static std::string blobEntry(const Hash& h) { return "blobs/" + h.algorithm + "/" + h.hex; }

  static Result<std::string> readBlob(const Opener& opener, const Descriptor& d) {
    // Refuses by the declared size before the archive is opened.
    if (d.size > kMaxDocument) return Errorf("blob {} is larger than {} bytes", d.digest.String(), kMaxDocument);
    ZOLVA_ASSIGN_OR_RETURN(auto r, entryReader::Open(opener, blobEntry(d.digest), nullptr));
    auto checked = VerifyingReader(std::move(r), d.digest, d.size);
    return ReadAll(*checked, kMaxDocument);
  }

 private:
  Opener opener_;
  std::string manifest_, mt_;
};

Result<ImagePtr> fromLayout(const Opener& opener, const std::string& indexJSON, const std::string& tag) {
  ZOLVA_ASSIGN_OR_RETURN(IndexManifest index, ParseIndexManifest(indexJSON));
  std::optional<Descriptor> chosen;
  for (const auto& d : index.manifests) {
    auto name = d.annotations.find("org.opencontainers.image.ref.name");
    // The annotation may hold the full name or only the tag: "1.2" matches a request for
    // "example/app:1.2" through the suffix ":1.2".
    bool named = name != d.annotations.end() && (name->second == tag || gotext::HasSuffix(tag, ":" + name->second));
    // Without a tag the index must hold exactly one manifest. With one, a later match replaces an
    // earlier one.
    if (tag.empty() ? index.manifests.size() == 1 : named) chosen = d;
  }
  if (!chosen) {
    return tag.empty() ? Errorf("archive holds {} images; name one", index.manifests.size())
                       : Errorf("no image tagged {} in archive", gotext::Quote(tag));
  }
  // An index inside the layout: take the default platform.
  for (int depth = 0; media::IsIndex(chosen->media_type); ++depth) {
    // Depths 0 to 4 are followed, so five nested indexes are accepted and a sixth is an error.
    if (depth > 4) return NewError("nested indexes too deep in archive");
    ZOLVA_ASSIGN_OR_RETURN(std::string raw, layoutImage::readBlob(opener, *chosen));
    ZOLVA_ASSIGN_OR_RETURN(IndexManifest inner, ParseIndexManifest(raw));
    ZOLVA_ASSIGN_OR_RETURN(Descriptor d, ChoosePlatform(inner, DefaultPlatform()));
    chosen = d;
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string raw, layoutImage::readBlob(opener, *chosen));
  return ImagePtr(std::make_shared<layoutImage>(opener, std::move(raw), chosen->media_type));
}

}  // namespace

Result<ReaderPtr> OpenFile(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd fd, files::OpenRegular(path, files::Confinement::OfNamed(path)));
  // release() hands the descriptor to the reader, so it is closed once, by the reader.
  return ReaderPtr(std::make_unique<fileReader>(fd.release()));
}

Result<ImagePtr> Image(Opener opener, const std::string& tag) {
  auto manifestJSON = readEntry(opener, "manifest.json");
  if (!manifestJSON.ok()) {
    auto index = readEntry(opener, "index.json");
    // When neither document can be read, the error kept is the one for manifest.json.
    if (!index.ok()) return Wrap(manifestJSON.error(), "not an image archive (no manifest.json or index.json)");
    return fromLayout(opener, *index, tag);
  }
  json doc = boundedjson::ParseOrDiscarded(*manifestJSON);
  if (!doc.is_array()) return NewError("archive manifest.json is not a list");
  const json* chosen = nullptr;
  for (const auto& entry : doc) {
    if (!entry.is_object()) continue;
    if (tag.empty()) {
      // With no tag, a second object in the list makes the choice ambiguous and is refused.
      if (chosen) return Errorf("archive holds {} images; name one", doc.size());
      chosen = &entry;
      continue;
    }
    if (auto tags = entry.find("RepoTags"); tags != entry.end() && tags->is_array()) {
      for (const auto& t : *tags) {
        // The whole string must match here: "1.0" does not find "app:1.0", unlike in the layout
        // form. If two entries carry the tag, the later is taken.
        if (t.is_string() && (t.get<std::string>() == tag)) chosen = &entry;
      }
    }
  }
  if (!chosen) return tag.empty() ? NewError("archive holds no image") : Errorf("no image tagged {} in archive", gotext::Quote(tag));
  std::string config = chosen->value("Config", "");
  std::vector<std::string> layers;
  if (auto l = chosen->find("Layers"); l != chosen->end() && l->is_array()) {
    for (const auto& x : *l) {
      if (x.is_string()) layers.push_back(x.get<std::string>());
    }
  }
  if (config.empty()) return NewError("archive manifest.json names no config");
  auto img = std::make_shared<dockerArchiveImage>(opener, config, layers);
  ZOLVA_RETURN_IF_ERROR(img->load());
  return ImagePtr(img);
}

Result<ImagePtr> ImageFromPath(const std::string& path, const std::string& tag) {
  // Reports an unreadable path at once, with the system's reason, before the archive is scanned.
  if (::access(path.c_str(), R_OK) != 0) return Errorf("opening {}: {}", path, std::strerror(errno));
  // The path is captured by value because the image keeps this opener and calls it long after this
  // function has returned.
  return Image([path] { return OpenFile(path); }, tag);
}

}  // namespace zolva::oci::tarball
