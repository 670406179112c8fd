#include "agent/tools/inspect_tools.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>
#include <re2/re2.h>

#include "agent/engine/inspect.h"
#include "agent/tools/json_args.h"

namespace zolva::agent::tools {
namespace {

Answer withError(const std::string& e) {
  Answer a = Answer::object();
  a["error"] = e;
  return a;
}

Answer configAnswer(const docker::ImageConfig& c) {
  Answer a = Answer::object();
  PutIf(a, "user", c.User);
  PutIf(a, "env", c.Env);
  PutIf(a, "entrypoint", c.Entrypoint);
  PutIf(a, "cmd", c.Cmd);
  PutIf(a, "workdir", c.Workdir);
  PutIf(a, "expose", c.Expose);
  PutIf(a, "volumes", c.Volumes);
  if (!c.Labels.empty()) a["labels"] = c.Labels;
  PutIf(a, "shell", c.Shell);
  return a;
}

bool isHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> cut(const std::vector<std::string>& v, size_t limit, bool& was) {
  if (v.size() <= limit) return v;
  was = true;
  return {v.begin(), v.begin() + static_cast<long>(limit)};
}

std::vector<std::string> nameAtVersion(const std::vector<analysis::PackageInfo>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.Name + "@" + p.Version);
  return out;
}

}  // namespace

bool isManifestDigest(const std::string& s) {
  if (s.rfind("sha256:", 0) == 0) return s.size() == 7 + 64 && isHex(s.substr(7));
  if (s.rfind("sha512:", 0) == 0) return s.size() == 7 + 128 && isHex(s.substr(7));
  return false;
}

std::string GetImageConfigTool::Description() const {
  return "Get configuration (USER, ENV, ENTRYPOINT, CMD, labels) from a Docker image. For the manifest digest, use "
         "get_image_digest.";
}
std::string GetImageConfigTool::Parameters() const {
  return Schema({{"image", "string", "Image reference to inspect"}}, {"image"});
}
Result<std::string> GetImageConfigTool::Execute(const Context& ctx, std::string_view raw) {
  std::string image;
  Args args(raw, "GetImageConfigParams");
  args.Str("image", image);
  if (auto e = args.Error()) return Encode(withError(*e));
  if (image.empty()) return Encode(withError("image is required"));
  auto client = GetDockerClientOrShared(client_);
  if (!client.ok()) return Encode(withError("failed to get Docker client: " + client.error().Message()));
  auto img = imageCache().GetOrCreateImage(ctx, **client, image);
  if (!img.ok()) return Encode(withError("failed to get image config: " + img.error().Message()));
  return Encode(configAnswer(img->Config.value_or(docker::ImageConfig{})));
}

std::string GetImageDigestTool::Description() const {
  return "Resolve a registry image reference to its manifest digest (the sha256 you would pin into FROM)";
}
std::string GetImageDigestTool::Parameters() const {
  return Schema({{"image", "string", "Image reference to resolve (e.g. zvr.zolvane.dev/zolvane/static:latest)"}},
                {"image"});
}
Result<std::string> GetImageDigestTool::Execute(const Context& ctx, std::string_view raw) {
  std::string image;
  Args args(raw, "GetImageDigestParams");
  args.Str("image", image);
  if (auto e = args.Error()) return Encode(withError(*e));
  if (image.empty()) return Encode(withError("image is required"));
  std::string key = imageCache().GetDigest(ctx, image);
  Answer a = Answer::object();
  if (isManifestDigest(key)) a["digest"] = key;
  return Encode(a);
}

std::string GetImageHistoryTool::Description() const {
  return "Get the build history of a Docker image and reconstruct a synthetic Dockerfile.\nThis tool reveals how an "
         "image was built, showing each layer's instructions.\nUse this to understand complex base images like "
         "ros:foxy, tensorflow:latest, etc.\nThe synthetic_dockerfile field shows a reconstructed Dockerfile that "
         "approximates the original build steps.";
}
std::string GetImageHistoryTool::Parameters() const {
  return Schema({{"image", "string", "Image reference to get history for (e.g., 'ros:foxy', 'tensorflow:latest')"}},
                {"image"});
}
Result<std::string> GetImageHistoryTool::Execute(const Context& ctx, std::string_view raw) {
  std::string image;
  Args args(raw, "GetImageHistoryParams");
  auto fail = [&](const std::string& m) {
    Answer a;
    a["image"] = "";
    a["layers"] = nullptr;
    a["synthetic_dockerfile"] = "";
    a["total_layers"] = 0;
    a["error"] = m;
    return Encode(a);
  };
  args.Str("image", image);
  if (auto e = args.Error()) return fail(*e);
  if (image.empty()) return fail("image is required");
  auto client = GetDockerClientOrShared(client_);
  if (!client.ok()) return fail("failed to get Docker client: " + client.error().Message());
  auto h = docker::GetImageHistory(ctx, **client, image);
  if (!h.ok()) return fail("failed to get image history: " + h.error().Message());
  Answer a;
  a["image"] = h->Image;
  Answer layers = Answer::array();
  for (const auto& l : h->Layers) {
    Answer e;
    e["id"] = l.ID;
    e["created_by"] = l.CreatedBy;
    e["size"] = l.Size;
    PutIf(e, "comment", l.Comment);
    layers.push_back(e);
  }
  a["layers"] = layers;
  a["synthetic_dockerfile"] = h->SyntheticDockerfile;
  PutIf(a, "base_image", h->BaseImage);
  a["total_layers"] = h->TotalLayers;
  return Encode(a);
}

