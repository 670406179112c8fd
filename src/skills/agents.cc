#include "skills/agents.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/confined_dir.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"

namespace zolva::skills {

namespace fs = std::filesystem;

namespace {

Error errnoError(const std::string& op, const std::string& path) {
  return NewError(fmt::format("{} {}: {}", op, path, std::strerror(errno)));
}

bool existsFollowing(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).lexically_normal().string(); }

// A link among a project's agent folders that leads out of the project:
// refused, and no reason to fall back to copies (those would go through
// the same folders).
const Error& errLinkedFolder() {
  static const Error err = NewError("a symbolic link among the agents' folders that leaves the project");
  return err;
}

// The agents' folders of a scope hang below one folder: the working
// directory for a project, the home directory for the global scope. Who
// could have made a link there decides whether it is followed: a project's
// links (a cloned checkout's) only while they stay inside it, so a planted
// one can never lead a write or a removal elsewhere; the user's own links
// below home (~/.claude -> dotfiles/claude) wherever they lead. The final
// component of a path is never followed.
class Below {
 public:
  static Result<Below> Of(Scope s) {
    std::string home = s == Scope::kGlobal ? HomeDir() : "";
    std::string base = home.empty() ? "." : home;
    Result<files::ConfinedDir> dir = home.empty() ? files::ConfinedDir::OpenFollowingInnerLinks(base)
                                                  : files::ConfinedDir::OpenFollowingAllLinks(base);
    if (!dir.ok()) return dir.error();
    return Below(std::move(*dir), std::move(base));
  }

  const files::ConfinedDir& dir() const { return dir_; }
  // The confinement of the paths below the base, as the results show them.
  files::Confinement confinement() const {
    return base_ == "." ? files::Confinement::WorkingFolder() : files::Confinement::UserOwn();
  }

  // `shown` (a path as the results show it) below the base.
  Result<std::string> rel(const std::string& shown) const {
    if (base_ == ".") return gopath::Clean(shown);
    return files::RelativeBelow(base_, shown);
  }

  // In a project, refuses a link among the components of the folder `shown`
  // (and above it, up to the base) that leads out of the project, naming
  // the link; components not there yet are fine. Below home nothing is
  // refused.
  Status refuseLinks(const std::string& shown) const {
    if (base_ != ".") return OkStatus();
    ZOLVA_ASSIGN_OR_RETURN(std::string folder, rel(shown));
    std::string prefix;
    for (const std::string& part : gotext::Split(folder, "/")) {
      if (part.empty() || part == ".") continue;
      prefix += (prefix.empty() ? "" : "/") + part;
      Result<struct stat> st = dir_.Lstat(prefix);
      if (!st.ok()) return OkStatus();
      if (!S_ISLNK(st->st_mode)) continue;
      Result<std::string> inside = files::ResolveConfined(prefix, files::Confinement::WorkingFolder(), "write");
      if (!inside.ok()) return WrapText(errLinkedFolder(), inside.error().Message());
    }
    return OkStatus();
  }

  bool exists(const std::string& shown) const {
    Result<std::string> r = rel(shown);
    return r.ok() && dir_.Lstat(*r).ok();
  }

  // The entry itself is a real folder (no link).
  bool isFolder(const std::string& shown) const {
    Result<std::string> r = rel(shown);
    if (!r.ok()) return false;
    Result<struct stat> st = dir_.Lstat(*r);
    return st.ok() && S_ISDIR(st->st_mode);
  }

  bool isLink(const std::string& shown) const {
    Result<std::string> r = rel(shown);
    if (!r.ok()) return false;
    Result<struct stat> st = dir_.Lstat(*r);
    return st.ok() && S_ISLNK(st->st_mode);
  }

  // Creates the folder and its parents: new folders 0755 (less the umask),
  // existing ones keep their mode.
  Status mkdirs(const std::string& shown) const {
    ZOLVA_RETURN_IF_ERROR(refuseLinks(shown));
    ZOLVA_ASSIGN_OR_RETURN(std::string r, rel(shown));
    return dir_.MkdirAll(r, 0755);
  }

  Status removeAll(const std::string& shown) const {
    ZOLVA_ASSIGN_OR_RETURN(std::string r, rel(shown));
    return dir_.RemoveAll(r);
  }

  // The folder `shown`, open, reached as every path below the base is.
  Result<files::UniqueFd> openFolder(const std::string& shown) const {
    ZOLVA_ASSIGN_OR_RETURN(std::string r, rel(shown));
    return dir_.OpenDir(r);
  }

