/*
 * Checks a skill's frontmatter against the name of its folder, and adds up the bytes a folder
 * holds. Both work on the path given; filesystem errors in the size walk come back as an error
 * naming the operation and path.
 */
#include "skills/frontmatter.h"

#include <filesystem>
#include <system_error>

#include "base/gopath.h"

namespace zolva::skills {

namespace fs = std::filesystem;

namespace {

std::string baseName(const std::string& cleaned) {
  size_t slash = cleaned.rfind('/');
  return slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
}

Error fsError(const std::string& op, const std::string& path, const std::error_code& ec) {
  return Errorf("{} {}: {}", op, path, ec.message());
}

}  // namespace

skillspec::ValidationResult ValidateFrontmatter(const skillspec::Frontmatter& fm, const std::string& folder,
                                                bool warnings) {
  std::error_code ec;
  // Made absolute so that a relative folder such as "." is compared by its directory's real name.
  // If that fails, the path is used as given.
  fs::path abs = fs::absolute(folder, ec);
  std::string cleaned = gopath::Clean(ec ? folder : abs.string());
  return skillspec::ValidateFrontmatter(fm, baseName(cleaned), warnings);
}

// Links are never followed: each counts the length of its target text, as lstat reports it.
// Directories and special files inside the folder add nothing.
Result<int64_t> DirSize(const std::string& folder) {
  std::error_code ec;
  fs::file_status root = fs::symlink_status(folder, ec);
  if (ec) return fsError("lstat", folder, ec);
  if (!fs::is_directory(root)) {
    auto size = fs::is_symlink(root) ? static_cast<int64_t>(fs::read_symlink(folder, ec).native().size())
                                     : static_cast<int64_t>(fs::file_size(folder, ec));
    if (ec) return fsError("stat", folder, ec);
    return size;
  }
  int64_t total = 0;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return fsError("open", folder, ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return fsError("read", it->path().string(), ec);
    fs::file_status st = it->symlink_status(ec);
    if (ec) return fsError("lstat", it->path().string(), ec);
    if (fs::is_directory(st)) continue;
    if (fs::is_symlink(st)) {
      total += static_cast<int64_t>(fs::read_symlink(it->path(), ec).native().size());
    } else if (fs::is_regular_file(st)) {
      total += static_cast<int64_t>(it->file_size(ec));
    }
    // Covers both size reads above; a total that includes a failed read is never returned.
    if (ec) return fsError("stat", it->path().string(), ec);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is seen only here. Without this check a partial total would pass as complete.
  if (ec) return fsError("read", folder, ec);
  return total;
}

}  // namespace zolva::skills
