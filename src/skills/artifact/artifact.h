// The skill OCI artifact: a manifest whose config describes the skill and
// whose one uncompressed tar layer holds the folder. Packing is
// reproducible (no clock, owner or listing order in it); unpacking checks
// every path and size before anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/files.h"
#include "base/result.h"
#include "oci/image.h"
#include "skills/skillspec/frontmatter.h"

namespace zolva::skills::artifact {

inline constexpr char kManifestMediaType[] = "application/vnd.oci.image.manifest.v1+json";
inline constexpr char kConfigMediaType[] = "application/vnd.zolvane.skill.v1+json";
inline constexpr char kLayerMediaType[] = "application/vnd.zolvane.skill.content.v1+tar";
// Unpack reads at most this many bytes of the layer, and files may add up
// to at most this many.
inline constexpr int64_t kMaxUnpackBytes = 20971520;

struct Config {
  std::string Name{}, Description{}, License{}, Compatibility{};
  skillspec::MetadataPtr Metadata{};
  std::string AllowedTools{};
};

struct PackedList {
  std::vector<std::string> files;    // what packing publishes, in tar order
  std::vector<std::string> skipped;  // links and irregular entries, sorted
};

Result<PackedList> PackedFiles(const std::string& folder);

Result<oci::ImagePtr> Pack(const std::string& folder, const Config& config);

// The files an unpacking wrote: each path below the destination with the
// bytes it holds at the end.
using Written = std::map<std::string, std::string>;

// Writes the artifact's files below `destination`, every change under
// `where` (the confinement of the folder the destination lies in: a
// project's, when it is pulled into one); a refused artifact leaves nothing
// behind (the destination is not even created). A file is 0755 when its
// entry has an execute bit and 0644 otherwise, less the umask, as packing
// reads them: a skill's scripts run where it is pulled or installed. With
// `written`, what was written is kept there too.
Status Unpack(oci::Image& image, const std::string& destination, const files::Confinement& where,
              Written* written = nullptr);

// The same in two steps, for a destination staged once the artifact is
// known to be sound: its files read and every entry checked, nothing
// written; then written into a folder already held open.
struct Content {
  std::string tar;  // the content layer, checked
};
Result<Content> ReadContent(oci::Image& image);
Status WriteContent(const Content& content, files::Tree& into, Written* written = nullptr);

Result<Config> ParseConfigBlob(oci::Image& image);

// The pieces, for tests and benchmarks.
Result<std::string> buildContentTar(const std::string& folder);
Status extractTar(oci::Reader& stream, const std::string& destination, const files::Confinement& where,
                  Written* written = nullptr);
Result<std::string> encodeConfig(const Config& config);
// Go's JSON text of a value: compact, sorted keys, <, >, &, U+2028/9
// escaped, invalid UTF-8 as U+FFFD.
std::string goJSON(const nlohmann::ordered_json& value);

}  // namespace zolva::skills::artifact
