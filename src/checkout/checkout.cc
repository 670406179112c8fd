/*
 * Sorts a command-line argument into a handle, a repository or a directory, and answers questions
 * about a checkout by running git and reading its text. ParseRef makes the Ref, Git::Local
 * completes a directory one, and UseRemote builds on the Toplevel that Local sets, so it must run
 * after it. Git's questions go through Output, apart from the index listings, which keep their
 * NUL-separated records whole. Nothing is cached: asking twice runs git twice. Repositories are
 * compared as plain strings, which works because NormalizeRepo gives the different spellings of a
 * URL one form.
 */
#include "checkout/checkout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include <fmt/format.h>

#include "base/error.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "base/idle_deadline.h"
#include "base/subprocess.h"
#include "base/trust_roots.h"
#include "checkout/git_read.h"

namespace zolva::checkout {
namespace {

namespace fs = std::filesystem;

// ReadRecords, its answer trimmed.
zolva::Result<std::string> runGitProgram(const Context& ctx, const std::string& dir,
                                         const std::vector<std::string>& args) {
  ZOLVA_ASSIGN_OR_RETURN(std::string out, ReadRecords(ctx, dir, args));
  // git ends an answer with a newline, which would spoil comparisons and the arguments built from
  // it. Listings of file names do not come this way, as a name may itself begin or end with a
  // space.
  return gotext::TrimSpace(out);
}

// The nearest folder from `dir` up to the file-system root that holds a
// ".git" entry (a file or a folder; a link is not followed), where git
// finds the repository; empty when none does.
std::string repositoryHolder(const fs::path& dir) {
  for (fs::path p = dir;; p = p.parent_path()) {
    struct stat st;
    if (::lstat((p / ".git").c_str(), &st) == 0) return p.string();
    // The root is its own parent, so this test comes after the lookup and "/.git" is looked at
    // too. A relative path would run out before reaching the folders above the current one, so
    // callers pass an absolute path.
    if (p == p.parent_path()) return "";
  }
}

bool notACheckout(const fs::path& dir) { return repositoryHolder(dir).empty(); }

// The path with its links resolved, or only cleaned when that fails.
std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? gopath::Clean(path) : p.string();
}

// git's working tree is the folder that holds the repository git found for
// the folder asked for, and holds that folder. A repository's
// core.worktree, GIT_WORK_TREE or a .git file can set the working tree
// elsewhere (a folder above included), and the other folder's files would
// then be read as the project's: refused by name. Only the user's own
// GIT_DIR or GIT_WORK_TREE places a working tree apart from its repository.
Status holdsTheFolder(const Ref& ref) {
  // Label keeps symbolic links as the user wrote them, so both sides are resolved before they are
  // compared as text.
  const std::string top = resolvedPath(ref.Toplevel), here = resolvedPath(ref.Label);
  // The added "/" keeps /work/app from counting as the holder of /work/app2. The root already ends
  // in one, and "//" would match nothing.
  if (here != top && !gotext::HasPrefix(here, top == "/" ? top : top + "/")) {
    return Errorf("reading the checkout at {}: git's working tree for it is {}, which does not hold it (set by "
                  "core.worktree, GIT_WORK_TREE or a .git file)",
                  style::SanitizeStripNewlines(ref.Dir), style::SanitizeStripNewlines(ref.Toplevel));
  }
  // A variable that is set but empty counts as set here.
  if (std::getenv("GIT_DIR") != nullptr || std::getenv("GIT_WORK_TREE") != nullptr) return OkStatus();
  // The search starts from the resolved folder, so the holder it finds can be compared with the
  // resolved top. A folder reached through a link is judged by where it really lies.
  const std::string holder = repositoryHolder(here);
  if (holder.empty() || holder == top) return OkStatus();
  return Errorf("reading the checkout at {}: git's working tree for it is {}, not {}, which holds its repository "
                "(set by core.worktree or a .git file)",
                style::SanitizeStripNewlines(ref.Dir), style::SanitizeStripNewlines(ref.Toplevel),
                style::SanitizeStripNewlines(holder));
}

bool isDirectory(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder; a path that cannot be read
  // counts as none.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whitespace-separated words of git's answer.
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  // The casts keep bytes above 0x7f within the range isspace accepts.
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) i++;
    // Trailing whitespace ends the scan with start at the end of the text, which must not add an
    // empty word.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The normalised GitHub repository of a remote URL, or empty.
std::string githubRepository(const std::string& url) {
  // A URL that cannot be normalised gives the same empty answer as one on another host, so callers
  // have one case to skip.
  auto repo = NormalizeRepo(url);
  return repo && IsGitHubRepository(*repo) ? *repo : "";
}


// Only the GitHub host is known without a scheme: "github.com/owner/repo" is a repository, while
// "example.org/owner/repo" goes on to be tried as a folder and then taken as a handle.
bool looksLikeRepo(const std::string& s) {
  return s.find("://") != std::string::npos || gotext::HasPrefix(s, "git@") ||
         gotext::HasPrefix(s, std::string(kGitHubWebHost) + "/");
}

}  // namespace

