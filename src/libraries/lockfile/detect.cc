/*
 * Settles which codec reads a JavaScript lockfile and which lockfile or package manager a
 * directory holds. For a codec, the file name decides first and the content only where the name
 * leaves a choice, and the resulting format name is turned into a new Handler. For a directory,
 * fixed tables of names are probed with stat, and their order settles which path is reported.
 * Refusals wrap one of four shared error values, so callers can tell the kinds apart while the
 * text carries the details.
 */
#include "libraries/lockfile/detect.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include <sys/stat.h>

#include "base/gotext.h"
#include "base/json_edit.h"
#include "base/strict_json.h"
#include "libraries/lockfile/bun.h"
#include "libraries/lockfile/npm.h"
#include "libraries/lockfile/pnpm.h"
#include "libraries/lockfile/yarn_berry.h"
#include "libraries/lockfile/yarn_classic.h"

namespace zolva::jslockfile {

namespace {

// The order decides which file DetectLockfile picks.
constexpr std::string_view kLockfileNames[] = {"npm-shrinkwrap.json", "package-lock.json", "yarn.lock",
                                               "pnpm-lock.yaml", "bun.lock"};

// One manager may own several rows, as npm and bun do, so rows found must be reduced to distinct
// managers before they are counted.
struct ManagerLockfile {
  std::string_view lockfile;
  std::string_view manager;
};
// The order decides which path a detection reports. npm gives a shrinkwrap
// file precedence over package-lock.json, so it comes first; without it a
// project whose only lockfile is npm-shrinkwrap.json would not be found.
constexpr ManagerLockfile kManagerLockfiles[] = {
    {"npm-shrinkwrap.json", "npm"}, {"package-lock.json", "npm"}, {"yarn.lock", "yarn"},
    {"pnpm-lock.yaml", "pnpm"},     {"bun.lock", "bun"},          {"bun.lockb", "bun"},
    {"deno.lock", "deno"},
};

// Both separators count on every platform, so "a/b\yarn.lock" yields "yarn.lock". A path ending in
// a separator yields an empty name, which matches no lockfile.
std::string_view baseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& dir, std::string_view name) {
  // An empty directory gives the bare name, relative to the working directory; adding "/" here
  // would point at the file system root instead.
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// A status query that follows links: true present, false absent (the path
// does not exist), or the failure.
Result<bool> pathExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // errno is copied at once, because the calls that build the message may overwrite it.
  int err = errno;
  // Only ENOENT means absent. A permission failure, or a parent that is not a directory, is
  // returned as an error, so detection does not draw conclusions from a path it could not look at.
  // A link whose target is gone also gives ENOENT and counts as absent.
  if (err == ENOENT) return false;
  return Errorf("stat {}: {}", path, gotext::ToLower(std::strerror(err)));
}

Result<bool> projectFileExists(const std::string& path) {
  auto r = pathExists(path);
  if (!r.ok()) return Wrapf(r.error(), "inspect JavaScript project file {}", path);
  return *r;
}

Result<bool> hasPackageJSON(const std::string& dir) { return projectFileExists(joinPath(dir, "package.json")); }

// A failed look at deno.json is returned before deno.jsonc is tried, so false means that both were
// looked for and neither exists.
Result<bool> hasDenoConfig(const std::string& dir) {
  for (std::string_view name : {"deno.json", "deno.jsonc"}) {
    ZOLVA_ASSIGN_OR_RETURN(bool present, projectFileExists(joinPath(dir, name)));
    if (present) return true;
  }
  return false;
}

Error denoRefusal() {
  return WrapText(ErrDenoProjectWithoutPackageJSON(),
                  ErrDenoProjectWithoutPackageJSON().Message() + ": zolva needs package.json to deliver npm overrides");
}

// The start of the text with white space trimmed, enough for prefix tests,
// without copying a large document.
std::string trimmedStart(std::string_view s) {
  constexpr size_t kHead = 256;
  // The longest prefix tested by the caller, "lockfileVersion:", has 16 bytes, so 32 trimmed bytes
  // are enough to decide. If the head is mostly white space, say 250 newlines and 6 bytes of text,
  // too little is left and the whole text is trimmed instead.
  if (s.size() > kHead) {
    std::string head = gotext::TrimSpace(s.substr(0, kHead));
    if (head.size() >= 32) return head;
  }
  return gotext::TrimSpace(s);
}

// The names here must stay in step with those detectFormatName and detectFormatFromContent return;
// a format added there without a row here ends in the error below.
Result<std::unique_ptr<Handler>> newHandler(const std::string& format) {
  if (format == "npm") return std::unique_ptr<Handler>(new NpmHandler());
  if (format == "npm-v1") return std::unique_ptr<Handler>(new NpmV1Handler());
  if (format == "bun") return std::unique_ptr<Handler>(new BunHandler());
  if (format == "pnpm") return std::unique_ptr<Handler>(new PnpmHandler());
  if (format == "yarn") return std::unique_ptr<Handler>(new YarnHandler());
  if (format == "yarn-berry") return std::unique_ptr<Handler>(new YarnBerryHandler());
  return Errorf("lockfile format {} is not supported by this build", gotext::Quote(format));
}

}  // namespace