std::string ReadFileTool::Description() const {
  return "Read a file from a Docker image with optional size limits and paging";
}
std::string ReadFileTool::Parameters() const {
  return Schema({{"image", "string", "Image reference"},
                 {"path", "string", "Absolute path to the file in the image"},
                 {"max_size", "integer", "Maximum bytes to read (default 65536 = 64KB). Use this to limit output for large files."},
                 {"offset", "integer", "Byte offset to start reading from (default 0). Use with max_size to page through large files."}},
                {"image", "path"});
}
Result<std::string> ReadFileTool::Execute(const Context& ctx, std::string_view raw) {
  std::string image, path;
  int64_t maxSize = 0, offset = 0;
  Args args(raw, "ReadFileParams");
  args.Str("image", image).Str("path", path).Int("max_size", maxSize).Int("offset", offset);
  auto fail = [](const std::string& m) {
    Answer a;
    a["exists"] = false;
    a["error"] = m;
    return Encode(a);
  };
  if (auto e = args.Error()) return fail(*e);
  if (image.empty()) return fail("image is required");
  if (path.empty()) return fail("path is required");
  auto client = GetDockerClientOrShared(client_);
  if (!client.ok()) return fail("failed to get Docker client: " + client.error().Message());
  auto r = docker::ReadFileFromImageWithLimits(ctx, **client, image, path, offset, maxSize);
  if (!r.ok()) return fail("failed to read file: " + r.error().Message());
  Answer a;
  PutIf(a, "content", r->Content);
  a["exists"] = r->Exists;
  PutIf(a, "total_size", r->TotalSize);
  PutIf(a, "bytes_returned", static_cast<int64_t>(r->BytesReturned));
  PutIf(a, "truncated", r->Truncated);
  PutIf(a, "offset", r->Offset);
  if (r->Truncated) {
    a["error"] = fmt::format(
        "Output truncated. File is {} bytes, returned {} bytes starting at offset {}. Use offset={} to read more.",
        r->TotalSize, r->BytesReturned, r->Offset, r->Offset + r->BytesReturned);
  }
  return Encode(a);
}

