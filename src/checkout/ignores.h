// What git leaves out of a folder of a checkout, as git itself lists it:
// one `git ls-files --others --ignored --exclude-standard --directory` for
// the folder, read through the one runner (git_read.h), which refuses an
// ignore file on the way that is a FIFO, a socket or a device. A walk that
// reads the folder itself asks this listing which paths it meets git
// leaves out, and git again for the rule that does only for the paths it
// may name in a message.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/tree_fs.h"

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

class IgnoredPaths {
 public:
  // What git ignores in the folder `dir` of a checkout, or only in its
  // folder `within` (a plain path from `dir`) when one is given. What git
  // tracks is never among it, whatever pattern matches it.
  // The folders git's read had listed beside it are kept in `keep`, when
  // given, for a walk of the folder to take.
  static Result<IgnoredPaths> List(const Context& ctx, const std::string& dir, const std::string& within = {},
                                   files::Listings* keep = nullptr);

  // Whether git leaves `path` (from the folder, a file or a folder) out:
  // git lists it, or a folder it lies in, as ignored.
  bool Ignores(std::string_view path) const;

  // For each path git leaves out, the rule that makes git ignore it; none
  // for one no pattern matches (a folder git lists for ignoring all it
  // holds). The paths reach git as paths, whatever they are spelt of.
  Result<std::vector<std::optional<IgnoreRule>>> RulesOf(const Context& ctx,
                                                         const std::vector<std::string>& paths) const;

 private:
  explicit IgnoredPaths(std::string dir) : dir_(std::move(dir)) {}

  std::string dir_;
  std::set<std::string, std::less<>> files_, folders_;
};

}  // namespace zolva::checkout
