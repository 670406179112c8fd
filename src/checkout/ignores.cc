#include "checkout/ignores.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "checkout/git_read.h"

namespace zolva::checkout {
namespace {

namespace fs = std::filesystem;

// How git opens an ignore file: a .gitignore in the tree is not followed
// when it is a link; .git/info/exclude and core.excludesFile are.
enum class GitOpens { kTheEntry, kWhatItNames };

// What a path is when it is neither a regular file nor anything git opens
// harmlessly (none, a folder, a link git does not follow); empty otherwise.
std::string_view specialKind(const std::string& path, GitOpens opens) {
  struct stat st;
  const int got = opens == GitOpens::kTheEntry ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  if (got != 0) return {};
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return {};
}

Status refuseSpecial(const std::string& shown, const std::string& path, GitOpens opens = GitOpens::kTheEntry) {
  const std::string_view kind = specialKind(path, opens);
  if (kind.empty()) return OkStatus();
  return Errorf("{} is {}, not a regular file: git reads it for the checkout's ignore rules and would {}; make it a "
                "regular file or remove it",
                style::SanitizeStripNewlines(shown), kind,
                kind == "a FIFO" ? "wait on it for ever" : "open the device");
}

std::string joined(const std::string& dir, const std::string& rel) {
  return rel.empty() || rel == "." ? dir : dir + "/" + rel;
}

// The excludes file git reads: core.excludesFile, else the one of the
// user's configuration folder.
Result<std::string> excludesFile(const Context& ctx, const std::string& dir, const std::string& toplevel) {
  auto named = ReadRecords(ctx, dir, {"config", "-z", "--path", "--get", "core.excludesFile"}, {.nothingFound = 1});
  if (!named.ok()) return named.error();
  std::string file = named->substr(0, named->find('\0'));
  if (!file.empty()) return file[0] == '/' ? file : toplevel + "/" + file;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0')
    return std::string(xdg) + "/git/ignore";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::string(home) + "/.config/git/ignore";
  return std::string();
}

// The folders from `toplevel` down to `dir`, `dir` left out.
std::vector<std::string> foldersAbove(const std::string& dir, const std::string& toplevel) {
  std::error_code ec;
  const fs::path here = fs::canonical(dir, ec);
  if (ec) return {};
  const fs::path top = fs::canonical(toplevel, ec);
  if (ec) return {};
  const fs::path rel = here.lexically_relative(top);
  if (rel.empty() || *rel.begin() == "..") return {};
  std::vector<std::string> out;
  fs::path at = top;
  for (const fs::path& part : rel) {
    if (part == ".") break;
    out.push_back(at.string());
    at /= part;
  }
  return out;
}

}  // namespace

std::string IgnoreRule::String() const { return fmt::format("{}:{}: {}", Source, Line, Pattern); }

Result<IgnoreRules> IgnoreRules::For(const Context& ctx, const std::string& dir, const std::string& toplevel) {
  ZOLVA_ASSIGN_OR_RETURN(std::string info, ReadRecords(ctx, dir, {"rev-parse", "--git-path", "info/exclude"}));
  info = gotext::TrimSpace(info);
  if (!info.empty() && info[0] != '/') info = dir + "/" + info;
  ZOLVA_RETURN_IF_ERROR(refuseSpecial(info, info, GitOpens::kWhatItNames));
  ZOLVA_ASSIGN_OR_RETURN(std::string excludes, excludesFile(ctx, dir, toplevel));
  if (!excludes.empty()) ZOLVA_RETURN_IF_ERROR(refuseSpecial(excludes, excludes, GitOpens::kWhatItNames));
  for (const std::string& folder : foldersAbove(dir, toplevel))
    ZOLVA_RETURN_IF_ERROR(refuseSpecial(folder + "/.gitignore", folder + "/.gitignore"));
  return IgnoreRules(dir);
}

Status IgnoreRules::lookAt(const std::string& folder) {
  if (!looked_.insert(folder).second) return OkStatus();
  const std::string file = folder == "." ? ".gitignore" : folder + "/.gitignore";
  return refuseSpecial(file, joined(dir_, file));
}

Result<std::vector<std::optional<IgnoreRule>>> IgnoreRules::Of(const Context& ctx,
                                                                const std::vector<std::string>& paths) {
  std::vector<std::optional<IgnoreRule>> rules(paths.size());
  if (paths.empty()) return rules;
  std::string feed;
  for (const std::string& path : paths) {
    // git reads the .gitignore of every folder above the path; the path's
    // own, if it is a folder, only for what lies inside it.
    ZOLVA_RETURN_IF_ERROR(lookAt("."));
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      ZOLVA_RETURN_IF_ERROR(lookAt(path.substr(0, slash)));
    feed += path;
    feed += '\0';
  }
  // Every file git opens for the answer has been looked at: it answers at
  // once. Without the index: check-ignore searches the whole index again
  // for every path it is given, which takes the square of a checkout's
  // size, and the caller asks of no tracked file (a folder is never one).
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
