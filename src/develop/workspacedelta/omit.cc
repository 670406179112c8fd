#include "base/gotext.h"
#include "develop/workspacedelta/delta.h"

namespace zolva::workspacedelta {

bool Omitted(const std::string& dir, const std::string& rel) {
  std::string_view path = rel;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> parts = gotext::Split(path, "/");
  if (parts.size() < 2) return false;
  const std::string& last = parts.back();
  if (last != "config" && last != "hooks") return false;
  size_t n = parts.size();
  size_t git = n;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (parts[i] == ".git") git = i;
  }
  if (git == n) return false;
  if (git == n - 2) return true;
  if (parts[git + 1] != "modules") return false;
  // A submodule's git directory: its config and hooks stay home like the
  // checkout's own; a mere folder named config below modules travels.
  std::string parent(path.substr(0, path.size() - last.size()));
  auto root = tree::Root::Open(dir);
  if (!root) return false;
  auto head = root->Stat(parent + "HEAD");
  return head.ok() && S_ISREG(head->st_mode);
}

}  // namespace zolva::workspacedelta
