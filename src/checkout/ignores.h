// git's ignore rules over a folder of a checkout, for a walk that reads the
// folder itself and asks git only which of the paths it meets git ignores,
// and by which rule. git opens every ignore file on the way to a path: the
// .gitignore of each folder from the checkout's root down, the
// repository's info/exclude and the user's excludes file. One that is not a
// regular file (a FIFO, on which git would wait for ever, or a device,
// which opening may act on) is refused by name before git runs, so git
// opens none.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::checkout {

// Why git leaves a path out: the pattern that ignores it, as `git
// check-ignore -v` names it.
struct IgnoreRule {
  std::string Source;   // the pattern's file as git names it (".gitignore", "sub/.gitignore", the excludes file)
  std::string Line;     // its line in that file
  std::string Pattern;  // as written there
  // "SOURCE:LINE: PATTERN" (".gitignore:2: env/").
  std::string String() const;
};

class IgnoreRules {
 public:
  // For the folder `dir` of the checkout whose root is `toplevel`: the
  // ignore files git reads that lie outside the folder are looked at first.
  static Result<IgnoreRules> For(const Context& ctx, const std::string& dir, const std::string& toplevel);

  // For each path (from the folder, a file or a folder), the rule that
  // makes git ignore it; none for one matched by no pattern, or taken back
  // by a `!` pattern. A path inside an ignored folder is ignored by the
  // folder's rule. The index is not read: a tracked file, which git never
  // ignores, is the caller's to leave unasked.
  Result<std::vector<std::optional<IgnoreRule>>> Of(const Context& ctx, const std::vector<std::string>& paths);

 private:
  explicit IgnoreRules(std::string dir) : dir_(std::move(dir)) {}
  // The .gitignore of `folder` (from the folder read), looked at once.
  Status lookAt(const std::string& folder);

  std::string dir_;
  std::set<std::string> looked_;
};

}  // namespace zolva::checkout
