#include "skills/agents.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

namespace zolva::skills {

namespace fs = std::filesystem;

namespace {

Error fsError(const std::error_code& ec, const std::string& path) {
  return NewError(fmt::format("{}: {}", path, ec.message()));
}

Error errnoError(const std::string& op, const std::string& path) {
  return NewError(fmt::format("{} {}: {}", op, path, std::strerror(errno)));
}

bool existsFollowing(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool existsNoFollow(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).lexically_normal().string(); }

Status mkdirs(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fsError(ec, dir);
  ::chmod(dir.c_str(), 0755);
  return OkStatus();
}

Status removeAll(const std::string& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) return fsError(ec, p);
  return OkStatus();
}

// The agent keeps scripts runnable: a source with any execute bit gives 0755.
Status copyFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errnoError("open", src);
  struct stat st;
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return errnoError("stat", src);
  }
  Status parent = mkdirs(fs::path(dst).parent_path().string());
  if (!parent.ok()) {
    ::close(in);
    return parent;
  }
  mode_t mode = (st.st_mode & 0111) ? 0755 : 0644;
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (out < 0) {
    ::close(in);
    return errnoError("open", dst);
  }
  char buf[65536];
  Status result = OkStatus();
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errnoError("read", src);
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        result = errnoError("write", dst);
        break;
      }
      off += w;
    }
    if (!result.ok()) break;
  }
  if (result.ok()) ::fchmod(out, mode);  // the umask must not strip it
  ::close(out);
  ::close(in);
  return result;
}

Result<std::vector<InstallResult>> symlinkInstall(const std::string& source, const std::string& name,
                                                  const std::vector<Agent>& agents, Scope scope) {
  std::string canonical = join(CanonicalDir(scope), name);
  bool existed = existsFollowing(canonical);
  Status copied = copyDir(source, canonical);
  if (!copied.ok()) return Wrap(copied.error(), "writing canonical copy");
  std::vector<InstallResult> out;
  out.reserve(agents.size());
  bool universalDone = false;
  for (const Agent& a : agents) {
    if (a.Universal) {
      if (universalDone) continue;
      universalDone = true;
      out.push_back({a.ID, a.Name, canonical, kModeCanonical, "", existed});
      continue;
    }
    std::string dir = a.SkillsDir(scope);
    std::string link = join(dir, name);
    Status made = mkdirs(dir);
    if (!made.ok()) return Wrapf(made.error(), "creating agent skills dir {}", dir);
    fs::path linkParent = fs::absolute(fs::path(link)).parent_path();
    fs::path target = fs::absolute(fs::path(canonical)).lexically_normal().lexically_relative(linkParent.lexically_normal());
    if (target.empty()) return NewError("computing relative symlink target: no relative path");
    std::error_code ignored;
    fs::remove(link, ignored);
    if (::symlink(target.c_str(), link.c_str()) != 0) {
      return Wrap(errnoError("symlink", link), "creating symlink");
    }
    out.push_back({a.ID, a.Name, link, kModeSymlink, target.string(), existed});
  }
  return out;
}

Result<std::vector<InstallResult>> copyInstall(const std::string& source, const std::string& name,
                                               const std::vector<Agent>& agents, Scope scope) {
  std::vector<InstallResult> out;
  bool universalDone = false;
  for (const Agent& a : agents) {
    if (a.Universal) {
      if (universalDone) continue;
      universalDone = true;
    }
    std::string dest = join(a.SkillsDir(scope), name);
    bool existed = existsFollowing(dest);
    Status copied = copyDir(source, dest);
    if (!copied.ok()) return Wrapf(copied.error(), "copying skill to {}", dest);
    out.push_back({a.ID, a.Name, dest, kModeCopy, "", existed});
  }
  return out;
}