 private:
  Below(files::ConfinedDir dir, std::string base) : dir_(std::move(dir)), base_(std::move(base)) {}
  files::ConfinedDir dir_;
  std::string base_;
};

// An installed file is 0755 when its source has an execute bit and 0644
// otherwise, less the umask, as `skills pull` writes them: the scripts a
// skill tells its agent to run stay runnable, and no other bit (writable by
// others, set-id) is carried over.
Status copyFile(files::Tree& source, files::Tree& tree, const std::string& rel) {
  const std::string src = source.PathOf(rel);
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd in, source.OpenRegular(rel));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return errnoError("stat", src);
  const mode_t mode = (st.st_mode & 0111) != 0 ? 0755 : 0644;
  const std::string dst = tree.PathOf(rel);
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd out, tree.Create(rel, O_WRONLY | O_TRUNC | O_NONBLOCK, mode));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("read", src);
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out.get(), buf + off, n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errnoError("write", dst);
      }
      off += w;
    }
  }
  return OkStatus();
}

// Copies every entry below `src` (read under `from`) into `tree`; files
// are 0644, or 0755 where the source is executable. Both trees keep their
// folders open from one file to the next, so a file costs an open or two
// whatever its depth, and the source is read beneath its folder held open:
// a link in it is refused by name (copyFile opens no link), so nothing
// outside it is ever copied in.
Status copyInto(const std::string& src, const files::Confinement& from, files::Tree& tree) {
  ZOLVA_ASSIGN_OR_RETURN(files::Tree source, files::Tree::Open(src, from.NoFinalLink()));
  // Depth first in lexical order: a folder is made before what it holds.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    ZOLVA_ASSIGN_OR_RETURN(std::vector<files::Tree::Entry> entries, source.ReadDir(folder));
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<std::string> folders;
    for (const files::Tree::Entry& e : entries) {
      const std::string rel = folder.empty() ? e.name : folder + "/" + e.name;
      if (!e.folder) {
        ZOLVA_RETURN_IF_ERROR(copyFile(source, tree, rel));
        continue;
      }
      ZOLVA_RETURN_IF_ERROR(tree.MkdirAll(rel));
      folders.push_back(rel);
    }
    pending.insert(pending.end(), folders.rbegin(), folders.rend());
  }
  return OkStatus();
}

// `dst` made anew from what `fill` writes: a folder staged beside it,
// beneath its own folder held open, filled, then put in place by one
// rename (whatever stood there goes, a link itself). Where that folder
// stands, as the kernel names it.
Result<std::string> placeStaged(const Below& below, const std::string& dst, const Fill& fill) {
  const fs::path at(dst);
  const std::string parent = at.parent_path().string();
  ZOLVA_RETURN_IF_ERROR(below.mkdirs(parent));
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd folder, below.openFolder(parent));
  ZOLVA_ASSIGN_OR_RETURN(std::string real, files::FolderPathOf(folder.get()));
  ZOLVA_ASSIGN_OR_RETURN(files::Staging staged, files::Staging::In(std::move(folder), parent, at.filename().string()));
  ZOLVA_RETURN_IF_ERROR(fill(staged.tree()));
  ZOLVA_RETURN_IF_ERROR(staged.Place(true));
  return real;
}

// What copies the folder `src` (read under `from`) into a staged one.
Fill copyOf(std::string src, files::Confinement from) {
  return [src = std::move(src), from = std::move(from)](files::Tree& into) { return copyInto(src, from, into); };
}

Result<std::vector<InstallResult>> symlinkInstall(const Fill& fill, const std::string& name,
                                                  const std::vector<Agent>& agents, Scope scope, bool& placed) {
  ZOLVA_ASSIGN_OR_RETURN(Below below, Below::Of(scope));
  std::string canonical = join(CanonicalDir(scope), name);
  bool existed = existsFollowing(canonical);
  Result<std::string> placedIn = placeStaged(below, canonical, fill);
  if (!placedIn.ok()) return Wrap(placedIn.error(), "writing canonical copy");
  placed = true;
  const fs::path realCanonical = fs::path(*placedIn) / name;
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
    Status made = below.mkdirs(dir);
    if (!made.ok()) return Wrapf(made.error(), "creating agent skills dir {}", dir);
    // From where the link really lies to where the copy really lies, both
    // folders as held open: a followed link on either way (~/.claude ->
    // dotfiles/claude) changes the way between them, and the link is made
    // in the folder measured.
    ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd folder, below.openFolder(dir));
    ZOLVA_ASSIGN_OR_RETURN(std::string linkParent, files::FolderPathOf(folder.get()));
    fs::path target = realCanonical.lexically_relative(linkParent);
    if (target.empty()) return NewError("computing relative symlink target: no relative path");
    ZOLVA_ASSIGN_OR_RETURN(files::ConfinedDir in, files::ConfinedDir::Beneath(folder, dir));
    (void)in.RemoveEntry(name);
    Status linked = in.Symlink(target.string(), name);
    if (!linked.ok()) return Wrap(linked.error(), "creating symlink");
    out.push_back({a.ID, a.Name, link, kModeSymlink, target.string(), existed});
  }
  return out;
}

