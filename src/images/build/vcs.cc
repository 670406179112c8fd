/*
 * Turns a path into a "URL@commit" text with libgit2. ProbeDirFromPath settles the start folder
 * and takes the working directory as the upper bound. ProbeDirForVCSUrl then opens the repository,
 * which also starts libgit2, reads origin's URL and resolves HEAD, and joins the two only when
 * both succeed. Failures travel back as error values that name the step they came from.
 */
#include "images/build/vcs.h"

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "base/gopath.h"
#include "base/url.h"
#include "images/build/paths.h"

namespace zolva::build {

namespace {

// Shut down at exit, which frees libgit2's caches (the leak checker counts them).
struct GitLibrary {
  GitLibrary() { git_libgit2_init(); }
  ~GitLibrary() { git_libgit2_shutdown(); }
};

// The function-local static runs the constructor once, even when several threads arrive together,
// so libgit2 is ready before the first repository is opened.
void ensureGit() { static GitLibrary once; }

struct RepoDeleter {
  void operator()(git_repository* r) const { git_repository_free(r); }
};
struct RemoteDeleter {
  void operator()(git_remote* r) const { git_remote_free(r); }
};
using Repository = std::unique_ptr<git_repository, RepoDeleter>;
using Remote = std::unique_ptr<git_remote, RemoteDeleter>;

// libgit2 keeps one last error per thread, so call this before another libgit2 failure replaces
// the message.
Error gitError() {
  const git_error* e = git_error_last();
  return NewError(e && e->message ? e->message : "unknown git error");
}

Result<std::string> workingDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return NewError(std::strerror(errno));
  return std::string(buf);
}

// Works on the text alone and follows no symbolic links: "a/../b" under /w gives /w/b. An empty
// path gives the working directory itself.
Result<std::string> absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return gopath::Clean(path);
  ZOLVA_ASSIGN_OR_RETURN(std::string cwd, workingDirectory());
  return gopath::Clean(cwd + "/" + path);
}

// stat follows symbolic links, so a link to a folder passes as a folder.
Result<struct stat> statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Errorf("stat {}: {}", path, std::strerror(errno));
  return st;
}

Result<std::string> checkedDirectory(const std::string& path, std::string_view name) {
  auto abs = absolute(path);
  if (!abs.ok()) return Wrapf(abs.error(), "resolving {} directory", name);
  auto st = statPath(*abs);
  if (!st.ok()) return Wrapf(st.error(), "cannot check {} directory", name);
  if (!S_ISDIR(st->st_mode)) return Errorf("{} path {} is not a directory", name, *abs);
  return *abs;
}

Result<Repository> openRepository(const std::string& startDir, std::string topLevelDir) {
  ensureGit();
  if (topLevelDir.empty()) topLevelDir = "/";
  ZOLVA_ASSIGN_OR_RETURN(std::string start, checkedDirectory(startDir, "start"));
  ZOLVA_ASSIGN_OR_RETURN(std::string top, checkedDirectory(topLevelDir, "top-level"));
  std::string current = start;
  // Both paths are absolute and cleaned here. With top /w and start /w/a/b the walk tries /w/a/b,
  // /w/a and /w; a start outside top skips the loop and gets the last error.
  while (PathContains(top, current)) {
    git_repository* repo = nullptr;
    // NO_SEARCH stops libgit2 from climbing by itself, which could pass the top folder.
    if (git_repository_open_ext(&repo, current.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0)
      return Repository(repo);
    // Tested after the open, so the top folder itself is tried too. Dir("/") is "/" again, so the
    // walk must stop there or it would not end.
    if (current == "/" || current == top) return Errorf("directory {} is not in a git repository", start);
    current = gopath::Dir(current);
  }
  return Errorf("path {} is not contained by {}", current, top);
}

Result<std::string> remoteURL(git_repository* repo, std::string name) {
  if (name.empty()) name = "origin";
  git_remote* raw = nullptr;
  if (git_remote_lookup(&raw, repo, name.c_str()) != 0)
    return Wrap(gitError(), "unable to determine upstream git vcs url");
  Remote remote(raw);
  // The pointer belongs to the remote, which therefore has to outlive its use.
  const char* configured = git_remote_url(remote.get());
  if (configured == nullptr || *configured == '\0') return Errorf("remote {} has no URL", name);
  auto parsed = ParseURL(configured);
  if (!parsed.ok()) {
    // The short form user@host:path is no URL; read it as ssh.
    std::string text = configured;
    if (size_t colon = text.find(':'); colon != std::string::npos) text[colon] = '/';
    text = "git+ssh://" + text;
    parsed = ParseURL(text);
    if (!parsed.ok()) return Wrapf(parsed.error(), "unable to parse {} as a git vcs url", text);
  }
  // User information may hold credentials, so it is dropped before the URL is returned.
  parsed->has_user = false;
  parsed->username.clear();
  parsed->has_password = false;
  parsed->password.clear();
  return parsed->String();
}

Result<std::string> resolveGitRevision(git_repository* repo, const std::string& revision) {
  git_object* object = nullptr;
  if (git_revparse_single(&object, repo, revision.c_str()) != 0) return Wrap(gitError(), "resolving revision");
  git_object* commit = nullptr;
  // Peeling follows an annotated tag to its commit; an object that leads to no commit is an error.
  int rc = git_object_peel(&commit, object, GIT_OBJECT_COMMIT);
  git_object_free(object);
  if (rc != 0) return Wrap(gitError(), "resolving revision");
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, git_object_id(commit));
  git_object_free(commit);
  return std::string(hex);
}

}  // namespace

Result<std::string> ProbeDirForVCSUrl(const std::string& startDir, const std::string& topLevelDir) {
  auto repo = openRepository(startDir, topLevelDir);
  if (!repo.ok()) return Wrap(repo.error(), "opening git repository");
  auto url = remoteURL(repo->get(), "origin");
  if (!url.ok()) return Wrap(url.error(), "fetching remote URL");
  auto head = resolveGitRevision(repo->get(), "HEAD");
  if (!head.ok()) return Wrap(head.error(), "resolving repo HEAD");
  return *url + "@" + *head;
}

Result<std::string> ProbeDirFromPath(const std::string& path) {
  auto top = workingDirectory();
  if (!top.ok()) return Wrap(top.error(), "cannot find working directory");
  auto abs = absolute(path);
  if (!abs.ok()) return Wrapf(abs.error(), "cannot dereference relative path {}", path);
  // The path must exist, since its kind decides the start: a file conf/a.yaml under /w starts the
  // walk at /w/conf.
  auto st = statPath(*abs);
  if (!st.ok()) return Wrap(st.error(), "cannot check start directory");
  std::string start = S_ISDIR(st->st_mode) ? *abs : gopath::Dir(*abs);
  return ProbeDirForVCSUrl(start, *top);
}

}  // namespace zolva::build
