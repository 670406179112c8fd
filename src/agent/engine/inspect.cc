/*
 * Answers questions about an image without running it: its history, its configuration and a slice
 * of one file inside it. Each request announces a matching command line, calls ensurePulled, asks
 * Client and fills a plain struct that a ToJSON overload can render. History texts are also turned
 * back into an approximate Dockerfile and a base image name, by text rules alone. JSON fields that
 * are absent or of another type keep their defaults and do not fail the request.
 */
#include "agent/engine/inspect.h"

#include <re2/re2.h>

#include "agent/engine/cli.h"
#include "agent/engine/pull.h"
#include "agent/engine/tar_stream.h"
#include "agent/shared/progress.h"
#include "base/gotext.h"
#include "base/json.h"

namespace zolva::agent::docker {
namespace {

using json = nlohmann::json;

constexpr int64_t kDefaultReadLimit = 65536;

std::string textOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// An absent or null list gives an empty one, and entries that are not strings are passed over.
std::vector<std::string> listOf(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// Docker stores sets as objects with empty values: {"80/tcp": {}} gives "80/tcp". The keys come
// out in sorted text order, so "443/tcp" precedes "80/tcp".
std::vector<std::string> keysOf(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_object()) return out;
  for (const auto& [k, v] : it->items()) out.push_back(k);
  return out;
}

// Looks at the start of the text only and in any letter case. The blank in each keyword keeps a
// word such as "RUNNER" from matching "RUN ".
bool hasKeyword(const std::string& text) {
  static const char* kKeywords[] = {"RUN ",   "COPY ", "ADD ", "ENV ",        "EXPOSE ",     "VOLUME ",
                                    "USER ",  "WORKDIR ", "ARG ", "LABEL ",   "CMD ",        "ENTRYPOINT ",
                                    "SHELL ", "STOPSIGNAL ", "HEALTHCHECK ", "ONBUILD "};
  std::string upper = gotext::ToUpper(text);
  for (const char* k : kKeywords) {
    if (gotext::HasPrefix(upper, k)) return true;
  }
  return false;
}

// Skips `n` bytes of the current entry without keeping them.
Status skip(oci::Reader& r, int64_t n) {
  char buf[32 << 10];
  while (n > 0) {
    ZOLVA_ASSIGN_OR_RETURN(size_t got, r.Read(buf, static_cast<size_t>(std::min<int64_t>(n, sizeof buf))));
    // An early end counts as success; the read that follows then finds nothing more. Skipping
    // 70000 bytes takes at least three reads, for instance 32768, 32768 and 4464.
    if (got == 0) return OkStatus();
    n -= static_cast<int64_t>(got);
  }
  return OkStatus();
}

}  // namespace

json ToJSON(const HistoryLayer& l) {
  json j = {{"id", l.ID}, {"created_by", l.CreatedBy}, {"size", l.Size}};
  if (!l.Comment.empty()) j["comment"] = l.Comment;
  return j;
}

json ToJSON(const ImageHistory& h) {
  json layers = json::array();
  for (const auto& l : h.Layers) layers.push_back(ToJSON(l));
  json j = {{"image", h.Image}, {"layers", layers}, {"synthetic_dockerfile", h.SyntheticDockerfile},
            {"total_layers", h.TotalLayers}};
  if (!h.BaseImage.empty()) j["base_image"] = h.BaseImage;
  return j;
}

json ToJSON(const ImageConfig& c) {
  // An empty list is written as null, not as [], and labels follow the same rule.
  auto list = [](const std::vector<std::string>& v) { return v.empty() ? json(nullptr) : json(v); };
  return {{"user", c.User},       {"env", list(c.Env)},         {"entrypoint", list(c.Entrypoint)},
          {"cmd", list(c.Cmd)},   {"workdir", c.Workdir},       {"expose", list(c.Expose)},
          {"volumes", list(c.Volumes)}, {"labels", c.Labels.empty() ? json(nullptr) : json(c.Labels)},
          {"shell", list(c.Shell)}};
}

json ToJSON(const ReadFileResult& r) {
  return {{"content", r.Content},       {"exists", r.Exists},       {"total_size", r.TotalSize},
          {"bytes_returned", r.BytesReturned}, {"truncated", r.Truncated}, {"offset", r.Offset}};
}

// Turns one CreatedBy text into a Dockerfile line, or "" when it looks like no instruction. The
// order of tests matters: the shell prefix goes first, since what follows it is either a marked
// instruction or a plain command.
std::string parseHistoryInstruction(const std::string& created_by) {
  if (created_by.empty()) return "";
  std::string text = created_by;
  if (gotext::HasPrefix(text, "buildkit.dockerfile.v0")) text = text.substr(22);
  // "/bin/sh -c #(nop) USER app" gives "USER app", and "/bin/sh -c apt-get update" gives "RUN
  // apt-get update". The numbers 11 and 7 are the lengths of the two prefixes.
  if (gotext::HasPrefix(text, "/bin/sh -c ")) {
    std::string rest = text.substr(11);
    if (gotext::HasPrefix(rest, "#(nop) ")) return rest.substr(7);
    return "RUN " + rest;
  }
  // Removes a leading count of build arguments: "|1 V=3 /bin/sh -c make" becomes "V=3 /bin/sh -c
  // make", which the last rule turns into a RUN line.
  static const RE2 argCount(R"(^\|(\d+) )");
  RE2::Replace(&text, argCount, "");
  if (hasKeyword(text)) return text;
  // A lone word such as "bash" is not taken for a command, but "/setup" is, because of its slash.
  // Text that starts with # gives nothing.
  if (!text.empty() && text[0] != '#' && (text.find(' ') != std::string::npos || text[0] == '/')) return "RUN " + text;
  return "";
}

std::string generateSyntheticDockerfile(const std::vector<HistoryLayer>& layers) {
  std::vector<std::string> lines;
  // The engine lists the newest layer first, so walking backwards restores the order of a
  // Dockerfile.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    std::string line = parseHistoryInstruction(it->CreatedBy);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return gotext::Join(lines, "\n");
}

// Searches from the oldest layer, where a base would be named. "FROM debian:12" gives "debian:12",
// the text after the first blank.
std::string extractBaseImage(const std::vector<HistoryLayer>& layers) {
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (gotext::ToUpper(it->CreatedBy).find("FROM ") == std::string::npos) continue;
    size_t blank = it->CreatedBy.find(' ');
    return blank == std::string::npos ? "" : it->CreatedBy.substr(blank + 1);
  }
  // Second choice, used only when no CreatedBy matched: the whole comment of the oldest layer that
  // mentions "base" or "from".
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    std::string lower = gotext::ToLower(it->Comment);
    if (lower.find("base") != std::string::npos || lower.find("from") != std::string::npos) return it->Comment;
  }
  return "";
}

