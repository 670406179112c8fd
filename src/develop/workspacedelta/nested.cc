/*
 * Expands nested checkouts by asking each one's own git for its files, then feeding that listing
 * back through the same function, so checkouts inside checkouts open up too. Paths gain their
 * folder prefix as each level returns: "x" in "b/" in "a/" becomes "b/x", then "a/b/x".
 */
#include <sys/stat.h>

#include <algorithm>

#include "develop/workspacedelta/delta.h"

namespace zolva::workspacedelta {

namespace {

void sortUnique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

Result<Expanded> ExpandNested(const Context& ctx, const std::string& root, const std::vector<std::string>& paths) {
  Expanded out;
  for (const std::string& p : paths) {
    if (p.empty() || p.back() != '/') {
      out.paths.push_back(p);
      continue;
    }
    std::string d = p.substr(0, p.size() - 1);
    std::string nestedRoot = root + "/" + d;
    gitDir git{nestedRoot, true};
    auto listed =
        git.paths(ctx, {"--git-dir=.git", "--work-tree=.", "ls-files", "-z", "--cached", "--others", "--exclude-standard"});
    if (!listed) {
      // Cancelling also makes the listing fail, and must not pass for a checkout git cannot list.
      if (ctx.Done()) return ctx.Err();
      out.paths.push_back(d);
      out.unlisted.push_back(d);
      continue;
    }
    ZOLVA_ASSIGN_OR_RETURN(Expanded inner, ExpandNested(ctx, nestedRoot, *listed));
    for (const std::string& q : inner.paths) out.paths.push_back(d + "/" + q);
    for (const std::string& q : inner.unlisted) out.unlisted.push_back(d + "/" + q);
    struct stat st {};
    // A .git that is a file or a link counts too, as lstat does not follow it.
    if (::lstat((nestedRoot + "/.git").c_str(), &st) == 0) out.paths.push_back(d + "/.git/");
  }
  sortUnique(out.paths);
  sortUnique(out.unlisted);
  return out;
}

}  // namespace zolva::workspacedelta