// The first copy is what `fill` writes; every other is copied from it,
// each staged and filled before it replaces what stood there, so a copy
// that is the first one through a link inside the project still reads a
// whole folder.
Result<std::vector<InstallResult>> copyInstall(const Fill& fill, const std::string& name,
                                               const std::vector<Agent>& agents, Scope scope) {
  ZOLVA_ASSIGN_OR_RETURN(Below below, Below::Of(scope));
  std::vector<std::pair<const Agent*, std::string>> dests;
  bool universalDone = false;
  for (const Agent& a : agents) {
    if (a.Universal) {
      if (universalDone) continue;
      universalDone = true;
    }
    dests.emplace_back(&a, join(a.SkillsDir(scope), name));
  }
  std::vector<InstallResult> out;
  for (size_t i = 0; i < dests.size(); ++i) {
    const auto& [a, dest] = dests[i];
    bool existed = existsFollowing(dest);
    Result<std::string> copied = placeStaged(below, dest, i == 0 ? fill : copyOf(dests[0].second, below.confinement()));
    if (!copied.ok()) return Wrapf(copied.error(), "copying skill to {}", dest);
    out.push_back({a->ID, a->Name, dest, kModeCopy, "", existed});
  }
  return out;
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

namespace {

// Every folder an install may write, checked before anything is written:
// a refused link then leaves no copy behind that the lock does not record.
Status refuseLinksOfInstall(const std::vector<Agent>& agents, Scope scope) {
  ZOLVA_ASSIGN_OR_RETURN(Below below, Below::Of(scope));
  ZOLVA_RETURN_IF_ERROR(below.refuseLinks(CanonicalDir(scope)));
  for (const Agent& a : agents) ZOLVA_RETURN_IF_ERROR(below.refuseLinks(a.SkillsDir(scope)));
  return OkStatus();
}

}  // namespace

Result<Installed> InstallStaged(const Fill& fill, const std::string& name, const std::vector<Agent>& agents,
                                Scope scope, bool copyMode) {
  if (!IsSingleFolderName(name)) return Errorf("invalid skill name {}", name);
  ZOLVA_RETURN_IF_ERROR(refuseLinksOfInstall(agents, scope));
  const Fill* first = &fill;
  Fill fromCanonical;
  if (!copyMode) {
    bool placed = false;
    Result<std::vector<InstallResult>> linked = symlinkInstall(fill, name, agents, scope, placed);
    if (linked.ok()) return Installed{std::move(*linked), false};
    // Copies go where links would and would meet the same link out.
    if (Is(linked.error(), errLinkedFolder()) || files::ErrnoOf(linked.error()) == EXDEV) return linked.error();
    // The canonical folder stays, as a copy would; the copies come from it.
    if (placed) {
      ZOLVA_ASSIGN_OR_RETURN(Below below, Below::Of(scope));
      fromCanonical = copyOf(join(CanonicalDir(scope), name), below.confinement());
      first = &fromCanonical;
    }
  }
  ZOLVA_ASSIGN_OR_RETURN(std::vector<InstallResult> copied, copyInstall(*first, name, agents, scope));
  return Installed{std::move(copied), !copyMode};
}

Result<Installed> Install(const std::string& source, const std::string& name, const std::vector<Agent>& agents,
                          Scope scope, bool copyMode) {
  return InstallStaged(copyOf(source, files::Confinement::UserOwn()), name, agents, scope, copyMode);
}

bool IsInstalled(const std::string& name, const std::vector<Agent>& agents, Scope scope) {
  if (!IsSingleFolderName(name)) return false;
  if (existsFollowing(join(CanonicalDir(scope), name))) return true;
  Result<Below> below = Below::Of(scope);
  if (!below.ok()) return false;
  for (const Agent& a : agents) {
    if (below->exists(join(a.SkillsDir(scope), name))) return true;
  }
  return false;
}

namespace {

// The target written in the link `shown`; none when it cannot be read.
std::optional<std::string> readLinkBelow(const Below& below, const std::string& shown) {
  Result<std::string> rel = below.rel(shown);
  if (!rel.ok()) return std::nullopt;
  fs::path p(*rel);
  Result<files::UniqueFd> dir = below.dir().OpenDir(p.has_parent_path() ? p.parent_path().string() : ".");
  if (!dir.ok()) return std::nullopt;
  char buf[PATH_MAX];
  ssize_t n = ::readlinkat(dir->get(), p.filename().c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<size_t>(n) == sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// Whether a link at `link` holding `target` leads to `folder` or below it,
// compared as the install writes its targets: lexically, from the link's
// own folder.
bool leadsInto(const std::string& link, const std::string& target, const std::string& folder) {
  std::error_code ec;
  fs::path to(target);
  fs::path resolved = to.is_absolute() ? to : fs::absolute(fs::path(link), ec).parent_path() / to;
  fs::path inside = fs::absolute(fs::path(folder), ec);
  if (ec) return false;
  fs::path rel = resolved.lexically_normal().lexically_relative(inside.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// The agents outside `listed` that still use the canonical copy: a link of
// theirs leads into it (one that cannot be read counts, to be safe), or,
// for a universal agent, it is on this machine and reads the folder itself.
std::vector<std::string> sharedCopyUsers(const Below& below, const std::string& name, Scope scope,
                                         const std::set<std::string>& listed, const std::string& canonical) {
  std::set<std::string> present;
  for (const Agent& a : DetectAgents()) present.insert(a.ID);
  std::vector<std::string> users;
  for (const Agent& a : AgentTable()) {
    if (listed.count(a.ID)) continue;
    if (a.Universal) {
      if (present.count(a.ID)) users.push_back(a.Name);
      continue;
    }
    std::string entry = join(a.SkillsDir(scope), name);
    if (!below.isLink(entry)) continue;
    std::optional<std::string> target = readLinkBelow(below, entry);
    if (!target || leadsInto(entry, *target, canonical)) users.push_back(a.Name);
  }
  return users;
}

}  // namespace

Result<Uninstalled> Uninstall(const std::string& name, const std::vector<Agent>& agents, Scope scope) {
  Uninstalled out;
  if (!IsSingleFolderName(name)) return out;
  ZOLVA_ASSIGN_OR_RETURN(Below below, Below::Of(scope));
  std::string canonical = join(CanonicalDir(scope), name);
  std::set<std::string> listed;
  bool usedShared = false;  // a listed agent read the canonical copy
  for (const Agent& a : agents) {
    listed.insert(a.ID);
    if (a.Universal) usedShared = true;
  }
  // Every folder it may remove from passes its confinement first: one
  // linked out of the project is refused before anything is removed.
  for (const Agent& a : agents) {
    if (!a.Universal) ZOLVA_RETURN_IF_ERROR(below.refuseLinks(a.SkillsDir(scope)));
  }
  if (existsFollowing(canonical)) ZOLVA_RETURN_IF_ERROR(below.refuseLinks(CanonicalDir(scope)));
  // The listed agents' own entries. A failed link removal is only left
  // behind; a copy that cannot be removed ends the operation.
  for (const Agent& a : agents) {
    if (a.Universal) continue;
    std::string entry = join(a.SkillsDir(scope), name);
    if (below.isLink(entry)) {
      std::optional<std::string> target = readLinkBelow(below, entry);
      if (target && leadsInto(entry, *target, canonical)) usedShared = true;
      Result<std::string> rel = below.rel(entry);
      if (rel.ok() && below.dir().RemoveEntry(*rel).ok()) out.removed = true;
      continue;
    }
    if (!below.isFolder(entry)) continue;
    Status removed = below.removeAll(entry);
    if (!removed.ok()) return Wrapf(removed.error(), "removing {}", entry);
    out.removed = true;
  }
  if (!usedShared || !existsFollowing(canonical)) return out;
  std::vector<std::string> users = sharedCopyUsers(below, name, scope, listed, canonical);
  if (!users.empty()) {
    out.sharedWith = std::move(users);
    out.canonical = canonical;
    return out;
  }
  // No agent is left to use it, so no link into it is left either.
  Status removed = below.refuseLinks(CanonicalDir(scope));
  if (removed.ok()) removed = below.removeAll(canonical);
  if (!removed.ok()) return Wrapf(removed.error(), "removing {}", canonical);
  out.removed = true;
  return out;
}

}  // namespace zolva::skills
