/*
 * Plans which directory contents go into a session, writes them as a tar, and words the messages
 * about it. PlanWorkspace checks the ref and makes a first listing; Workspace::list fills the
 * file, gitlink and warning lists that Describe, ExposedWarnings and writeGit read. WriteTar
 * refreshes those lists before it writes, so they can differ from what was planned. PlanDelta
 * offers a smaller transfer over a known base commit, or the reason there is none. The remaining
 * functions format sizes, paths and checkout descriptions for display.
 */
#include "develop/workspace/workspace.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/gopath.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "develop/session/phrases.h"
#include "develop/workspace/shareable.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

namespace fs = std::filesystem;

namespace {

// The path with links resolved, or only cleaned when that fails.
std::string resolved(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  return gopath::Clean(p);
}

// The slash matters: a folder named "..x" stays inside and does not count.
bool climbs(const std::string& rel) { return rel == ".." || gotext::HasPrefix(rel, "../"); }

std::string submoduleNote(size_t n) {
  if (n == 0) return "";
  if (n == 1) return "; 1 submodule, sent as an empty directory";
  return fmt::format("; {} submodules, sent as empty directories", n);
}

std::string embeddedNote(size_t n) {
  if (n == 0) return "";
  if (n == 1) return "; 1 embedded repository, sent whole with its git directory";
  return fmt::format("; {} embedded repositories, sent whole with their git directories", n);
}

std::string plainGitlinkNote(size_t n) {
  if (n == 0) return "";
  if (n == 1) return "; 1 gitlink folder without a git directory, sent as plain files";
  return fmt::format("; {} gitlink folders without a git directory, sent as plain files", n);
}

std::vector<std::string> bareNames(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  // Cuts the trailing "/" that marks a whole folder, so each entry must have one and none may be
  // empty.
  for (const std::string& f : folders) out.push_back(f.substr(0, f.size() - 1));
  return out;
}

}  // namespace

// Uses the runner set on git when there is one, and otherwise runs git directly in the directory
// asked for.
localtree::Git rawGit(const develop::Git& git) {
  if (git.Run) return git.Run;
  return [](const Context& ctx, const std::string& dir, const std::vector<std::string>& args) {
    return workspacedelta::gitDir{dir, false}.output(ctx, args);
  };
}

bool sameDir(const std::string& a, const std::string& b) { return resolved(a) == resolved(b); }

// Judges by the last path component alone, never by content, so a folder named ".env" does not
// mark the files in it.
bool looksSecret(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  static constexpr std::string_view kNames[] = {".env", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", ".netrc",
                                                ".pgpass"};
  static constexpr std::string_view kSuffixes[] = {".pem", ".key", ".p12", ".pfx"};
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  if (gotext::HasPrefix(name, ".env.")) return true;
  for (std::string_view s : kSuffixes) {
    // The name must be longer than the suffix: "server.pem" matches, a file called just ".pem"
    // does not.
    if (name.size() > s.size() && gotext::HasSuffix(name, s)) return true;
  }
  return false;
}

// Refuses the home folder and each folder above it, comparing resolved paths so a link to the home
// is caught too. Without HOME set there is nothing to compare and the directory passes.
Status refuseHome(const std::string& dir) {
  const char* home = ::getenv("HOME");
  if (!home || !*home) return OkStatus();
  if (within(resolved(dir), resolved(home))) {
    return Errorf("{} is your home folder (or holds it); sync a project folder", dir);
  }
  return OkStatus();
}

std::vector<std::string> ExposedWarnings(const Workspace& ws) {
  std::vector<std::string> out;
  for (const std::string& p : ws.exposed) out.push_back(fmt::format("uploading {}, which git does not ignore", p));
  return out;
}