// Built on first use and shared from then on, as are the three kinds below; DetectLockfile and
// DetectPackageManager wrap it with their own text.
const Error& ErrNoLockfileFound() {
  static const Error e = NewError("no lockfile found");
  return e;
}
const Error& ErrMultiplePackageManagers() {
  static const Error e = NewError("multiple package managers detected");
  return e;
}
const Error& ErrDenoProjectWithoutPackageJSON() {
  static const Error e = NewError("deno project has no package.json");
  return e;
}
const Error& ErrMixedDenoConfiguration() {
  static const Error e = NewError("mixed Deno configuration is not supported");
  return e;
}

bool IsLockfileName(std::string_view path) {
  std::string_view base = baseName(path);
  // This name is recognised here and by detectFormatName but is not in kLockfileNames, so
  // DetectLockfile does not look for it.
  if (base == ".package-lock.json") return true;
  return std::find(std::begin(kLockfileNames), std::end(kLockfileNames), base) != std::end(kLockfileNames);
}

bool isNpmV1(std::string_view data) {
  // Only a document whose top-level lockfileVersion is written "1" can be a
  // version 1 lockfile: a member found by the lenient locator holding
  // anything else answers without reading the whole document strictly
  // (in a strictly valid document that member is the only one of its name).
  if (auto root = jsonedit::skipJSONWhitespace(data, 0); root < data.size() && data[root] == '{') {
    auto found = jsonedit::findJSONObjectMemberValue(data, root, data.size(), "lockfileVersion");
    // The value is compared as written, so 1.0 or a quoted "1" answers false here. If the locator
    // itself fails, nothing is decided and the strict parse below has the last word.
    if (found.ok() && (!*found || data.substr((*found)->start, (*found)->end - (*found)->start) != "1"))
      return false;
  }
  static const strictjson::Shape shape{{{"lockfileVersion", nullptr}}, false, nullptr};
  auto doc = strictjson::Parse(data, &shape);
  if (!doc.ok() || !doc->IsObject()) return false;
  int64_t version = 0;
  bool present = false;
  // The member must be readable as an integer, be present and equal 1; a document that fails one
  // of these is treated as not version 1.
  return strictjson::ReadInt(*doc, "lockfileVersion", &version, &present).ok() && present && version == 1;
}

// The order of the tests matters. An npm document such as
// {"lockfileVersion":3,"packages":{"node_modules/a":{}}} holds both the "node_modules/ marker and
// "packages", so the npm test must come before the bun test or it would be taken for bun.
Result<std::string> detectFormatFromContent(std::string_view data) {
  if (data.find("__metadata:") != std::string_view::npos) return std::string("yarn-berry");
  if (data.find("# yarn lockfile v1") != std::string_view::npos) return std::string("yarn");
  std::string trimmed = trimmedStart(data);
  if (gotext::HasPrefix(trimmed, "lockfileVersion:")) return std::string("pnpm");
  if (gotext::HasPrefix(trimmed, "{")) {
    if (isNpmV1(data)) return std::string("npm-v1");
    if (data.find("\"node_modules/") != std::string_view::npos) return std::string("npm");
    if (data.find("\"packages\"") != std::string_view::npos) return std::string("bun");
  }
  return NewError("could not determine lockfile format from content");
}

// A known name fixes the family even if the content looks like another. Content then only picks
// the variant: "__metadata:" separates yarn-berry from yarn, and isNpmV1 separates npm-v1 from
// npm.
Result<std::string> detectFormatName(std::string_view path, std::string_view data) {
  std::string_view base = baseName(path);
  if (base == "bun.lock") return std::string("bun");
  if (base == "yarn.lock")
    return std::string(data.find("__metadata:") != std::string_view::npos ? "yarn-berry" : "yarn");
  if (base == "pnpm-lock.yaml") return std::string("pnpm");
  if (base == "package-lock.json" || base == ".package-lock.json" || base == "npm-shrinkwrap.json")
    return std::string(isNpmV1(data) ? "npm-v1" : "npm");
  return detectFormatFromContent(data);
}

