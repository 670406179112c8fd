#include "checkout/ignores.h"

#include <fmt/format.h>

#include "base/error.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "checkout/git_read.h"

namespace zolva::checkout {

std::string IgnoreRule::String() const { return fmt::format("{}:{}: {}", Source, Line, Pattern); }

Result<IgnoredPaths> IgnoredPaths::List(const Context& ctx, const std::string& dir, const std::string& within,
                                        files::Listings* keep) {
  // --directory names a folder git ignores whole (and one of which it
  // ignores all it holds) once, without the files inside.
  std::vector<std::string> args = {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory"};
  if (!within.empty()) args.insert(args.end(), {"--", within});
  ZOLVA_ASSIGN_OR_RETURN(std::string listed, ReadRecords(ctx, dir, args, {.listings = keep}));
  IgnoredPaths ignored(dir);
  for (std::string& path : SplitNul(listed)) {
    if (path.back() != '/') {
      ignored.files_.insert(std::move(path));
      continue;
    }
    path.pop_back();
    ignored.folders_.insert(std::move(path));
  }
  return ignored;
}

bool IgnoredPaths::Ignores(std::string_view path) const {
  if (files_.count(path) || folders_.count(path)) return true;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (folders_.count(path.substr(0, slash))) return true;
  return false;
}

Result<std::vector<std::optional<IgnoreRule>>> IgnoredPaths::RulesOf(const Context& ctx,
                                                                    const std::vector<std::string>& paths) const {
  std::vector<std::optional<IgnoreRule>> rules(paths.size());
  if (paths.empty()) return rules;
  // check-ignore reads each path as a pathspec of its own: from "./" on no
  // magic is parsed, so ":!x" and ":(top)x" are the folders of those
  // names.
  std::string feed;
  for (const std::string& path : paths) {
    feed += "./";
    feed += path;
    feed += '\0';
  }
  // The listing has read every ignore file git opens for the answer.
  // Without the index: check-ignore searches the whole index again for
  // every path it is given, and the paths asked of are none it tracks.
  ZOLVA_ASSIGN_OR_RETURN(std::string out, ReadRecords(ctx, dir_,
                                                      {"check-ignore", "--no-index", "--verbose", "--non-matching",
                                                       "-z", "--stdin"},
                                                      {.feed = &feed, .within = kAnswerLimit, .nothingFound = 1}));
  // A record of check-ignore's is four fields, the first three empty for a
  // path no pattern matches.
  const std::vector<std::string_view> parts = SplitNulFields(out);
  if (parts.size() != 4 * paths.size())
    return Errorf("git check-ignore in {} answered {} fields for {} paths", style::SanitizeStripNewlines(dir_),
                  parts.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string_view source = parts[4 * i], line = parts[4 * i + 1], pattern = parts[4 * i + 2];
    if (source.empty() || gotext::HasPrefix(pattern, "!")) continue;
    rules[i] = IgnoreRule{std::string(source), std::string(line), std::string(pattern)};
  }
  return rules;
}

}  // namespace zolva::checkout
