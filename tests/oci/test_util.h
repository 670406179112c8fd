// Helpers shared by the registry client's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "oci/image.h"
#include "oci/types.h"

namespace zolva::oci::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer of its own.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zolva-oci-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports failures without throwing a filesystem error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& data, bool executable = false) const {
    std::string p = path_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // The temporary stream closes at the end of this statement, so the data is in the file before
    // permissions change or the path is returned.
    std::ofstream(p, std::ios::binary) << data;
    if (executable) std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
  }
  std::string Read(const std::string& name) const {
    // A file that can't be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// Sets (or, given no value, unsets) an environment variable for the life
// of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
    // tells a variable that was set to "" from one that was unset.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

struct TestImage {
  std::string config, layer, manifest;
  ImagePtr image;
};

// layer_data is stored as given whatever layer_type says, so a caller who passes a compressed type
// must supply matching bytes. The config lists no diff_ids although the manifest has one layer.
inline TestImage MakeTestImage(const std::string& layer_data, std::string_view layer_type = media::kOCILayer) {
  TestImage t;
  t.config = R"({"architecture":"amd64","os":"linux","config":{"Labels":{"a":"b"}},"rootfs":{"type":"layers","diff_ids":[]}})";
  t.layer = layer_data;
  Manifest m;
  m.media_type = std::string(media::kOCIManifest);
  m.config.media_type = std::string(media::kOCIConfig);
  m.config.digest = SHA256(t.config);
  m.config.size = static_cast<int64_t>(t.config.size());
  Descriptor l;
  l.media_type = std::string(layer_type);
  l.digest = SHA256(t.layer);
  l.size = static_cast<int64_t>(t.layer.size());
  m.layers.push_back(l);
  // Marshalled only after every digest and size is filled in; the image is then built from these
  // exact bytes, so hashing t.manifest gives the digest of what it serves.
  t.manifest = MarshalManifest(m);
  t.image = StaticImage(t.manifest, t.config, {StaticLayer(t.layer, std::string(layer_type))});
  return t;
}

}  // namespace zolva::oci::testing
