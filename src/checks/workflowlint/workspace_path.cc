/*
 * Classifies slash-separated paths by their text alone, without touching the file system; the
 * tests that clean accept untidy input, while validTreePath refuses it.
 */
#include "checks/workflowlint/workspace_path.h"

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/gopath.h"

namespace zolva::workflowlint {

bool escapesWorkspace(std::string_view path) {
  const std::string cleaned = gopath::Clean(path);
  return cleaned == ".." || gotext::HasPrefix(cleaned, "../");
}

std::string destinationKey(std::string_view path) {
  // Rooting first makes Clean drop leading "..", so "a", "../a" and "/a" share the key "/a".
  std::string rooted = "/";
  rooted += path;
  return gopath::Clean(rooted);
}

bool resolvesToWorkspaceRoot(std::string_view path) { return destinationKey(path) == "/"; }

bool validUTF8(std::string_view s) { return gorune::ValidString(s); }

namespace {

// Go's fs.ValidPath: not empty, no leading or trailing "/", no empty, "."
// or ".." element, valid UTF-8.
bool validRelativePath(std::string_view path) {
  if (!validUTF8(path)) return false;
  if (path == ".") return true;
  if (path.empty()) return false;
  while (true) {
    const size_t slash = path.find('/');
    const std::string_view elem = path.substr(0, slash);
    // A trailing slash leaves an empty last element, so "a/" is refused.
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

bool validTreePath(std::string_view path) {
  // validRelativePath accepts ".", the root itself, so it is excluded here.
  if (path == "." || !validRelativePath(path)) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  // ".gitignore" passes; only ".git" and what lies under it are refused.
  return path != ".git" && !gotext::HasPrefix(path, ".git/");
}

}  // namespace zolva::workflowlint
