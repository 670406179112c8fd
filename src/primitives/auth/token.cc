#include "primitives/auth/token.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/credfile.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/printable.h"
#include "base/sanitize.h"
#include "base/user_folder.h"
#include "primitives/auth/claims.h"
#include "primitives/auth/token_form.h"

namespace zolva::token {

namespace {

namespace fs = std::filesystem;

// A token file is a credential file: the same cap.
constexpr size_t kMaxTokenFileBytes = files::kMaxSettingsFileBytes;

Error osError(int err, const std::string& op, const std::string& path) {
  return NewError(op + " " + path + ": " + std::strerror(err));
}

Result<std::string> cacheRoot() {
  Result<std::string> dir = files::UserCacheDir();
  if (!dir.ok()) return WrapText(dir.error(), "failed to get user cache dir: " + dir.error().Message());
  return *dir + "/zolvane";
}

// An audience whose folder name would be the cache root itself or its
// parent ("", ".", "..") is refused before any path is made from it.
Status checkAudience(const std::string& audience) {
  std::string folder = audienceFolder(audience);
  if (folder.empty() || folder == "." || folder == "..")
    return Errorf("invalid audience {}: it names no folder of its own", gotext::Quote(audience));
  return OkStatus();
}

Result<std::string> filePath(const Kind& kind, const std::string& audience) {
  ZOLVA_RETURN_IF_ERROR(checkAudience(audience));
  ZOLVA_ASSIGN_OR_RETURN(std::string root, cacheRoot());
  return root + "/" + audienceFolder(audience) + "/" + kind;
}

constexpr files::Purpose kFolderWhat = {"token cache folder", files::kCacheElsewhere};

// Makes the folders that will hold `path` (mode 0700); the folder is used
// only while it is the user's own (files::CheckUserFolder).
Status ensureFolder(const std::string& path) {
  const std::string dir = fs::path(path).parent_path().string();
  Status made = files::EnsureUserFolder(dir, 0700, kFolderWhat);
  if (!made.ok()) return WrapText(made.error(), fmt::format("failed to create {}: {}", path, made.error().Message()));
  return OkStatus();
}

// A folder of the cache already there must be the user's own; a missing
// one is no refusal (what is looked for in it is missing too).
Status checkFolder(const std::string& dir) {
  Status trusted = files::CheckUserFolder(dir, kFolderWhat);
  if (!trusted.ok() && !files::IsNotExist(trusted.error())) return trusted;
  return OkStatus();
}

// A token file is read only from the user's own folder, and only when the
// user made it: another user's token would be taken as the user's session.
Result<std::string> readTokenFile(const std::string& path) {
  return files::ReadUserFile(path, kMaxTokenFileBytes, "token file", kFolderWhat);
}

// Whether the damaged token file of this kind and audience goes unreported
// so far in this process.
bool firstReportOf(const Kind& kind, const std::string& audience) {
  static std::mutex mu;
  static std::set<std::string> reported;
  Result<std::string> path = filePath(kind, audience);
  std::lock_guard<std::mutex> held(mu);
  return reported.insert(path.ok() ? *path : kind + "\n" + audience).second;
}

}  // namespace

std::string audienceFolder(const std::string& audience) {
  std::string out = audience;
  std::replace(out.begin(), out.end(), '/', '-');
  std::replace(out.begin(), out.end(), ':', '-');
  return out;
}

Result<std::string> Path(const Kind& kind, const std::string& audience) {
  ZOLVA_ASSIGN_OR_RETURN(std::string path, filePath(kind, audience));
  ZOLVA_RETURN_IF_ERROR(ensureFolder(path));
  return path;
}

Status Save(std::string_view data, const Kind& kind, const std::string& audience) {
  ZOLVA_ASSIGN_OR_RETURN(std::string path, Path(kind, audience));
  // A token is a credential: never written through a link planted at its
  // name (the atomic write would follow one).
  Status s = credfile::RefuseLink(path);
  if (s.ok()) s = files::WriteFileAtomic(path, data, 0600, files::Confinement::UserOwn());
  if (s.ok()) s = files::ChmodConfined(path, 0600, files::Confinement::UserOwn());
  if (!s.ok()) return WrapText(s.error(), "writing token file: " + s.error().Message());
  return OkStatus();
}

Result<std::string> Load(const Kind& kind, const std::string& audience) {
  ZOLVA_ASSIGN_OR_RETURN(std::string path, filePath(kind, audience));
  Result<std::string> data = readTokenFile(path);
  if (!data.ok()) return WrapText(data.error(), "reading token file: " + data.error().Message());
  // A damaged file (another writer's bytes, a hand edit) is no token: sent
  // as one it would fail every command until removed by hand.
  Result<std::string> token = auth::TokenForm(*data);
  if (!token.ok()) {
    return WrapText(token.error(), "reading token file: the cached token is damaged: " + token.error().Message());
  }
  return token;
}

Status Delete(const Kind& kind, const std::string& audience) {
  ZOLVA_ASSIGN_OR_RETURN(std::string path, filePath(kind, audience));
  // A missing folder holds nothing to remove, and is not reached into: one
  // made there since, in a folder others can write, is not yet checked.
  Status removed = files::CheckUserFolder(fs::path(path).parent_path().string(), kFolderWhat);
  if (!removed.ok() && files::IsNotExist(removed.error())) return OkStatus();
  if (removed.ok()) removed = files::RemoveConfined(path, files::Confinement::UserOwn());
  if (removed.ok()) return OkStatus();
  Error cause = osError(files::ErrnoOf(removed.error()), "remove", path);
  return WrapText(cause, fmt::format("failed to remove token ({}): {}", path, cause.Message()));
}

Result<std::string> Root() { return cacheRoot(); }

namespace {

// A token file, or the temporary file an interrupted write of one left
// behind (".oidc-token.tmp-XXXXXX", files::WriteFileAtomic).
bool isTokenFile(const std::string& name) {
  for (const std::string kind : {kOIDCToken, kRefreshToken}) {
    if (name == kind || name.rfind("." + kind + ".tmp-", 0) == 0) return true;
  }
  return false;
}

}  // namespace

Status DeleteAll() {
  Result<std::string> root = cacheRoot();
  if (!root.ok()) return WrapText(root.error(), "error locating Zolvane token dir: " + root.error().Message());
  std::error_code ec;
  if (!fs::is_directory(*root, ec)) return osError(ENOENT, "lstat", *root);
  ZOLVA_RETURN_IF_ERROR(checkFolder(*root));
  std::vector<std::string> folders;
  for (auto it = fs::recursive_directory_iterator(*root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    // The entry itself, not what a link points at: the walk does not follow
    // links, and neither does the removal.
    if (it->symlink_status(ec).type() == fs::file_type::directory) {
      folders.push_back(p.string());
    } else if (isTokenFile(p.filename().string())) {
      if (Status removed = files::RemoveConfined(p.string(), files::Confinement::UserOwn()); !removed.ok()) {
        Error cause = osError(files::ErrnoOf(removed.error()), "remove", p.string());
        return WrapText(cause, fmt::format("removing file {}: {}", p.string(), cause.Message()));
      }
    }
  }
  if (ec) return NewError(ec.message());
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& dir : folders) {
    if (!fs::is_empty(dir, ec)) continue;
    if (Status removed = files::RemoveConfined(dir, files::Confinement::UserOwn()); !removed.ok()) {
      Error cause = osError(files::ErrnoOf(removed.error()), "remove", dir);
      return WrapText(cause, fmt::format("removing directory {}: {}", dir, cause.Message()));
    }
  }
  return OkStatus();
}

Result<std::vector<std::string>> ListAudiences() {
  Result<std::string> root = cacheRoot();
  if (!root.ok()) return WrapText(root.error(), "error locating Zolvane token dir: " + root.error().Message());
  std::set<std::string> found;
  std::error_code ec;
  if (!fs::is_directory(*root, ec)) return std::vector<std::string>{};
  ZOLVA_RETURN_IF_ERROR(checkFolder(*root));
  for (auto it = fs::recursive_directory_iterator(*root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory() || it->path().filename() != kOIDCToken) continue;
    Result<std::string> data = readTokenFile(it->path().string());
    if (!data.ok()) return WrapText(data.error(), fmt::format("reading {}: {}", it->path().string(), data.error().Message()));
    Result<std::vector<std::string>> auds = auth::ExtractAudiences(*data);
    if (!auds.ok()) continue;
    for (auto& a : *auds) {
      if (!a.empty()) found.insert(a);
    }
  }
  return std::vector<std::string>(found.begin(), found.end());
}

std::chrono::nanoseconds RemainingLife(const Kind& kind, const std::string& audience,
                                       std::chrono::nanoseconds margin) {
  Result<std::string> data = Load(kind, audience);
  if (!data.ok()) {
    if (Is(data.error(), auth::ErrMalformedToken()) && firstReportOf(kind, audience))
      printable::Stderr().Printf("failed to extract expiry: {}\n", data.error().Message()).flush();
    // A refused file counts as no token; the user is told why, once.
    if (files::ErrnoOf(data.error()) == EPERM && firstReportOf(kind, audience))
      printable::Stderr().Printf("{}\n", data.error().Message()).flush();
    return std::chrono::nanoseconds(0);
  }
  auto expiry = kind == kRefreshToken ? auth::ExtractRefreshExpiry(*data) : auth::ExtractExpiry(*data);
  if (!expiry.ok()) {
    // A damaged token counts as expired; the note goes to the error stream so
    // that it never mixes with a command's results, once per token file
    // however often a command asks.
    if (firstReportOf(kind, audience))
      printable::Stderr().Printf("failed to extract expiry: {}\n", expiry.error().Message()).flush();
    return std::chrono::nanoseconds(0);
  }
  // The claims saturate a far expiry at the clock's ends: subtract in an
  // order that cannot overflow.
  auto now = std::chrono::system_clock::now();
  if (*expiry <= now) return std::chrono::nanoseconds(0);
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*expiry - now) - margin;
  return left < std::chrono::nanoseconds(1) ? std::chrono::nanoseconds(0) : left;
}

}  // namespace zolva::token
