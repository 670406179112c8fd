/*
 * Sorts files and remote references into kinds by their names, without opening them. The suffix
 * tests share one helper that lowercases the name first, while the npm test also looks at the
 * shape of the last path component. GuessArtifactType turns a reference into a kind or an error,
 * and the containment test is handed on to the base library.
 */
#include "libraries/verify/filetypes.h"

#include "base/files.h"
#include "base/gotext.h"

namespace zolva::filetypes {

namespace {

bool endsWithAny(std::string_view name, std::initializer_list<std::string_view> suffixes) {
  const std::string lower = gotext::ToLower(name);
  for (std::string_view s : suffixes) {
    if (gotext::HasSuffix(lower, s)) return true;
  }
  return false;
}

}  // namespace

bool IsJavaArtifact(std::string_view name) { return endsWithAny(name, {".jar", ".war", ".ear"}); }
bool IsPythonArtifact(std::string_view name) { return endsWithAny(name, {".whl"}); }
bool IsArchiveFile(std::string_view name) {
  return endsWithAny(name, {".zip", ".jar", ".war", ".ear", ".whl", ".tar", ".tar.gz", ".tgz", ".apk"});
}

// For "dir/foo-1.2.0.tgz" the stem is "foo-1.2.0" and the dash at index 3 precedes a digit, so it
// matches. "-1.tgz" fails because nothing stands before the dash.
bool IsNpmPackage(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string base = gotext::ToLower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (base.size() <= 3 || !gotext::HasSuffix(base, ".tgz")) return false;
  const std::string_view stem = std::string_view(base).substr(0, base.size() - 4);
  for (size_t i = stem.size(); i-- > 0;) {
    if (stem[i] == '-' && i + 1 < stem.size() && stem[i + 1] >= '0' && stem[i + 1] <= '9') return i > 0;
  }
  return false;
}

Result<std::string> GuessArtifactType(std::string_view reference) {
  std::string ext;
  if (size_t dot = reference.find_last_of('.'); dot != std::string_view::npos) {
    // A dot before the last separator belongs to a host or folder: "host.io/app" leaves ext empty
    // and ends in the error.
    if (reference.find_first_of("/\\", dot) == std::string_view::npos) ext = gotext::ToLower(reference.substr(dot));
  }
  if (ext == ".jar" || ext == ".war" || ext == ".ear") return std::string("java");
  if (ext == ".whl") return std::string("python");
  if (gotext::HasSuffix(reference, ".tar.gz") || gotext::HasSuffix(reference, ".tgz")) return std::string("tar");
  if (ext == ".zip") return std::string("zip");
  return Errorf("unsupported artifact type for remote analysis: {}", ext);
}

bool WithinDirectory(std::string_view path, std::string_view dir) { return files::WithinDirectory(path, dir); }

}  // namespace zolva::filetypes