std::string String(Kind kind) {
  switch (kind) {
    case Kind::Handle: return "handle";
    case Kind::Repository: return "repository";
    case Kind::Directory: return "directory";
  }
  return fmt::format("Kind({})", static_cast<int>(kind));
}

bool IsGitHubRepository(const std::string& normalized) {
  // The text must come from NormalizeRepo, since the scheme and the host's case are matched
  // exactly. The closing "/" keeps out a longer host such as "github.com.example".
  return gotext::HasPrefix(normalized, std::string("https://") + kGitHubWebHost + "/");
}

zolva::Result<Ref> ParseRef(const std::string& arg) {
  std::string s = gotext::TrimSpace(arg);
  Ref ref;
  if (s.empty() || s == ".") {
    ref.Kind = Kind::Directory;
    ref.Dir = ".";
    return ref;
  }
  // Tested before the disk is looked at, so a local folder named github.com/owner/repo is still
  // read as the repository; written as "./github.com/owner/repo" it is read as the folder.
  if (looksLikeRepo(s)) {
    ZOLVA_ASSIGN_OR_RETURN(std::string repo, NormalizeRepo(s));
    ref.Kind = Kind::Repository;
    ref.Repository = repo;
    return ref;
  }
  if (isDirectory(s)) {
    ref.Kind = Kind::Directory;
    ref.Dir = s;
    return ref;
  }
  // Nothing checks that the session exists, so a mistyped folder name ends up here as a handle.
  ref.Kind = Kind::Handle;
  ref.Handle = s;
  return ref;
}

zolva::Result<std::string> NormalizeRepo(const std::string& repo) {
  std::string s = gotext::TrimSpace(repo);
  if (s.empty()) return NewError("repository is empty");
  if (gotext::HasPrefix(s, "git@")) {
    std::string rest = s.substr(4);
    size_t colon = rest.find(':');
    if (colon != std::string::npos && rest.substr(0, colon).find('/') == std::string::npos)
      s = "https://" + rest.substr(0, colon) + "/" + rest.substr(colon + 1);
  }
  if (s.find("://") == std::string::npos) s = "https://" + s;
  auto u = ParseURL(s);
  if (!u) return Wrapf(u.error(), "repository {}", gotext::Quote(repo));
  std::string host = HostNameKey(u->Hostname());
  if (host.empty()) return Errorf("repository {}: missing host", gotext::Quote(repo));
  std::string path = u->path;
  size_t begin = path.find_first_not_of('/');
  // Both ends are inclusive, hence the + 1: in "/owner/repo/" begin is 1 and the last kept index
  // is 10, which gives the 10 characters of "owner/repo". A path of slashes alone becomes empty
  // and is refused below.
  path = begin == std::string::npos ? "" : path.substr(begin, path.find_last_not_of('/') - begin + 1);
  // The suffix goes after the slashes, so "owner/repo.git/" loses it as well.
  if (gotext::HasSuffix(path, ".git")) path.resize(path.size() - 4);
  if (path.find('/') == std::string::npos)
    return Errorf("repository {}: expected owner/repo path", gotext::Quote(repo));
  return "https://" + host + "/" + path;
}