// Recognises a missing path by status 404 or, for refusals under another status, by the wording in
// any letter case.
bool isMissingPath(const Error& err) {
  if (IsNotFound(err)) return true;
  std::string lower = gotext::ToLower(err.Message());
  return lower.find("no such container:path") != std::string::npos ||
         lower.find("could not find the file") != std::string::npos ||
         lower.find("no such file or directory") != std::string::npos;
}

Result<ImageHistory> GetImageHistory(const Context& ctx, Client& client, const std::string& image) {
  shared::UserMessage("[exec] {} history {}\n", cliName(), image);
  ZOLVA_RETURN_IF_ERROR(ensurePulled(ctx, client, image));
  auto doc = client.ImageHistory(ctx, image);
  if (!doc.ok()) return wrapf(doc.error(), "failed to get image history: ");
  ImageHistory h;
  h.Image = image;
  if (doc->is_array()) {
    for (const auto& e : *doc) {
      if (!e.is_object()) continue;
      HistoryLayer l;
      l.ID = textOf(e, "Id");
      l.CreatedBy = textOf(e, "CreatedBy");
      if (e.contains("Size") && e["Size"].is_number_integer()) l.Size = e["Size"].get<int64_t>();
      l.Comment = textOf(e, "Comment");
      h.Layers.push_back(std::move(l));
    }
  }
  // Counts the entries kept above, layers of size 0 included.
  h.TotalLayers = static_cast<int>(h.Layers.size());
  h.SyntheticDockerfile = generateSyntheticDockerfile(h.Layers);
  if (!h.Layers.empty()) h.BaseImage = extractBaseImage(h.Layers);
  return h;
}