Result<Workspace> PlanWorkspace(const Context& ctx, const develop::Git& git, const Ref& ref) {
  if (ref.Kind != Kind::Directory || ref.Label.empty()) {
    return Errorf("ref {} is not a directory read with Git.Local", gotext::Quote(ref.Handle + ref.Repository + ref.Dir));
  }
  Workspace ws;
  ws.Dir = ref.Dir;
  if (ref.Toplevel.empty()) {
    // A plain folder goes whole: never the home folder with every login.
    ZOLVA_RETURN_IF_ERROR(refuseHome(ref.Label));
    return ws;
  }
  ws.Git = true;
  ws.git = git;
  ZOLVA_RETURN_IF_ERROR(ws.list(ctx));
  // gitDir is set only when the directory is the top of its checkout; in a subdirectory it stays
  // empty.
  if (sameDir(ref.Toplevel, ref.Label)) {
    std::string dotGit = ref.Label + "/.git";
    struct stat st {};
    // Does not follow links, so a .git that is a file or a link is turned down below like any
    // other pointer. Its target would lie outside the tree being sent.
    if (::lstat(dotGit.c_str(), &st) != 0) {
      return Errorf("checkout at {}: lstat {}: {}", ws.Dir, dotGit, std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
      return NewError(
          "the checkout's .git is a pointer to a git directory elsewhere (a linked worktree or submodule); sync from "
          "the main checkout, or pass a repository URL");
    }
    ws.gitDir = dotGit;
  }
  return ws;
}

// Replaces the lists of an earlier call, so it can run again on the same workspace. On an error
// return the lists may be old, or partly so, and should not be used.
Status Workspace::list(const Context& ctx) {
  localtree::Git run = rawGit(git);
  ZOLVA_ASSIGN_OR_RETURN(localtree::Listing l, localtree::List(ctx, run, Dir));
  // Gitlinks travel as the delta sends them: an embedded repository whole,
  // a folder of plain files as its files, the rest as bare entries.
  auto links = workspacedelta::ClassifyGitlinks(Dir, l.Submodules);
  if (!links) return Wrap(links.error(), "reading the checkout's gitlinks");
  // Embedded repositories are marked before the nested expansion and plain folders only after it,
  // on the expanded list. Both marks are a trailing "/", which writeGit reads as an order to walk
  // the folder.
  workspacedelta::AsWholeFolders(l.Files, links->embedded);
  auto expanded = workspacedelta::ExpandNested(ctx, Dir, l.Files);
  if (!expanded) return Wrap(expanded.error(), "listing the checkout's nested repositories");
  files = std::move(expanded->paths);
  workspacedelta::AsWholeFolders(files, links->plain);
  submodules = std::move(links->bare);
  unlisted = std::move(expanded->unlisted);
  // An embedded repository git could not list goes as an empty directory.
  embedded.clear();
  for (const std::string& e : bareNames(links->embedded)) {
    // The search relies on unlisted being sorted. A repository in both lists is counted only as
    // unlisted, so Describe does not also claim it was sent whole.
    if (!std::binary_search(unlisted.begin(), unlisted.end(), e)) embedded.push_back(e);
  }
  plainGitlinks = bareNames(links->plain);
  exposed.clear();
  // Only untracked files are looked at; a tracked file with such a name gives no warning.
  for (const std::string& p : l.Untracked) {
    if (looksSecret(p)) exposed.push_back(p);
  }
  return OkStatus();
}

std::string unlistedNote(const std::vector<std::string>& unlisted) {
  if (unlisted.empty()) return "";
  if (unlisted.size() == 1) {
    return "; git could not list nested repository " + unlisted[0] + ", sent as an empty directory";
  }
  return fmt::format("; git could not list {} nested repositories ({}), sent as empty directories", unlisted.size(),
                     gotext::Join(unlisted, ", "));
}

std::string Workspace::Describe() const {
  if (!Git) return fmt::format("Syncing {} into the session (not a git checkout: sending everything) \u2026", Dir);
  return fmt::format("Syncing {} into the session (git: {} tracked and untracked files; {}{}{}{}{}) \u2026", Dir,
                     files.size(), HasHistory() ? "with history" : "a subdirectory, so no history",
                     embeddedNote(embedded.size()), plainGitlinkNote(plainGitlinks.size()),
                     submoduleNote(submodules.size()), unlistedNote(unlisted));
}

Status Workspace::writeGit(tree::TarWriter& w, const tree::Root& root, const Context& ctx,
                           localtree::Stats& stats) const {
  auto write = [&](const std::string& rel, const struct stat& info) -> Status {
    // Checked before each entry, so cancelling stops a large tree between two files rather than at
    // its end.
    if (ctx.Done()) return ctx.Err();
    return localtree::WriteEntry(w, root, rel, info, stats);
  };
  for (const std::string& entry : files) {
    bool whole = !entry.empty() && entry.back() == '/';
    std::string rel = whole ? entry.substr(0, entry.size() - 1) : entry;
    auto info = root.Lstat(rel);
    // A file deleted since the listing is skipped instead of failing the whole sync. ENOTDIR is
    // the same case with a parent folder replaced by a file.
    if (!info && (tree::IsNotExist(info.error()) || tree::ErrnoOf(info.error()) == ENOTDIR)) continue;
    if (!info) return Wrapf(info.error(), "reading {}", rel);
    // A folder that has since become a file or link is written as that single entry, as there is
    // nothing to walk.
    if (whole && S_ISDIR(info->st_mode)) ZOLVA_RETURN_IF_ERROR(localtree::Walk(root, rel, write));
    else ZOLVA_RETURN_IF_ERROR(write(rel, *info));
  }
  if (HasHistory()) ZOLVA_RETURN_IF_ERROR(localtree::Walk(root, ".git", write));
  return OkStatus();
}

Status Workspace::WriteTar(const Context& ctx, const tree::Sink& out, localtree::Stats& stats) {
  stats = {};
  // Lists again because files may have come or gone between the plan and the upload.
  if (Git) ZOLVA_RETURN_IF_ERROR(list(ctx));
  auto root = tree::Root::Open(Dir);
  if (!root) return Wrapf(root.error(), "opening {}", Dir);
  tree::TarWriter w(out);
  if (Git) {
    ZOLVA_RETURN_IF_ERROR(writeGit(w, *root, ctx, stats));
  } else {
    // A plain folder has no listing, so the warnings are gathered during the walk and are complete
    // only once it ends. ExposedWarnings called earlier has nothing to report for it.
    exposed.clear();
    ZOLVA_RETURN_IF_ERROR(localtree::Walk(*root, "", [&](const std::string& rel, const struct stat& info) -> Status {
      if (ctx.Done()) return ctx.Err();
      if (S_ISREG(info.st_mode) && looksSecret(rel)) exposed.push_back(rel);
      return localtree::WriteEntry(w, *root, rel, info, stats);
    }));
  }
  if (Status st = w.Close(); !st.ok()) return Wrap(st.error(), "finishing the workspace tar");
  return OkStatus();
}

// Returns the first remote, in git's order, whose URL normalizes to the repository. A failing git
// and no match both give an empty name, so the caller cannot tell them apart.
std::string Workspace::remoteFor(const Context& ctx, const std::string& repository) const {
  auto names = git.Output(ctx, Dir, {"remote"});
  if (!names) return "";
  for (const std::string& name : gotext::Split(*names, "\n")) {
    std::string n = gotext::TrimSpace(name);
    if (n.empty()) continue;
    auto url = git.Output(ctx, Dir, {"config", "--get", "remote." + n + ".url"});
    if (!url) continue;
    auto normalized = NormalizeRepo(*url);
    if (normalized && *normalized == repository) return n;
  }
  return "";
}

Workspace::PlannedDelta Workspace::PlanDelta(const Context& ctx, const sv1::WorkspaceBase* base) const {
  // No base means no delta was expected, so the reason is empty as well. The later returns without
  // a delta do carry a reason.
  if (!base) return {};
  if (!Git || !HasHistory()) return {std::nullopt, "the directory carries no history"};
  if (!deltaFailed.empty()) return {std::nullopt, "the session could not apply the last delta (" + deltaFailed + ")"};
  std::string remote = remoteFor(ctx, base->repository());
  auto d = workspacedelta::Plan(ctx, Dir, base->commit(), remote, {});
  if (d) return {std::move(*d), ""};
  // A fallback brings its own wording and is passed on as it stands; other errors besides a
  // missing base commit are wrapped as a failed computation.
  if (auto* fb = d.error().As<workspacedelta::FallbackError>()) return {std::nullopt, fb->Reason};
  if (Is(d.error(), workspacedelta::ErrBaseMissing())) {
    return {std::nullopt, "the checkout does not have " + Short(base->commit())};
  }
  return {std::nullopt, "computing the delta: " + d.error().Message()};
}

// The base may be null; the repository is then left empty and the commit shown as "-".
std::string deltaSynced(const sv1::WorkspaceBase* base, const workspacedelta::Stats& stats) {
  std::string repo = base ? base->repository() : "";
  std::string commit = base ? Short(base->commit()) : "-";
  return fmt::format("Synced delta over {}@{}: {} commits, {} files ({}){}", repo, commit, stats.Commits, stats.Files,
                     HumanBytes(stats.Bytes), unlistedNote(stats.Unlisted));
}

// Uses steps of 1000, not 1024, with one decimal: 2500000 gives q 2500, then 2 with div 1000000,
// and prints "2.5 MB". The largest int64_t stops at "E", so the index stays inside the unit
// string.
std::string HumanBytes(int64_t n) {
  if (n < 1000) return fmt::format("{} B", n);
  int64_t q = n / 1000, div = 1000;
  int step = 0;
  while (q > 999) {
    q /= 1000;
    div *= 1000;
    ++step;
  }
  return fmt::format("{:.1f} {}B", static_cast<double>(n) / static_cast<double>(div), "kMGTPE"[step]);
}

std::string Subdir(const Ref& ref) {
  if (ref.Toplevel.empty()) return "";
  std::string rel = fs::path(resolved(ref.Label)).lexically_relative(resolved(ref.Toplevel)).string();
  // Empty stands for no checkout, the top itself and a label outside the top alike.
  if (rel.empty() || rel == "." || climbs(rel)) return "";
  return rel;
}

bool OwnGitDir(const std::string& dir) {
  struct stat st {};
  // Looks at the entry itself, so a .git file, as in a linked worktree, or a link gives false.
  return ::lstat((fs::path(dir) / ".git").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The canonical path, else the path lexically normal.
std::string canonicalOrNormal(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? fs::path(path).lexically_normal().string() : p.string();
}

}  // namespace

// Prefers the top as the label spells it. With label "/link/r/a/b" and sub "a/b" the candidate is
// "/link/r", returned if it resolves to the same folder as Toplevel; otherwise Toplevel is used.
std::string CheckoutTop(const std::string& sub, const Ref& ref) {
  std::string suffix = "/" + sub;
  if (gotext::HasSuffix(ref.Label, suffix) && ref.Label.size() > suffix.size()) {
    std::string candidate = ref.Label.substr(0, ref.Label.size() - suffix.size());
    if (canonicalOrNormal(candidate) == canonicalOrNormal(ref.Toplevel)) return candidate;
  }
  return ref.Toplevel;
}

std::string ShownDir(const Workspace& plan) { return fs::path(plan.Dir).lexically_normal().string(); }

// Returns the path unchanged, or empty if it holds a backslash, invalid UTF-8 or a control
// character. Decoding by rune is needed because 0x80 to 0x9f take two bytes in UTF-8, and those
// byte values also occur inside ordinary letters.
std::string ShellSubdir(const std::string& path) {
  if (path.find('\\') != std::string::npos || !gorune::ValidString(path)) return "";
  std::string_view s = path;
  while (!s.empty()) {
    gorune::Decoded d = gorune::DecodeRune(s);
    if (d.rune < 0x20 || (d.rune >= 0x7f && d.rune <= 0x9f)) return "";
    s.remove_prefix(d.width);
  }
  return path;
}

// The order decides: NoRepository wins even when a repository is known, and the remote's name is
// shown only if it is not "origin". The origin is mentioned only when no repository was found.
std::string CheckoutNote(const Ref& ref) {
  if (ref.Toplevel.empty()) return "not a git checkout";
  if (ref.NoRepository) return "checkout uploaded on no repository: no github endpoint";
  if (!ref.Repository.empty() && !ref.Remote.empty() && ref.Remote != "origin") {
    return "checkout of " + ref.Repository + " (remote " + ref.Remote + ") at " + Short(ref.Revision);
  }
  if (!ref.Repository.empty()) return "checkout of " + ref.Repository + " at " + Short(ref.Revision);
  if (!ref.Origin.empty()) {
    return "checkout with origin " + ref.Origin + ", not " + std::string(kGitHubWebHost) + ": no github endpoint";
  }
  return "checkout with no origin remote";
}

}  // namespace zolva::develop