std::string CompareLayersTool::Description() const {
  return "Compare two container images by packages, files, libraries, or all";
}
std::string CompareLayersTool::Parameters() const {
  return Schema(
      {{"original_image", "string", "Original image reference (e.g., alpine:3.19)"},
       {"migrated_image", "string", "Migrated image reference to compare against"},
       {"comparison_type", "string",
        "Type of comparison: 'packages' compares installed packages, 'files' compares filesystem, 'libraries' "
        "compares shared libraries, 'full' does all comparisons",
        {"packages", "files", "libraries", "full"}},
       {"limit", "integer",
        "Maximum items to return per list (default 100). Use to prevent large outputs for images with many "
        "differences."}},
      {"original_image", "migrated_image", "comparison_type"});
}
Result<std::string> CompareLayersTool::Execute(const Context& ctx, std::string_view raw) {
  std::string original, migrated, type;
  int limit = 0;
  Args args(raw, "CompareLayersInput");
  args.Str("original_image", original).Str("migrated_image", migrated).Str("comparison_type", type).Int("limit", limit);
  auto fail = [](const std::string& m) {
    Answer a;
    a["match"] = false;
    a["summary"] = "";
    a["error"] = m;
    return Encode(a);
  };
  if (auto e = args.Error()) return fail(*e);
  if (original.empty()) return fail("original_image is required");
  if (migrated.empty()) return fail("migrated_image is required");
  if (type.empty()) return fail("comparison_type is required");
  if (type != "packages" && type != "files" && type != "libraries" && type != "full") {
    return fail(fmt::format("invalid comparison_type: {} (must be 'packages', 'files', 'libraries', or 'full')", type));
  }
  auto a = sboms_.GetOrCreate(ctx, original);
  if (!a.ok()) return fail("failed to get SBOM for original image: " + a.error().Message());
  auto b = sboms_.GetOrCreate(ctx, migrated);
  if (!b.ok()) return fail("failed to get SBOM for migrated image: " + b.error().Message());

  bool match = false;
  std::string summary;
  std::vector<std::string> origOnly, migOnly;
  std::vector<analysis::PackageDiff> diffs;
  if (type == "packages" || type == "full") {
    auto c = analysis::ComparePackages(**a, **b, "");
    match = c.Match;
    summary = c.Summary;
    origOnly = nameAtVersion(c.OriginalOnly);
    migOnly = nameAtVersion(c.MigratedOnly);
    diffs = c.Different;
    if (type == "full") {
      auto f = analysis::CompareFiles(**a, **b);
      auto l = analysis::CompareLibraries(**a, **b);
      match = c.Match && f.Match && l.Match;
      summary = fmt::format("Packages: {} | Files: {} | Libraries: {}", c.Summary, f.Summary, l.Summary);
    }
  } else {
    auto c = type == "files" ? analysis::CompareFiles(**a, **b) : analysis::CompareLibraries(**a, **b);
    match = c.Match;
    summary = c.Summary;
    origOnly = c.OriginalOnly;
    migOnly = c.MigratedOnly;
  }
  size_t lim = limit < 1 ? 100 : static_cast<size_t>(limit);
  bool cutAny = false;
  Answer out;
  out["match"] = match;
  auto o = cut(origOnly, lim, cutAny), m = cut(migOnly, lim, cutAny);
  PutIf(out, "original_only", o);
  PutIf(out, "migrated_only", m);
  if (diffs.size() > lim) cutAny = true;
  if (!diffs.empty()) {
    Answer d = Answer::array();
    for (size_t i = 0; i < diffs.size() && i < lim; ++i) {
      d.push_back(Answer{{"name", diffs[i].Name},
                         {"original_version", diffs[i].OriginalVersion},
                         {"migrated_version", diffs[i].MigratedVersion},
                         {"type", diffs[i].Type}});
    }
    out["differences"] = d;
  }
  if (cutAny) summary += fmt::format(" [OUTPUT TRUNCATED: showing {} items per list, use limit parameter to see more]", lim);
  out["summary"] = summary;
  PutIf(out, "total_original_only", static_cast<int64_t>(origOnly.size()));
  PutIf(out, "total_migrated_only", static_cast<int64_t>(migOnly.size()));
  PutIf(out, "total_differences", static_cast<int64_t>(diffs.size()));
  return Encode(out);
}

std::string ListPackagesTool::Description() const { return "List installed packages in a container image via SBOM"; }
std::string ListPackagesTool::Parameters() const {
  return Schema(
      {{"image", "string", "Container image reference (e.g., alpine:3.19)"},
       {"format", "string",
        "Package format to filter by: 'apk' for Alpine, 'deb' for Debian/Ubuntu, 'rpm' for Red Hat, 'pip' for "
        "Python, 'npm' for Node.js, 'all' for all packages",
        {"apk", "deb", "rpm", "pip", "npm", "all"}},
       {"limit", "integer",
        "Maximum packages to return (default 200). Use to prevent large outputs for images with many packages."}},
      {"image", "format"});
}
Result<std::string> ListPackagesTool::Execute(const Context& ctx, std::string_view raw) {
  std::string image, format;
  int limit = 0;
  Args args(raw, "ListPackagesInput");
  args.Str("image", image).Str("format", format).Int("limit", limit);
  auto answer = [&](int count, int total, const Answer& pkgs, const std::string& error) {
    Answer a;
    a["image"] = image;
    a["format"] = format;
    a["count"] = count;
    a["total_count"] = total;
    a["packages"] = pkgs;
    PutIf(a, "error", error);
    return Encode(a);
  };
  auto fail = [&](const std::string& m) { return answer(0, 0, nullptr, m); };
  if (auto e = args.Error()) return fail(*e);
  if (image.empty()) return fail("image is required");
  if (format.empty()) return fail("format is required");
  static const std::vector<std::string> kFormats = {"apk", "deb", "rpm", "pip", "npm", "all"};
  if (std::find(kFormats.begin(), kFormats.end(), format) == kFormats.end()) {
    return fail(fmt::format("invalid format: {} (must be 'apk', 'deb', 'rpm', 'pip', 'npm', or 'all')", format));
  }
  auto sbom = sboms_.GetOrCreate(ctx, image);
  if (!sbom.ok()) return fail("failed to get SBOM for image: " + sbom.error().Message());
  std::string type = format == "all" ? "" : format == "pip" ? "python" : format;
  auto found = analysis::ListPackages(**sbom, type);
  size_t lim = limit < 1 ? 200 : static_cast<size_t>(limit);
  size_t n = std::min(lim, found.size());
  Answer pkgs = Answer::array();
  for (size_t i = 0; i < n; ++i) pkgs.push_back(Answer{{"name", found[i].Name}, {"version", found[i].Version}});
  std::string notice;
  if (n < found.size()) {
    notice = fmt::format("Output truncated. Showing {} of {} packages. Use limit parameter to see more.", n, found.size());
  }
  return answer(static_cast<int>(n), static_cast<int>(found.size()), pkgs, notice);
}