zolva::Result<std::string> Git::Output(const Context& ctx, const std::string& dir,
                                       const std::vector<std::string>& args) const {
  // An injected runner's answer is passed on as it came. It should be trimmed already, since
  // callers compare it whole, as BaseRemote does with "base".
  if (Run) return Run(ctx, dir, args);
  return runGitProgram(ctx, dir, args);
}

zolva::Result<Ref> Git::Local(const Context& ctx, Ref ref) const {
  if (ref.Kind != Kind::Directory)
    return Errorf("ref {} is a {}, not a directory", gotext::Quote(ref.Handle + ref.Repository), String(ref.Kind));
  std::error_code ec;
  fs::path abs = fs::absolute(ref.Dir, ec);
  if (ec) return Errorf("resolving {}: {}", ref.Dir, ec.message());
  struct stat st;
  // Checked before git runs, so that a missing folder is reported as such and not as a failure of
  // git.
  if (::stat(abs.c_str(), &st) != 0)
    return Errorf("directory {}: stat {}: {}", ref.Dir, abs.string(), std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Errorf("{} is not a directory", ref.Dir);
  ref.Label = gopath::Clean(abs.string());
  // The three reads are independent; against the real git they run side by
  // side, as each costs a process start. An injected runner sees them in order.
  std::future<zolva::Result<std::string>> urlLater, headLater;
  // ctx goes to the threads by reference and ref.Dir as a copy. A future from std::async waits for
  // its thread when destroyed, so the early returns below leave no read running with a dead
  // context; they do wait for both reads to end.
  if (!Run) {
    urlLater = std::async(std::launch::async, runGitProgram, std::cref(ctx), ref.Dir,
                          std::vector<std::string>{"config", "--get", "remote.origin.url"});
    headLater = std::async(std::launch::async, runGitProgram, std::cref(ctx), ref.Dir,
                           std::vector<std::string>{"rev-parse", "HEAD"});
  }
  auto later = [&](std::future<zolva::Result<std::string>>& f, std::vector<std::string> args) {
    // get() empties the future, so each one serves a single call; a further call would run git
    // again. With an injected runner the futures were never filled, and the read happens here.
    return f.valid() ? f.get() : Output(ctx, ref.Dir, args);
  };
  auto top = Output(ctx, ref.Dir, {"rev-parse", "--show-toplevel"});
  if (!top) {
    // git fails the same way in a plain folder and in a checkout it cannot read. With no .git
    // entry above, the folder is a plain one and the ref goes back with only its label added;
    // otherwise git's error is reported.
    if (notACheckout(ref.Label)) return ref;
    return Wrapf(top.error(), "reading the checkout at {}", ref.Dir);
  }
  if (top->empty()) return ref;
  ref.Toplevel = gopath::Clean(*top);
  // Needs both Label and Toplevel, so it can only run once the two are set.
  ZOLVA_RETURN_IF_ERROR(holdsTheFolder(ref));
  // A checkout without an origin, or with one that cannot be normalised, is no error: the fields
  // stay empty. An origin on another host fills Origin alone.
  if (auto url = later(urlLater, {"config", "--get", "remote.origin.url"}); url && !url->empty()) {
    if (auto origin = NormalizeRepo(*url)) {
      ref.Origin = *origin;
      if (IsGitHubRepository(*origin)) {
        ref.Repository = *origin;
        ref.Remote = "origin";
      }
    }
  }
  // HEAD names no commit in a new repository; Revision then stays empty and the ref is still good.
  if (auto head = later(headLater, {"rev-parse", "HEAD"})) ref.Revision = *head;
  return ref;
}

zolva::Result<bool> Git::TracksAny(const Context& ctx, const std::string& dir) const {
  const std::vector<std::string> args = {"ls-files", "-z", "--cached", "--", "."};
  if (Run) {
    ZOLVA_ASSIGN_OR_RETURN(std::string listed, Run(ctx, dir, args));
    return !listed.empty();
  }
  // The first record answers: git is stopped at its second byte.
  auto listed = ReadRecords(ctx, dir, args, {.maxOut = 1, .within = kAnswerLimit});
  // Here the error is the answer yes. A record is a name of at least one byte and its NUL, so any
  // tracked file passes the limit of one byte, while an empty index listing stays within it.
  if (!listed.ok() && listed.error().As<subprocess::OutputTooLarge>() != nullptr) return true;
  if (!listed.ok()) return listed.error();
  return !listed->empty();
}

zolva::Result<std::vector<std::string>> Git::TrackedIn(const Context& ctx, const std::string& dir,
                                                       const std::vector<std::string>& folders) const {
  // At most 128 KiB of folders a read, far within what the kernel takes
  // of a command line.
  constexpr size_t kArgumentBytes = size_t{128} << 10;
  std::vector<std::string> tracked;
  // With no folders the loop runs no git at all, which matters because ls-files without a pathspec
  // would list the whole folder. Results of separate reads are joined as they are, so overlapping
  // folders that fall into different reads can list a file twice.
  for (size_t next = 0; next < folders.size();) {
    std::vector<std::string> args = {"ls-files", "-z", "--cached", "--"};
    size_t bytes = 0;
    // The body runs before the size is tested, so each read takes at least one folder and the loop
    // moves on even when a single path is longer than the limit.
    do {
      // The magic word makes git take "*" or a leading ":" in a folder's name as plain characters.
      args.push_back(":(literal)" + folders[next]);
      // The + 1 is the NUL that ends an argument: "src" becomes ":(literal)src", 13 bytes, and
      // counts as 14.
      bytes += args.back().size() + 1;
    } while (++next < folders.size() && bytes + folders[next].size() < kArgumentBytes);
    std::string listed;
    if (Run) {
      ZOLVA_ASSIGN_OR_RETURN(listed, Run(ctx, dir, args));
    } else {
      ZOLVA_ASSIGN_OR_RETURN(listed, ReadRecords(ctx, dir, args, {.within = kAnswerLimit}));
    }
    for (std::string& path : SplitNul(listed)) tracked.push_back(std::move(path));
  }
  return tracked;
}

std::vector<Remote> Git::GitHubRemotes(const Context& ctx, const std::string& dir) const {
  auto names = Output(ctx, dir, {"remote"});
  // A failure looks the same as a checkout without GitHub remotes, and BaseRemote then finds no
  // base.
  if (!names) return {};
  std::vector<Remote> out;
  for (const std::string& name : fields(*names)) {
    auto url = Output(ctx, dir, {"config", "--get", "remote." + name + ".url"});
    if (!url) continue;
    std::string repo = githubRepository(*url);
    if (repo.empty()) continue;
    Remote r{name, repo};
    if (name == "origin") out.insert(out.begin(), r);
    else out.push_back(r);
  }
  return out;
}

std::optional<Remote> Git::BaseRemote(const Context& ctx, const std::string& dir) const {
  std::vector<Remote> remotes = GitHubRemotes(ctx, dir);
  bool hasUpstream = std::any_of(remotes.begin(), remotes.end(), [](const Remote& r) { return r.Name == "upstream"; });
  // A remote named upstream outranks a marked one, so the marks are not even read when it exists.
  if (!hasUpstream) {
    for (const Remote& r : remotes) {
      auto mark = Output(ctx, dir, {"config", "--get", "remote." + r.Name + ".gh-resolved"});
      if (mark && *mark == "base") return r;
    }
  }
  // Rank 1 is left out because a marked remote, which would stand there, has already been
  // returned. Rank 4 is for names that are no base by themselves: origin, fork and github rank 3,
  // 4 and 2, so github wins, while a lone fork gives no answer.
  auto rank = [](const Remote& r) {
    if (r.Name == "upstream") return 0;
    if (r.Name == "github") return 2;
    if (r.Name == "origin") return 3;
    return 4;
  };
  std::stable_sort(remotes.begin(), remotes.end(), [&](const Remote& a, const Remote& b) { return rank(a) < rank(b); });
  if (remotes.empty() || rank(remotes.front()) >= 4) return std::nullopt;
  return remotes.front();
}

std::optional<Remote> Git::PushRemote(const Context& ctx, const std::string& dir) const {
  std::vector<std::string> keys;
  // A detached HEAD has no branch, so only the setting that belongs to no branch can be asked. The
  // keys are in git's own order of precedence, and the first with a value wins.
  if (auto branch = Output(ctx, dir, {"symbolic-ref", "--quiet", "--short", "HEAD"}); branch && !branch->empty())
    keys = {"branch." + *branch + ".pushRemote", "remote.pushDefault", "branch." + *branch + ".remote"};
  else
    keys = {"remote.pushDefault"};
  std::string answer;
  for (const std::string& key : keys) {
    auto value = Output(ctx, dir, {"config", "--get", key});
    if (value && !value->empty()) {
      answer = *value;
      break;
    }
  }
  if (answer.empty()) answer = "origin";
  Remote r;
  std::string url = answer;
  // The setting may hold a URL in place of a remote's name. A colon tells them apart, and for a
  // URL the name in the result stays empty.
  if (answer.find(':') == std::string::npos) {
    r.Name = answer;
    // Unlike reading remote.NAME.url, this takes a separate push URL and the user's URL rewrites
    // into account. On failure the empty url leads to no answer below.
    auto pushURL = Output(ctx, dir, {"remote", "get-url", "--push", answer});
    url = pushURL ? *pushURL : "";
  }
  r.Repository = githubRepository(url);
  if (r.Repository.empty()) return std::nullopt;
  return r;
}

zolva::Result<Ref> Git::UseRemote(const Context& ctx, Ref ref, const std::string& name) const {
  // The ref comes back unchanged beside every refusal, so callers can go on with it.
  if (ref.Toplevel.empty())
    return Errorf("{} is not a git checkout, so it has no remote {}", ref.Dir, gotext::Quote(name));
  auto url = Output(ctx, ref.Toplevel, {"config", "--get", "remote." + name + ".url"});
  if (!url || url->empty()) return Errorf("the checkout at {} has no remote {}", ref.Dir, gotext::Quote(name));
  auto repo = NormalizeRepo(*url);
  if (!repo) return Wrapf(repo.error(), "remote {}", gotext::Quote(name));
  if (!IsGitHubRepository(*repo))
    return Errorf("remote {} is {}, not on {}", gotext::Quote(name), *repo, kGitHubWebHost);
  // Only the repository and its remote change; Origin and Revision still describe the checkout as
  // Local found it.
  ref.Repository = *repo;
  ref.Remote = name;
  return ref;
}

zolva::Result<std::string> Git::RemoteHead(const Context& ctx, const std::string& repository) const {
  // The head is one exchange with the forge, and only a hint (the server
  // resolves the default branch without it): a forge that does not answer
  // ends it at the idle deadline, named as git reached it (through the
  // user's insteadOf, a mirror).
  // git's wait is the run's: a setting that cannot be read refuses it.
  ZOLVA_ASSIGN_OR_RETURN(const std::chrono::milliseconds idle, netidle::ReadIdleTimeout());
  // So are its trust roots (git_read.h): a file that cannot serve refuses
  // it before git connects.
  if (const Result<std::string> roots = trustroots::FileForChild(); !roots.ok())
    return Wrapf(roots.error(), "resolving HEAD of {}", repository);
  auto [bounded, cancel] = WithTimeout(ctx, idle);
  // The empty directory matters: ReadRecords then reads outside any repository, where transports
  // are allowed. A read inside a tree is given none and could not reach the forge.
  auto out = Output(bounded, "", {"ls-remote", repository, "HEAD"});
  // True only when the deadline ended the read and the caller's own context did not. It must be
  // worked out before cancel(), which would end bounded in any case.
  const bool silent = !out && !ctx.Err() && bounded.Err();
  cancel();
  if (silent) {
    // This only prints the URL after rewriting and contacts no one. It runs under ctx because
    // bounded has already ended.
    auto reached = Output(ctx, "", {"ls-remote", "--get-url", repository});
    std::string peer = netidle::HostOf(reached.ok() && !reached->empty() ? *reached : repository);
    return Wrapf(netidle::NoAnswer(peer, idle), "resolving HEAD of {}", repository);
  }
  if (!out) return Wrapf(out.error(), "resolving HEAD of {}", repository);
  // A line of the answer is the commit id, a tab and the ref's name; the first line's id is taken.
  // Without a tab, find gives npos and the whole text is kept.
  std::string commit = gotext::TrimSpace(out->substr(0, out->find('\t')));
  if (commit.empty()) return Errorf("resolving HEAD of {}: ls-remote returned nothing", repository);
  return commit;
}

std::string Git::DefaultMergeBase(const Context& ctx, const std::string& dir, const std::string& remote) const {
  std::vector<std::string> candidates;
  // This ref is the local record of the remote's default branch and may be absent, so the two
  // usual names follow as fallbacks.
  if (auto head = Output(ctx, dir, {"symbolic-ref", "--quiet", "refs/remotes/" + remote + "/HEAD"});
      head && !head->empty())
    candidates.push_back(*head);
  candidates.push_back("refs/remotes/" + remote + "/main");
  candidates.push_back("refs/remotes/" + remote + "/master");
  for (const std::string& c : candidates) {
    // The suffix makes git check that the ref leads to a commit, not merely that the name is well
    // formed.
    if (!Output(ctx, dir, {"rev-parse", "--verify", "--quiet", c + "^{commit}"})) continue;
    auto base = Output(ctx, dir, {"merge-base", "HEAD", c});
    // The first candidate that exists decides. If it shares no history with HEAD the answer is
    // empty, and later names are not tried.
    return base ? *base : "";
  }
  return "";
}

std::vector<std::string> Git::remoteCandidates(const Context& ctx, const std::string& dir, const std::string& remote,
                                               const std::vector<std::string>& history) const {
  // What the remote holds is judged by the local remote-tracking refs, without asking the remote.
  // The limit equals the one on history in BaseCommits; a smaller one could let unpushed commits
  // pass as held.
  auto missing = Output(ctx, dir, {"rev-list", "--first-parent", "--max-count=64", "HEAD", "--not", "--remotes=" + remote});
  // Without this list the pushed commits cannot be told from the others, so nothing is claimed. An
  // empty list that was read successfully means the opposite: the whole history is on the remote.
  if (!missing) return {};
  std::vector<std::string> notOnRemote = fields(*missing);
  std::vector<std::string> out;
  // With history A B C D, newest first, and A B missing from the remote, C D remain in that order.
  for (const std::string& c : history)
    if (std::find(notOnRemote.begin(), notOnRemote.end(), c) == notOnRemote.end()) out.push_back(c);
  std::string base = DefaultMergeBase(ctx, dir, remote);
  // The merge base can lie further back than 64 commits or off the first-parent line. It goes
  // last, and a full list is cut to 63 first so that the total stays 64.
  if (!base.empty() && std::find(out.begin(), out.end(), base) == out.end()) {
    if (out.size() >= 64) out.resize(63);
    out.push_back(base);
  }
  return out;
}

std::vector<std::string> Git::BaseCommits(const Context& ctx, const std::string& dir, const std::string& remote,
                                         const std::string& repository) const {
  if (remote.empty() || repository.empty()) return {};
  auto url = Output(ctx, dir, {"config", "--get", "remote." + remote + ".url"});
  if (!url) return {};
  auto normalized = NormalizeRepo(*url);
  // The repository must be given in NormalizeRepo's form. The remote's URL is normalised first, so
  // an SSH remote still matches its https spelling.
  if (!normalized || *normalized != repository) return {};
  auto history = Output(ctx, dir, {"rev-list", "--first-parent", "--max-count=64", "HEAD"});
  if (!history || history->empty()) return {};
  return remoteCandidates(ctx, dir, remote, fields(*history));
}


std::vector<RemoteRepository> Repositories(const std::vector<Remote>& remotes) {
  std::vector<RemoteRepository> out;
  for (const Remote& r : remotes) {
    auto it = std::find_if(out.begin(), out.end(), [&](const RemoteRepository& g) { return g.Repository == r.Repository; });
    // Inserting may move the vector's storage, so the iterator is taken anew from insert before it
    // is used.
    if (it == out.end()) it = out.insert(out.end(), RemoteRepository{r.Repository, {}});
    it->Remotes.push_back(r.Name);
  }
  return out;
}

std::string Short(std::string_view id) {
  if (id.empty()) return "-";
  // "sha256:0123456789abcdef" gives "0123456789ab". A text that ends at its first colon gives an
  // empty string, not "-".
  if (size_t colon = id.find(':'); colon != std::string_view::npos) id.remove_prefix(colon + 1);
  return std::string(id.substr(0, 12));
}

}  // namespace zolva::checkout