// Only the final path element is compared, but the message starts with the full path, as in
// "app/deno.lock: the Deno lockfile format is read-only: ...". A default Error means there is no
// refusal.
Error ReadOnlyLockfile(std::string_view path) {
  const std::string_view base = baseName(path);
  std::string_view what;
  if (base == "deno.lock") {
    what = "the Deno lockfile format";
  } else if (base == "bun.lockb") {
    what = "Bun's binary lockfile format (bun.lock, its text form, can be rewritten)";
  } else {
    return Error();
  }
  return Errorf("{}: {} is read-only: it is read but never rewritten", path, what);
}

Result<std::unique_ptr<Handler>> DetectFormat(std::string_view path, std::string_view data) {
  ZOLVA_ASSIGN_OR_RETURN(std::string format, detectFormatName(path, data));
  return newHandler(format);
}

Result<std::string> DetectLockfile(const std::string& dir) {
  for (std::string_view name : kLockfileNames) {
    std::string path = joinPath(dir, name);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return path;
  }
  std::vector<std::string> names(std::begin(kLockfileNames), std::end(kLockfileNames));
  return WrapText(ErrNoLockfileFound(), fmt::format("no lockfile found in {} (looked for {})", dir,
                                                    gotext::Join(names, ", ")));
}

// Collects every known lockfile first, then branches on the number of distinct managers: one is
// accepted, subject to extra rules for Deno, several are refused, and none leads to a look at the
// project files to choose the better error.
Result<Detection> DetectPackageManager(const std::string& dir) {
  std::vector<Detection> found;
  std::set<std::string> managers;
  for (const auto& row : kManagerLockfiles) {
    std::string path = joinPath(dir, row.lockfile);
    auto present = pathExists(path);
    if (!present.ok()) return Wrapf(present.error(), "inspect JavaScript lockfile {}", path);
    if (!*present) continue;
    found.push_back(Detection{std::string(row.manager), path});
    managers.insert(std::string(row.manager));
  }
  // Two files of one manager still count as one. With npm-shrinkwrap.json and package-lock.json
  // the set holds just "npm", and the front of the list is the shrinkwrap file because its row
  // comes first.
  if (managers.size() == 1) {
    const Detection& first = found.front();
    // Deno alone is accepted only with package.json and without deno.json or deno.jsonc. The
    // missing package.json is reported first when both rules are broken.
    if (first.PackageManager == "deno") {
      ZOLVA_ASSIGN_OR_RETURN(bool pkg, hasPackageJSON(dir));
      if (!pkg) return denoRefusal();
      ZOLVA_ASSIGN_OR_RETURN(bool config, hasDenoConfig(dir));
      if (config)
        return WrapText(ErrMixedDenoConfiguration(),
                        ErrMixedDenoConfiguration().Message() +
                            ": Deno remediation requires package.json and deno.lock without deno.json or deno.jsonc");
    }
    return first;
  }
  if (managers.size() > 1) {
    std::vector<std::string> names;
    for (const auto& d : found) names.emplace_back(baseName(d.LockfilePath));
    // Sorted by name rather than table order, so yarn.lock and bun.lock are listed as "bun.lock,
    // yarn.lock". The list has every file found, including two of the same manager.
    std::sort(names.begin(), names.end());
    return WrapText(ErrMultiplePackageManagers(),
                    fmt::format("{}: found {}; remove the lockfiles for package managers this project does not use",
                                ErrMultiplePackageManagers().Message(), gotext::Join(names, ", ")));
  }
  ZOLVA_ASSIGN_OR_RETURN(bool deno, hasDenoConfig(dir));
  ZOLVA_ASSIGN_OR_RETURN(bool pkg, hasPackageJSON(dir));
  // A Deno configuration beside a package.json is not refused here; it ends in the plain "no
  // lockfile found" below.
  if (deno && !pkg) return denoRefusal();
  std::vector<std::string> names;
  for (const auto& row : kManagerLockfiles) names.emplace_back(row.lockfile);
  return WrapText(ErrNoLockfileFound(), fmt::format("{} in {} (looked for {})", ErrNoLockfileFound().Message(), dir,
                                                    gotext::Join(names, ", ")));
}

}  // namespace zolva::jslockfile
