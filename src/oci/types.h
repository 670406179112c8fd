// The OCI and Docker manifest documents and their descriptors, read with
// nlohmann/json. Raw bytes are always kept beside the parsed form: digests
// are over the bytes the registry served, never over a re-encoding.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "oci/digest.h"

namespace zolva::oci {

namespace media {
inline constexpr std::string_view kOCIManifest = "application/vnd.oci.image.manifest.v1+json";
inline constexpr std::string_view kOCIIndex = "application/vnd.oci.image.index.v1+json";
inline constexpr std::string_view kOCIConfig = "application/vnd.oci.image.config.v1+json";
inline constexpr std::string_view kOCILayer = "application/vnd.oci.image.layer.v1.tar";
inline constexpr std::string_view kOCILayerGzip = "application/vnd.oci.image.layer.v1.tar+gzip";
inline constexpr std::string_view kOCIEmpty = "application/vnd.oci.empty.v1+json";
inline constexpr std::string_view kDockerManifest = "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr std::string_view kDockerManifestList = "application/vnd.docker.distribution.manifest.list.v2+json";
inline constexpr std::string_view kDockerManifestV1 = "application/vnd.docker.distribution.manifest.v1+json";
inline constexpr std::string_view kDockerManifestV1Signed = "application/vnd.docker.distribution.manifest.v1+prettyjws";
inline constexpr std::string_view kDockerConfig = "application/vnd.docker.container.image.v1+json";
inline constexpr std::string_view kDockerLayer = "application/vnd.docker.image.rootfs.diff.tar.gzip";
inline constexpr std::string_view kDockerForeignLayer = "application/vnd.docker.image.rootfs.foreign.diff.tar.gzip";

bool IsIndex(std::string_view mt);
bool IsImageManifest(std::string_view mt);
}  // namespace media

// Every manifest media type this client reads, in the order it offers them.
const std::vector<std::string>& AcceptedManifestTypes();

struct Platform {
  std::string os, architecture, variant, os_version;
  std::vector<std::string> os_features;

  // "os/arch[/variant][:osversion]"
  std::string String() const;
  // The other platform's fields that are set must match; a wanted variant
  // or OS version the candidate lacks does not match.
  bool Satisfies(const Platform& wanted) const;
};

// "os/arch[/variant][:osversion]"
Result<Platform> ParsePlatform(std::string_view text);

struct Descriptor {
  std::string media_type;
  Hash digest;
  int64_t size = 0;
  std::vector<std::string> urls;
  std::map<std::string, std::string> annotations;
  std::optional<Platform> platform;
  std::string artifact_type;
};

struct Manifest {
  int schema_version = 2;
  std::string media_type;
  std::string artifact_type;
  Descriptor config;
  std::vector<Descriptor> layers;
  std::optional<Descriptor> subject;
  std::map<std::string, std::string> annotations;
};

struct IndexManifest {
  int schema_version = 2;
  std::string media_type;
  std::string artifact_type;
  std::vector<Descriptor> manifests;
  std::optional<Descriptor> subject;
  std::map<std::string, std::string> annotations;
};

Result<Manifest> ParseManifest(std::string_view raw);
Result<IndexManifest> ParseIndexManifest(std::string_view raw);
// Compact JSON, members in the OCI order, maps sorted.
std::string MarshalManifest(const Manifest& m);
std::string MarshalIndexManifest(const IndexManifest& m);
std::string MarshalDescriptor(const Descriptor& d);

// The image configuration members callers read; the raw bytes stay with
// the image.
struct ConfigFile {
  std::string architecture, os, variant, created;
  std::map<std::string, std::string> labels;
  std::vector<std::string> diff_ids;
};
Result<ConfigFile> ParseConfigFile(std::string_view raw);

}  // namespace zolva::oci
