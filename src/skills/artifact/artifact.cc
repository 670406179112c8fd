#include "skills/artifact/artifact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/confined_dir.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "oci/digest.h"
#include "skills/artifact/ustar.h"

namespace zolva::skills::artifact {

namespace fs = std::filesystem;

namespace {

constexpr char kHardenedRecord[] = ".hardened-artifact.json";
constexpr size_t kMaxDescriptionAnnotation = 256;

struct ContentEntry {
  std::string relPath;
  bool directory = false;
  bool executable = false;
  std::string absPath;
  int64_t size = 0;  // as the walk saw it
};

struct Collected {
  std::vector<ContentEntry> entries;
  std::vector<std::string> skipped;
};

Error sysError(const std::string& op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

Error fsError(const std::string& op, const std::string& path, const std::error_code& ec) {
  return Errorf("{} {}: {}", op, path, ec.message());
}

Result<Collected> collectContentEntries(const std::string& folder) {
  struct stat st;
  std::string skill = folder + "/SKILL.md";
  if (::stat(skill.c_str(), &st) != 0) return Wrap(sysError("stat", skill, errno), "SKILL.md not found");
  Collected out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return fsError("open", folder, ec);
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string prefix = base + "/";
  for (; it != end; it.increment(ec)) {
    if (ec) return fsError("read", folder, ec);
    const std::string& p = it->path().native();
    // The walk's paths all start with the folder and a separator.
    std::string rel = p.substr(std::min(prefix.size(), p.size()));
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return sysError("lstat", p, errno);
    if (it.depth() == 0 && rel == kHardenedRecord) {
      if (S_ISDIR(st.st_mode)) it.disable_recursion_pending();
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      out.entries.push_back({rel, true, false, p, 0});
    } else if (S_ISREG(st.st_mode)) {
      out.entries.push_back({rel, false, (st.st_mode & 0111) != 0, p, static_cast<int64_t>(st.st_size)});
    } else {
      out.skipped.push_back(rel);
    }
  }
  if (ec) return fsError("read", folder, ec);
  std::sort(out.entries.begin(), out.entries.end(),
            [](const ContentEntry& a, const ContentEntry& b) { return a.relPath < b.relPath; });
  std::sort(out.skipped.begin(), out.skipped.end());
  return out;
}

// Exactly `size` bytes of the file, read straight into the stream; a file
// that changed size since the walk is an error, not a corrupt header.
Status appendFile(std::string& out, const std::string& path, int64_t size, const files::Confinement& within) {
  // A pipe or a device swapped in since the walk is refused, not read, and
  // so is a link, or a folder on the way exchanged for one that leaves.
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd opened, files::OpenRegular(path, within.NoFinalLink()));
  int fd = opened.get();
  size_t start = out.size(), want = static_cast<size_t>(size);
  out.resize(start + want + 1);
  size_t got = 0;
  Status status;
  while (got <= want) {
    ssize_t n = ::read(fd, out.data() + start + got, want + 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = sysError("read", path, errno);
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(start + std::min(got, want));
  if (!status.ok()) return status;
  if (got != want) return Errorf("{} changed size while it was packed", path);
  return OkStatus();
}

std::string digestOf(std::string_view data) { return oci::SHA256(data).String(); }

// The first 253 code points and "..." when the text has more than 256.
std::string shortenDescription(std::string_view text) {
  size_t count = 0, cut = 0;
  for (size_t i = 0; i < text.size();) {
    gorune::Decoded d = gorune::DecodeRune(text.substr(i));
    if (count == kMaxDescriptionAnnotation - 3) cut = i;
    i += d.width;
    ++count;
  }
  if (count <= kMaxDescriptionAnnotation) return std::string(text);
  return std::string(text.substr(0, cut)) + "...";
}

// `destination` empty: any folder the name may be written below, one whose
// name it cannot know (a staged folder's), so nothing may climb out of it.
Status validateTarPath(const std::string& name, const std::string& destination) {
  if (!name.empty() && name.front() == '/') {
    return Errorf("malformed skill artifact: path escapes target dir: {}", gotext::Quote(name));
  }
  if (destination.empty()) {
    const std::string clean = gopath::Clean(name);
    if (clean != ".." && !gotext::HasPrefix(clean, "../")) return OkStatus();
    return Errorf("malformed skill artifact: path escapes target dir: {}", gotext::Quote(name));
  }
  std::string cleanDest = gopath::Clean(destination);
  std::string joined = gopath::Clean(cleanDest + "/" + name);
  if (joined == cleanDest || gotext::HasPrefix(joined, cleanDest == "/" ? "/" : cleanDest + "/")) return OkStatus();
  return Errorf("malformed skill artifact: path escapes target dir: {}", gotext::Quote(name));
}


// What a file is made with: 0755 for a regular entry whose header gives it
// an execute bit, else 0644, less the umask, as the packer writes them. The
// archive's own bits are not taken over: they could make a file writable by
// everyone, or set-id; a link or special entry (often 0777) becomes a plain
// file that runs nothing.
mode_t fileMode(const ustar::Header& h) {
  const bool regular = h.type == ustar::kTypeRegular || h.type == '\0' || h.type == '7';
  return regular && (h.mode & 0111) != 0 ? 0755 : 0644;
}

Status writeEntryFile(files::Tree& tree, const std::string& rel, std::string_view data, mode_t mode) {
  const std::string path = tree.PathOf(rel);
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd out, tree.Create(rel, O_WRONLY | O_TRUNC, mode));
  int fd = out.release();
  std::vector<Error> failures;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failures.push_back(sysError("write", path, errno));
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) failures.push_back(sysError("close", path, errno));
  if (!failures.empty()) return failures.size() == 1 ? failures[0] : Join(std::move(failures));
  return OkStatus();
}

}  // namespace

std::string goJSON(const nlohmann::ordered_json& value) {
  return gotext::WebSafeJSON(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Result<PackedList> PackedFiles(const std::string& folder) {
  ZOLVA_ASSIGN_OR_RETURN(Collected c, collectContentEntries(folder));
  PackedList out;
  for (const ContentEntry& e : c.entries) {
    if (!e.directory) out.files.push_back(e.relPath);
  }
  out.skipped = std::move(c.skipped);
  return out;
}

Result<std::string> buildContentTar(const std::string& folder) {
  // Every path packed is the walk's, below the folder named: it stays there.
  const files::Confinement within = files::Confinement::Within(folder);
  ZOLVA_ASSIGN_OR_RETURN(Collected c, collectContentEntries(folder));
  // Installing reads at most kMaxUnpackBytes of the layer and of its files:
  // a skill past that is refused here, before a byte of it is read, rather
  // than published for every install to refuse.
  int64_t files = 0;
  for (const ContentEntry& e : c.entries) files += e.size;
  if (files > kMaxUnpackBytes) {
    return Errorf("the skill's files add up to {} bytes, more than the {} bytes installing a skill accepts", files,
                  kMaxUnpackBytes);
  }
  size_t total = 1024;
  for (const ContentEntry& e : c.entries) total += 1024 + (static_cast<size_t>(e.size) + 511) / 512 * 512;
  std::string out;
  out.reserve(total);  // headers (and a PAX record at most) per entry: one allocation
  ustar::Writer w(out);
  for (const ContentEntry& e : c.entries) {
    if (e.directory) {
      ZOLVA_RETURN_IF_ERROR(w.WriteHeader({e.relPath + "/", ustar::kTypeDirectory, 0755, 0}));
      continue;
    }
    ZOLVA_RETURN_IF_ERROR(w.WriteHeader({e.relPath, ustar::kTypeRegular, e.executable ? 0755 : 0644, e.size}));
    ZOLVA_RETURN_IF_ERROR(appendFile(out, e.absPath, e.size, within));
    w.EndEntry();
  }
  w.Close();
  if (out.size() > static_cast<size_t>(kMaxUnpackBytes)) {
    return Errorf("the packed skill is {} bytes, more than the {} bytes installing a skill accepts", out.size(),
                  kMaxUnpackBytes);
  }
  return out;
}

Result<std::string> encodeConfig(const Config& config) {
  nlohmann::ordered_json doc;
  doc["name"] = config.Name;
  doc["description"] = config.Description;
  if (!config.License.empty()) doc["license"] = config.License;
  if (!config.Compatibility.empty()) doc["compatibility"] = config.Compatibility;
  if (config.Metadata && !config.Metadata->empty()) {
    nlohmann::ordered_json meta = nlohmann::ordered_json::object();
    for (const auto& [k, v] : *config.Metadata) boundedjson::AppendNewMember(meta, k, boundedjson::OrderedCopy(v));
    doc["metadata"] = std::move(meta);
  }
  if (!config.AllowedTools.empty()) doc["allowed-tools"] = config.AllowedTools;
  return goJSON(doc);
}

Result<oci::ImagePtr> Pack(const std::string& folder, const Config& config) {
  Result<std::string> tar = buildContentTar(folder);
  if (!tar.ok()) return Wrap(tar.error(), "building content tar");
  Result<std::string> raw = encodeConfig(config);
  if (!raw.ok()) return Wrap(raw.error(), "marshaling skill config");
  nlohmann::ordered_json manifest;
  manifest["schemaVersion"] = 2;
  manifest["mediaType"] = kManifestMediaType;
  manifest["config"] = {{"mediaType", kConfigMediaType}, {"size", raw->size()}, {"digest", digestOf(*raw)}};
  manifest["layers"] = nlohmann::ordered_json::array(
      {{{"mediaType", kLayerMediaType}, {"size", tar->size()}, {"digest", digestOf(*tar)}}});
  manifest["annotations"] = {{"org.opencontainers.image.created", "1970-01-01T00:00:00Z"},
                             {"org.opencontainers.image.description", shortenDescription(config.Description)},
                             {"org.opencontainers.image.title", config.Name},
                             {"org.opencontainers.image.version", ""}};
  std::string rawManifest = goJSON(manifest);
  return oci::StaticImage(std::move(rawManifest), std::move(*raw),
                          {oci::StaticLayer(std::move(*tar), kLayerMediaType)});
}

namespace {

// The layer's bytes, every entry checked (its path below `destination`,
// empty for any folder; the sizes within the limit) before the first byte
// is written.
Result<std::string> readCheckedTar(oci::Reader& stream, const std::string& destination) {
  Result<std::string> all = oci::ReadAll(stream, kMaxUnpackBytes);
  if (!all.ok()) {
    if (all.error().As<oci::SizeLimitError>()) {
      return Errorf("skill artifact tar stream exceeds {} byte limit", kMaxUnpackBytes);
    }
    return Wrap(all.error(), "reading tar stream");
  }
  ustar::Reader r(*all);
  ustar::Entry e;
  int64_t total = 0;
  for (;;) {
    Result<bool> more = r.Next(&e);
    if (!more.ok()) return Wrap(more.error(), "reading tar");
    if (!*more) break;
    ZOLVA_RETURN_IF_ERROR(validateTarPath(e.header.name, destination));
    if (e.header.type == ustar::kTypeDirectory) continue;
    if (e.header.size < 0 || e.header.size > kMaxUnpackBytes - total) {
      return Errorf("skill artifact files exceed {} byte limit", kMaxUnpackBytes);
    }
    total += e.header.size;
  }
  return all;
}

// Writes the checked entries into `tree`. Its folders stay open from one
// entry to the next, so an entry costs an open or two whatever its depth.
Status writeEntries(const std::string& all, files::Tree& tree, Written* written) {
  const std::string& destination = tree.root();
  ustar::Reader r(all);
  ustar::Entry e;
  for (;;) {
    Result<bool> more = r.Next(&e);
    if (!more.ok()) return Wrap(more.error(), "reading tar");
    if (!*more) break;
    // Checked before to stay below the destination.
    ZOLVA_ASSIGN_OR_RETURN(std::string rel,
                           files::RelativeBelow(destination, gopath::Clean(destination + "/" + e.header.name)));
    if (e.header.type == ustar::kTypeDirectory) {
      ZOLVA_RETURN_IF_ERROR(tree.MkdirAll(rel));
      continue;
    }
    // Links and special entries become plain files: nothing is linked.
    ZOLVA_RETURN_IF_ERROR(writeEntryFile(tree, rel, e.data, fileMode(e.header)));
    // A later entry of the same path replaces the earlier one's bytes.
    if (written) (*written)[rel] = std::string(e.data);
    if (e.truncated) return Wrap(NewError("unexpected EOF"), "reading tar");
  }
  return OkStatus();
}

// The one content layer of a skill artifact, its manifest checked first.
Result<oci::ReaderPtr> contentLayer(oci::Image& image) {
  Result<oci::Manifest> manifest = image.Manifest();
  if (!manifest.ok()) return Wrap(manifest.error(), "fetching manifest");
  if (manifest->config.media_type != kConfigMediaType) {
    return Errorf("not a skill artifact: config media type is {} (expected {})",
                  gotext::Quote(manifest->config.media_type), gotext::Quote(kConfigMediaType));
  }
  if (manifest->layers.size() != 1) return Errorf("unexpected layer count {} (expected 1)", manifest->layers.size());
  Result<std::vector<oci::LayerPtr>> layers = image.Layers();
  if (!layers.ok()) return Wrap(layers.error(), "fetching layers");
  if (layers->empty()) return NewError("image has no layers");
  Result<oci::ReaderPtr> stream = (*layers)[0]->Compressed();
  if (!stream.ok()) return Wrap(stream.error(), "reading content layer");
  return stream;
}

}  // namespace

Status extractTar(oci::Reader& stream, const std::string& destination, const files::Confinement& where,
                  Written* written) {
  ZOLVA_ASSIGN_OR_RETURN(std::string all, readCheckedTar(stream, destination));
  Result<files::Tree> tree = files::Tree::Make(destination, 0755, where);
  if (!tree.ok()) return Wrap(tree.error(), "creating output directory");
  return writeEntries(all, *tree, written);
}

Result<Content> ReadContent(oci::Image& image) {
  ZOLVA_ASSIGN_OR_RETURN(oci::ReaderPtr stream, contentLayer(image));
  ZOLVA_ASSIGN_OR_RETURN(std::string tar, readCheckedTar(*stream, ""));
  return Content{std::move(tar)};
}

Status WriteContent(const Content& content, files::Tree& into, Written* written) {
  return writeEntries(content.tar, into, written);
}

Status Unpack(oci::Image& image, const std::string& destination, const files::Confinement& where,
              Written* written) {
  ZOLVA_ASSIGN_OR_RETURN(oci::ReaderPtr stream, contentLayer(image));
  return extractTar(*stream, destination, where, written);
}

Result<Config> ParseConfigBlob(oci::Image& image) {
  Result<std::string> raw = image.RawConfigFile();
  if (!raw.ok()) return Wrap(raw.error(), "reading config blob");
  nlohmann::json doc = boundedjson::ParseOrDiscarded(*raw);
  if (doc.is_discarded()) return Wrap(NewError("invalid JSON"), "parsing config blob");
  if (!doc.is_object()) return Wrap(Errorf("json: cannot unmarshal {} into Go value of type oci.Config",
                                           doc.type_name()), "parsing config blob");
  Config c;
  skillspec::MetadataMap metadata;  // every spelling of the member adds to the one map
  // Member names match regardless of letter case, as Go's decoder does.
  for (auto& [key, value] : doc.items()) {
    std::string k = gotext::ToLower(key);
    auto text = [&](std::string* out) -> Status {
      if (value.is_null()) return OkStatus();
      if (!value.is_string()) {
        return Errorf("json: cannot unmarshal {} into Go struct field Config.{} of type string", value.type_name(), key);
      }
      *out = value.get<std::string>();
      return OkStatus();
    };
    Status s;
    if (k == "name") s = text(&c.Name);
    else if (k == "description") s = text(&c.Description);
    else if (k == "license") s = text(&c.License);
    else if (k == "compatibility") s = text(&c.Compatibility);
    else if (k == "allowed-tools") s = text(&c.AllowedTools);
    else if (k == "metadata") {
      if (value.is_object()) {
        for (auto& [mk, mv] : value.items()) metadata[mk] = mv;
      } else if (!value.is_null()) {
        s = Errorf("json: cannot unmarshal {} into Go struct field Config.metadata of type map[string]interface {{}}",
                   value.type_name());
      }
    }
    if (!s.ok()) return Wrap(s.error(), "parsing config blob");
  }
  if (!metadata.empty()) c.Metadata = std::make_shared<const skillspec::MetadataMap>(std::move(metadata));
  return c;
}

}  // namespace zolva::skills::artifact
