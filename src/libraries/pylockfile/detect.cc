/*
 * Chooses a lockfile codec from a path and its text, looks for a lockfile in a folder, and
 * normalises and checks package names. DetectFormat goes by the last path element and turns to the
 * text's markers only for a name it does not know. The handler it returns is empty, so Parse must
 * run before its packages mean anything. DetectLockfile works the other way round: it probes a
 * folder for the fixed names in their table order and returns a path, not a handler.
 */
#include <sys/stat.h>

#include <algorithm>

#include "base/files.h"
#include "base/gotext.h"
#include "libraries/pylockfile/model.h"
#include "libraries/pylockfile/pip_tools.h"
#include "libraries/pylockfile/pipenv.h"
#include "libraries/pylockfile/poetry.h"
#include "libraries/pylockfile/pylock.h"
#include "libraries/pylockfile/uv.h"

namespace zolva::pylockfile {

namespace {

bool contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

std::string_view lastPathElement(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool isPylockName(std::string_view name) {
  return name == "pylock.toml" ||
         (gotext::HasPrefix(name, "pylock.") && gotext::HasSuffix(name, ".toml"));
}

// The first marker that fits decides, so the order matters: "[[package]]" alone is tried only
// after the two tests that want it together with something more. It is not found inside
// "[[packages]]", where an "s" stands before the brackets.
Result<std::unique_ptr<Handler>> detectFormatFromContent(std::string_view data) {
  std::string trimmed = gotext::TrimSpace(data);
  if (contains(data, "--hash=")) return std::unique_ptr<Handler>(new PipToolsHandler());
  if (gotext::HasPrefix(trimmed, "{") && contains(data, "\"_meta\"")) {
    return std::unique_ptr<Handler>(new PipenvHandler());
  }
  if (gotext::HasPrefix(trimmed, "version = ") && contains(data, "[[package]]")) {
    return std::unique_ptr<Handler>(new UvHandler());
  }
  if (contains(data, "[metadata]") && contains(data, "[[package]]")) {
    return std::unique_ptr<Handler>(new PdmHandler());
  }
  if (contains(data, "[[package]]")) return std::unique_ptr<Handler>(new PoetryHandler());
  // Files written by today's tools have no [lock] table but a top-level
  // lock-version key.
  bool lock_marker = contains(data, "[lock]") || gotext::HasPrefix(data, "lock-version") ||
                     contains(data, "\nlock-version");
  // The key counts only at the very start of the text or right after a newline, so an indented
  // "lock-version" is no marker.
  if (lock_marker && contains(data, "[[packages]]")) {
    return std::unique_ptr<Handler>(new PylockHandler());
  }
  return NewError("could not determine Python lockfile format from content");
}

// An empty folder or "." gives the bare name, "uv.lock" rather than "./uv.lock"; "a" and "a/" both
// give "a/uv.lock".
std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// The order is DetectLockfile's preference: with poetry.lock and uv.lock in one folder,
// poetry.lock is returned.
constexpr std::string_view kLockfileNames[] = {"poetry.lock", "pdm.lock",     "uv.lock",
                                               "pylock.toml", "Pipfile.lock", "requirements.txt"};

}  // namespace

Result<std::unique_ptr<Handler>> DetectFormat(std::string_view path, std::string_view data) {
  std::string_view name = lastPathElement(path);
  if (name == "uv.lock") return std::unique_ptr<Handler>(new UvHandler());
  if (name == "pdm.lock") return std::unique_ptr<Handler>(new PdmHandler());
  if (name == "poetry.lock") return std::unique_ptr<Handler>(new PoetryHandler());
  if (name == "Pipfile.lock") return std::unique_ptr<Handler>(new PipenvHandler());
  if (name == "requirements.txt") {
    // A known name without hash markers ends in this error and never reaches the content tests.
    if (!contains(data, "--hash=")) {
      return NewError("requirements.txt does not appear to be a pip-tools lockfile (no --hash= markers)");
    }
    return std::unique_ptr<Handler>(new PipToolsHandler());
  }
  if (isPylockName(name)) return std::unique_ptr<Handler>(new PylockHandler());
  return detectFormatFromContent(data);
}

bool IsLockfileName(std::string_view path) {
  std::string_view name = lastPathElement(path);
  return isPylockName(name) ||
         std::find(std::begin(kLockfileNames), std::end(kLockfileNames), name) != std::end(kLockfileNames);
}

Result<std::string> DetectLockfile(const std::string& dir) {
  std::vector<std::string> names;
  for (std::string_view name : kLockfileNames) {
    names.emplace_back(name);
    std::string path = joinPath(dir, name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (name == "requirements.txt") {
      // A name this program looks for in the project's folder: read there.
      auto data = files::ReadBounded(path, files::kMaxDocumentFileBytes, files::Confinement::Within(dir));
      // A file that cannot be read, or has no hash markers, counts as absent rather than as an
      // error of its own.
      if (!data.ok() || !contains(*data, "--hash=")) continue;
    }
    return path;
  }
  return Errorf("no Python lockfile found in {} (looked for {})", dir, gotext::Join(names, ", "));
}

std::string NormalizePyPIName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool in_run = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      // Only the first separator of a run writes a dash, so "Foo._Bar" becomes "foo-bar". A run at
      // either end still leaves one: "_x" becomes "-x", which ValidPyPIPackageName refuses.
      if (!in_run) out += '-';
      in_run = true;
      continue;
    }
    in_run = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool ValidPyPIPackageName(std::string_view name) {
  std::string n = NormalizePyPIName(name);
  // The length is that of the normalised name, in which a run of separators counts once.
  if (n.empty() || n.size() > 200) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(n.front()) || !alnum(n.back())) return false;
  for (char c : n) {
    if (!alnum(c) && c != '-') return false;
  }
  return true;
}

}  // namespace zolva::pylockfile