Result<ImageConfig> GetImageConfig(const Context& ctx, Client& client, const std::string& image) {
  shared::UserMessage("[exec] {} inspect {}\n", cliName(), image);
  ZOLVA_RETURN_IF_ERROR(ensurePulled(ctx, client, image));
  auto doc = client.ImageInspect(ctx, image);
  if (!doc.ok()) return wrapf(doc.error(), "failed to inspect image: ");
  ImageConfig c;
  // An image without a Config object is answered with an empty configuration, not an error.
  if (!doc->is_object() || !doc->contains("Config") || !(*doc)["Config"].is_object()) return c;
  const json& cfg = (*doc)["Config"];
  c.User = textOf(cfg, "User");
  c.Env = listOf(cfg, "Env");
  c.Entrypoint = listOf(cfg, "Entrypoint");
  c.Cmd = listOf(cfg, "Cmd");
  c.Workdir = textOf(cfg, "WorkingDir");
  c.Expose = keysOf(cfg, "ExposedPorts");
  c.Volumes = keysOf(cfg, "Volumes");
  if (cfg.contains("Labels") && cfg["Labels"].is_object()) {
    for (const auto& [k, v] : cfg["Labels"].items()) {
      if (v.is_string()) c.Labels[k] = v.get<std::string>();
    }
  }
  c.Shell = listOf(cfg, "Shell");
  return c;
}

// Reads up to max_size bytes of a file, starting at `offset`. The container is created but never
// started; it exists so the engine can serve the image's files from it.
Result<ReadFileResult> ReadFileFromImageWithLimits(const Context& ctx, Client& client, const std::string& image,
                                                   const std::string& path, int64_t offset, int64_t max_size) {
  shared::UserMessage("[exec] {} cp {}:{} - (offset={}, maxSize={})\n", cliName(), image, path, offset, max_size);
  ReadFileResult r;
  r.Offset = offset;
  ZOLVA_RETURN_IF_ERROR(ensurePulled(ctx, client, image));
  // The engine refuses to create a container with no command, so one is named for images that
  // define none.
  auto id = client.ContainerCreate(ctx, {{"Image", image}, {"Cmd", {"true"}}});
  if (!id.ok()) return wrapf(id.error(), "failed to create container: ");
  struct cleanup {
    const Context& ctx;
    Client& c;
    std::string id;
    ~cleanup() { (void)c.ContainerRemove(ctx, id); }
  } removeOnReturn{ctx, client, *id};

  auto archive = client.CopyFromContainer(ctx, *id, path);
  if (!archive.ok()) {
    // A missing file is an ordinary answer: Exists stays false and the call succeeds.
    if (isMissingPath(archive.error())) return r;
    return wrapf(archive.error(), "failed to copy from container: ");
  }
  auto tar = TarStream::Open(std::move(*archive));
  if (!tar.ok()) return wrapf(tar.error(), "failed to read tar: ");
  std::optional<TarEntry> file;
  // Stops at the first entry that is not a directory, so for a directory path this is the first
  // file inside it. An archive with nothing but directories counts as not existing. Next must not
  // be called again, as the reads below take this entry's data.
  for (;;) {
    auto next = (*tar)->Next();
    if (!next.ok()) return wrapf(next.error(), "failed to read tar: ");
    if (!*next) return r;
    if ((*next)->kind != TarEntry::Dir) {
      file = std::move(**next);
      break;
    }
  }
  r.Exists = true;
  r.TotalSize = file->size;
  if (offset > 0) {
    // Starting at or past the end gives Exists and TotalSize with empty content, and Truncated
    // stays false.
    if (offset >= file->size) return r;
    Status skipped = skip(**tar, offset);
    if (!skipped.ok()) return wrapf(skipped.error(), "failed to skip to offset: ");
  }
  int64_t limit = max_size < 1 ? kDefaultReadLimit : max_size;
  // A negative offset reads from the start. With size 100000, offset 20000 and max_size 0, 80000
  // bytes remain and the limit is 65536, so 65536 are wanted and Truncated is set.
  int64_t remaining = file->size - std::max<int64_t>(offset, 0);
  int64_t want = remaining;
  if (limit < remaining) {
    r.Truncated = true;
    want = limit;
  }
  std::string content;
  char buf[32 << 10];
  while (static_cast<int64_t>(content.size()) < want) {
    auto got = (*tar)->Read(buf, static_cast<size_t>(std::min<int64_t>(want - content.size(), sizeof buf)));
    if (!got.ok()) return wrapf(got.error(), "failed to read file content: ");
    // If the archive ends early, what came so far is returned and BytesReturned gives its true
    // length.
    if (*got == 0) break;
    content.append(buf, *got);
  }
  r.BytesReturned = static_cast<int>(content.size());
  r.Content = std::move(content);
  return r;
}

}  // namespace zolva::agent::docker
