#include <sys/stat.h>

#include <algorithm>

#include "develop/workspacedelta/delta.h"

namespace zolva::workspacedelta {

Result<Gitlinks> ClassifyGitlinks(const std::string& dir, const std::vector<std::string>& gitlinks) {
  Gitlinks out;
  if (gitlinks.empty()) return out;
  ZOLVA_ASSIGN_OR_RETURN(tree::Root root, tree::Root::Open(dir));
  for (const std::string& g : gitlinks) {
    auto info = root.Lstat(g);
    // Absent, a link or a file: the entry travels as what it is.
    if (!info || !S_ISDIR(info->st_mode)) {
      out.bare.push_back(g);
      continue;
    }
    auto dotGit = root.Lstat(g + "/.git");
    if (dotGit && S_ISDIR(dotGit->st_mode)) {
      out.embedded.push_back(g + "/");
      continue;
    }
    // A .git that is no directory points at a git directory elsewhere: a
    // registered submodule, whose own git directory lies under .git/modules.
    if (dotGit) {
      out.bare.push_back(g);
      continue;
    }
    auto entries = root.ReadDir(g);
    if (entries && !entries->empty()) out.plain.push_back(g + "/");
    else out.bare.push_back(g);
  }
  return out;
}

void AsWholeFolders(std::vector<std::string>& paths, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    std::string bare = f.substr(0, f.size() - 1);
    paths.erase(std::remove(paths.begin(), paths.end(), bare), paths.end());
    paths.push_back(f);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace zolva::workspacedelta
