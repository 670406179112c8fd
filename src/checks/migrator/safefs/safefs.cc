/*
 * Checks paths against the tree before reading: Glob and ReadFile both pass theirs through
 * FirstSymlink and turn a hit into a Refused error naming the link. Only then do they look at the
 * entry's type and list or read it. The tree's own errors pass through unchanged, so a caller can
 * tell a refusal from a failed read.
 */
#include "checks/migrator/safefs/safefs.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gopath.h"
#include "base/gotext.h"

namespace zolva::safefs {
namespace {

Error refused(std::string text) { return Error(std::make_shared<Refused>(std::move(text))); }

Error invalid(const std::string& path) { return refused(fmt::format("read {}: invalid argument", path)); }

}  // namespace

std::string FirstSymlink(files::TreeFS& tree, const std::string& path) {
  std::string clean = gopath::Clean(path);
  if (clean == "." || clean == "/") return "";
  if (!clean.empty() && clean[0] == '/') clean.erase(0, 1);
  std::string prefix;
  for (const std::string& part : gotext::Split(clean, "/")) {
    prefix = prefix.empty() ? part : prefix + "/" + part;
    auto type = tree.TypeOf(prefix);
    // An element whose type cannot be had ends the walk without a hit; the caller's own lookup
    // then decides.
    if (!type) return "";
    if (*type == files::TreeFS::EntryType::kLink) return prefix;
  }
  return "";
}

Result<std::vector<std::string>> Glob(files::TreeFS& tree, const std::string& pattern) {
  std::string dir = gopath::Dir(pattern);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole pattern is the base.
  std::string base = pattern.substr(pattern.rfind('/') + 1);
  if (std::string link = FirstSymlink(tree, dir); !link.empty()) return invalid(link);
  std::vector<std::string> out;
  auto type = tree.TypeOf(dir);
  if (!type || *type != files::TreeFS::EntryType::kDir) return out;
  ZOLVA_ASSIGN_OR_RETURN(auto entries, tree.ReadDir(dir));
  for (const auto& e : entries)
    if (gopath::Match(base, e.Name).value_or(false)) out.push_back(dir + "/" + e.Name);
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string> ReadFile(files::TreeFS& tree, const std::string& path, int64_t limit) {
  std::string clean = gopath::Clean(path);
  if (clean.empty() || clean[0] == '/' || clean == ".." || gotext::HasPrefix(clean, "../")) return invalid(path);
  if (std::string link = FirstSymlink(tree, clean); !link.empty()) return invalid(link);
  auto type = tree.TypeOf(clean);
  // A path with no type goes on to tree.ReadFile, whose error then reaches the caller.
  if (type && *type != files::TreeFS::EntryType::kFile)
    return refused(fmt::format("{} is not a regular file", clean));
  ZOLVA_ASSIGN_OR_RETURN(auto file, tree.ReadFile(clean, limit));
  // The reported size and the bytes in hand are both held to the limit; exactly `limit` bytes
  // still pass.
  if (file.Size > limit || static_cast<int64_t>(file.Bytes.size()) > limit)
    return refused(fmt::format("{} is larger than {} bytes", clean, limit));
  return std::move(file.Bytes);
}

}  // namespace zolva::safefs