std::string GrepBuildLogsTool::Description() const {
  return "Search build logs from a previous build_dockerfile call using regex patterns";
}
std::string GrepBuildLogsTool::Parameters() const {
  return Schema({{"build_id", "string", "Build ID from build_dockerfile result"},
                 {"pattern", "string", "Regex pattern to search for"},
                 {"context_lines", "integer", "Lines of context around matches (default 3)"},
                 {"stage", "string", "Limit search to specific build stage (optional)"}},
                {"build_id", "pattern"});
}

namespace {

struct GrepMatch {
  int line = 0;
  std::string_view content;
  std::string stage;
  std::vector<std::string_view> before, after;
};

std::string_view trimView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Lines of a log met in increasing order: each line's number and stage
// are worked out from the previous line's, so a search of a log of
// hundreds of megabytes keeps no table per line and touches the bytes
// between candidates once.
class LogWalk {
 public:
  struct Line {
    int number = 0;
    size_t start = 0, end = 0;  // end: the line feed's offset, or the text's size
  };

  explicit LogWalk(std::string_view text) : text_(text) { noteStage(); }

  std::string_view content(const Line& l) const { return text_.substr(l.start, l.end - l.start); }

  // The line holding byte `at`; never one before the line last given.
  Line lineAt(size_t at) {
    for (;;) {
      size_t nl = lineEnd(cursor_);
      if (nl >= at || nl == text_.size()) return {number_, cursor_, nl};
      cursor_ = nl + 1;
      ++number_;
      noteStage();
    }
  }
  // The line after `l`, if any: a text ending in a line feed ends with an
  // empty line.
  bool next(const Line& l, Line* out) {
    if (l.end >= text_.size()) return false;
    *out = lineAt(l.end + 1);
    return true;
  }