bool isDir(const std::string& p, bool follow) {
  struct stat st;
  int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

bool isLink(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string ScopeString(Scope s) { return s == Scope::kGlobal ? "global" : "project-local"; }

const std::vector<Agent>& AgentTable() {
  static const std::vector<Agent> table = {
      {"claude-code", "Claude Code", {"~/.claude"}, false, ".claude/skills", "~/.claude/skills"},
      {"cursor", "Cursor", {"~/.cursor"}, false, ".cursor/skills", "~/.cursor/skills"},
      {"cline", "Cline", {"~/.cline"}, false, ".cline/skills", "~/.cline/skills"},
      {"roo-code", "Roo Code", {"~/.roo-code"}, false, ".roo-code/skills", "~/.roo-code/skills"},
      {"opencode", "OpenCode", {"~/.config/opencode", "~/.opencode"}, false, ".opencode/skills",
       "~/.config/opencode/skills"},
      {"amp", "Amp", {"~/.amp"}, true, ".agents/skills", "~/.agents/skills"},
      {"codex", "Codex CLI", {"~/.codex"}, true, ".agents/skills", "~/.agents/skills"},
      {"goose", "Goose", {"~/.config/goose"}, true, ".agents/skills", "~/.agents/skills"},
  };
  return table;
}

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

std::string expandHome(const std::string& path, const std::string& home) {
  if (home.empty()) return path;
  if (path == "~") return home;
  if (path.rfind("~/", 0) == 0) return join(home, path.substr(2));
  return path;
}

std::string Agent::SkillsDir(Scope s) const {
  if (s == Scope::kGlobal) return expandHome(GlobalDir, HomeDir());
  return ProjectDir;
}

std::string CanonicalDir(Scope s) {
  if (s == Scope::kGlobal) return join(join(HomeDir(), ".agents"), "skills");
  return join(".agents", "skills");
}

bool IsSingleFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::vector<Agent> DetectAgents() {
  std::string home = HomeDir();
  std::vector<Agent> out;
  std::set<std::string> seen;
  for (const Agent& a : AgentTable()) {
    for (const std::string& p : a.DetectPaths) {
      if (!existsFollowing(expandHome(p, home))) continue;
      if (seen.insert(a.ID).second) out.push_back(a);
      break;
    }
  }
  return out;
}

Status copyDir(const std::string& src, const std::string& dst) {
  ZOLVA_RETURN_IF_ERROR(removeAll(dst));
  std::error_code ec;
  ZOLVA_RETURN_IF_ERROR(mkdirs(dst));
  // Lexical order, links not followed: copyFile refuses a link (O_NOFOLLOW),
  // so nothing outside the source is ever copied in.
  std::vector<fs::path> entries;
  for (fs::recursive_directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return fsError(ec, src);
  std::sort(entries.begin(), entries.end());
  for (const fs::path& p : entries) {
    fs::path rel = p.lexically_relative(src);
    if (rel.empty()) return NewError("computing relative path of " + p.string());
    std::string out = (fs::path(dst) / rel).string();
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return fsError(ec, p.string());
    if (fs::is_directory(st)) {
      ZOLVA_RETURN_IF_ERROR(mkdirs(out));
      continue;
    }
    ZOLVA_RETURN_IF_ERROR(copyFile(p.string(), out));
  }
  return OkStatus();
}

Result<Installed> Install(const std::string& source, const std::string& name, const std::vector<Agent>& agents,
                          Scope scope, bool copyMode) {
  if (!IsSingleFolderName(name)) return Errorf("invalid skill name {}", name);
  if (!copyMode) {
    Result<std::vector<InstallResult>> linked = symlinkInstall(source, name, agents, scope);
    if (linked.ok()) return Installed{std::move(*linked), false};
  }
  ZOLVA_ASSIGN_OR_RETURN(std::vector<InstallResult> copied, copyInstall(source, name, agents, scope));
  return Installed{std::move(copied), !copyMode};
}

bool IsInstalled(const std::string& name, const std::vector<Agent>& agents, Scope scope) {
  if (!IsSingleFolderName(name)) return false;
  if (existsFollowing(join(CanonicalDir(scope), name))) return true;
  for (const Agent& a : agents) {
    if (existsNoFollow(join(a.SkillsDir(scope), name))) return true;
  }
  return false;
}

Result<bool> Uninstall(const std::string& name, const std::vector<Agent>& agents, Scope scope) {
  if (!IsSingleFolderName(name)) return false;
  std::string canonical = join(CanonicalDir(scope), name);
  if (existsFollowing(canonical)) {
    for (const Agent& a : agents) {
      if (a.Universal) continue;
      std::string entry = join(a.SkillsDir(scope), name);
      if (isLink(entry)) ::unlink(entry.c_str());
    }
    Status removed = removeAll(canonical);
    if (!removed.ok()) return Wrapf(removed.error(), "removing {}", canonical);
    return true;
  }
  bool any = false;
  for (const Agent& a : agents) {
    std::string entry = join(a.SkillsDir(scope), name);
    if (!isDir(entry, false)) continue;
    Status removed = removeAll(entry);
    if (!removed.ok()) return Wrapf(removed.error(), "removing {}", entry);
    any = true;
  }
  return any;
}

}  // namespace zolva::skills