  std::vector<std::string_view> before(const Line& l, int n) const {
    std::vector<std::string_view> out;
    for (size_t start = l.start; n > 0 && start > 0; --n) {
      const size_t end = start - 1;
      const void* prev = end == 0 ? nullptr : ::memrchr(text_.data(), '\n', end);
      start = prev ? static_cast<size_t>(static_cast<const char*>(prev) - text_.data()) + 1 : 0;
      out.push_back(text_.substr(start, end - start));
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
  std::vector<std::string_view> after(const Line& l, int n) const {
    std::vector<std::string_view> out;
    for (size_t end = l.end; n > 0 && end < text_.size(); --n) {
      const size_t start = end + 1;
      end = lineEnd(start);
      out.push_back(text_.substr(start, end - start));
    }
    return out;
  }

  // The stage of the line last given.
  const std::string& stage() const { return stage_; }

 private:
  size_t lineEnd(size_t from) const {
    const void* nl = from >= text_.size() ? nullptr : std::memchr(text_.data() + from, '\n', text_.size() - from);
    return nl ? static_cast<size_t>(static_cast<const char*>(nl) - text_.data()) : text_.size();
  }

  // The classic builder's "Step n/m : FROM image AS name" lines set the
  // stage of the lines after them (none after a FROM without a name).
  void noteStage() {
    std::string_view line = text_.substr(cursor_, std::min<size_t>(5, text_.size() - cursor_));
    if (line != "Step ") return;
    line = text_.substr(cursor_, lineEnd(cursor_) - cursor_);
    if (line.find("FROM") == std::string_view::npos) return;
    stage_.clear();
    if (size_t as = line.find(" AS "); as != std::string_view::npos) {
      std::string_view rest = line.substr(as + 4);
      stage_ = std::string(trimView(rest.substr(0, rest.find(" AS "))));
    }
  }

  std::string_view text_;
  size_t cursor_ = 0;
  int number_ = 1;
  std::string stage_;
};

// Whether a match over the whole log (lines joined, "^" and "$" at line
// ends) finds every line a match of its own would: not for patterns that
// anchor at the text's ends or change flags.
bool wholeTextSafe(const std::string& pattern) {
  return pattern.find("\\A") == std::string::npos && pattern.find("\\z") == std::string::npos &&
         pattern.find("(?") == std::string::npos;
}

Answer grepAnswer(const std::vector<GrepMatch>& ms, size_t n, int total, bool truncated, const std::string& msg) {
  Answer a;
  if (n == 0) {
    a["matches"] = nullptr;
  } else {
    Answer arr = Answer::array();
    for (size_t i = 0; i < n; ++i) {
      const GrepMatch& m = ms[i];
      Answer e;
      e["line_number"] = m.line;
      e["content"] = std::string(m.content);
      PutIf(e, "context_before", std::vector<std::string>(m.before.begin(), m.before.end()));
      PutIf(e, "context_after", std::vector<std::string>(m.after.begin(), m.after.end()));
      PutIf(e, "stage", m.stage);
      arr.push_back(e);
    }
    a["matches"] = arr;
  }
  a["total_matches"] = total;
  a["truncated"] = truncated;
  PutIf(a, "truncated_msg", msg);
  return a;
}

}  // namespace

Result<std::string> GrepBuildLogsTool::Execute(const Context& ctx, std::string_view raw) {
  std::string id, pattern, stage;
  int ctxLines = 0;
  Args args(raw, "GrepBuildLogsParams");
  args.Str("build_id", id).Str("pattern", pattern).Int("context_lines", ctxLines).Str("stage", stage);
  auto fail = [](const std::string& m) {
    Answer a;
    a["matches"] = nullptr;
    a["total_matches"] = 0;
    a["truncated"] = false;
    a["error"] = m;
    return Encode(a);
  };
  if (auto e = args.Error()) return fail(*e);
  if (id.empty()) return fail("build_id is required");
  if (pattern.empty()) return fail("pattern is required");
  if (ctxLines < 1) ctxLines = 3;
  LogStorePtr store = LogStoreFrom(ctx);
  if (!store) return fail("log store not available");
  auto log = store->LoadLog(id);
  if (!log.ok()) return fail("failed to load logs: " + log.error().Message());
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  re2::RE2 re(pattern, opts);
  if (!re.ok()) return fail("invalid regex pattern: " + re.error());

  std::string_view text = log->bytes();
  LogWalk walk(text);
  std::vector<GrepMatch> kept;
  int total = 0;
  auto consider = [&](const LogWalk::Line& l) {
    if (!stage.empty() && walk.stage() != stage) return;
    std::string_view line = walk.content(l);
    if (!re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re)) return;
    ++total;
    if (kept.size() < static_cast<size_t>(kMaxGrepMatches)) {
      kept.push_back({l.number, line, walk.stage(), walk.before(l, ctxLines), walk.after(l, ctxLines)});
    }
  };
  re2::RE2::Options wholeOpts = opts;
  wholeOpts.set_posix_syntax(false);
  re2::RE2 whole("(?m)(?:" + pattern + ")", wholeOpts);
  if (!wholeTextSafe(pattern) || !whole.ok()) {
    LogWalk::Line l = walk.lineAt(0);
    do consider(l);
    while (walk.next(l, &l));
  } else {
    // One scan of the whole log finds the next line that can match; only
    // those lines are tested on their own.
    re2::StringPiece found;
    for (size_t from = 0;;) {
      re2::StringPiece rest(text.data() + from, text.size() - from);
      if (!whole.Match(rest, 0, rest.size(), re2::RE2::UNANCHORED, &found, 1)) break;
      const LogWalk::Line l = walk.lineAt(static_cast<size_t>(found.data() - text.data()));
      consider(l);
      if (l.end >= text.size()) break;
      from = l.end + 1;
    }
  }
  bool truncated = total > kMaxGrepMatches;
  size_t n = kept.size();
  std::string msg;
  ZOLVA_ASSIGN_OR_RETURN(std::string out, Encode(grepAnswer(kept, n, total, truncated, msg)));
  while (out.size() > kMaxGrepBytes && n > 0) {
    --n;
    truncated = true;
    msg = fmt::format("Output truncated from {} to {} matches to fit within {}KB limit", total, n, kMaxGrepBytes / 1024);
    ZOLVA_ASSIGN_OR_RETURN(out, Encode(grepAnswer(kept, n, total, truncated, msg)));
  }
  return out;
}

}  // namespace zolva::agent::tools
